#pragma once
// A tool button whose menu opens on a plain press, as an assistive tool
// reads it: the menu's items under the button while it shows (see
// PopupButtonAccessible), and the menu closed once the tool presses one.
// Every button of the app whose menu opens so is one, or of a class made
// from it.
//
//   auto* add = new InstantMenuButton(parent);
//   add->setMenu(new QMenu(add));
#include <QtWidgets/QToolButton>

namespace tolvane {

class InstantMenuButton : public QToolButton {
    Q_OBJECT
  public:
    explicit InstantMenuButton(QWidget* parent = nullptr);

    // Room for the menu's arrow beside a text: the style draws it in the
    // button's corner, over the text's end, counting no room for it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

}  // namespace tolvane
