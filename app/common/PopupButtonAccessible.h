#pragma once
// A button that opens a popup of its own (its menu, a popover) as an
// assistive tool reads it. A popup is a window of the kind Qt leaves out of
// the application's windows on the accessibility bus, and a button's own
// element lists no menu of its unless it is a split button: a screen reader
// that walks the window never finds the items, although each says that the
// button is its parent. Buttons of the classes named here list the popup
// they own among their children while it shows, where its parent points,
// and keep the role, states and press of a button (a menu button shows its
// menu when pressed).
//
//   PopupButtonAccessible::cover("tolvane::InstantMenuButton");  // before the first one exists
#include <QtWidgets/QAccessibleWidget>

class QAbstractButton;

namespace tolvane {

class PopupButtonAccessible : public QAccessibleWidget {
  public:
    explicit PopupButtonAccessible(QAbstractButton* button);

    // Buttons of `className` and of the classes derived from it are read so
    // from now on (once is enough; a name given again changes nothing).
    static void cover(const char* className);

    // The popup window the button owns that shows now; null when none does.
    QWidget* shownPopup() const;

    QString text(QAccessible::Text t) const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QStringList actionNames() const override;
    void doAction(const QString& name) override;

  private:
    QAbstractButton* button() const;
    bool opensMenu() const;
};

}  // namespace tolvane
