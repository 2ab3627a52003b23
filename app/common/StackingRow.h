#pragma once
// A row of a narrow column that goes one item under the other rather than
// run past the column's edge or cut what it holds: its items side by side
// while their whole widths fit, else stacked (a large desktop font in the
// inspector). Whichever way it lies, each item keeps its whole text.
//
//   auto* row = new QHBoxLayout(picker);
//   ... row->addWidget(each) ...
//   StackingRow::follow(picker, row);
#include <QtCore/QObject>

class QBoxLayout;
class QWidget;

namespace tolvane {

class StackingRow : public QObject {
    Q_OBJECT
  public:
    // Lays `row`, the layout of `owner`, side by side or stacked as the
    // owner's width allows, from now on.
    static StackingRow* follow(QWidget* owner, QBoxLayout* row);

    // The width the row needs side by side, each item whole.
    static int wholeWidth(const QBoxLayout& row);
    // Whether the row lies side by side now.
    bool sideBySide() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    StackingRow(QWidget* owner, QBoxLayout* row);
    void fit();

    QWidget* owner_;
    QBoxLayout* row_;
};

}  // namespace tolvane
