#pragma once
// Tab and Shift+Tab through a window in the order its parts are seen. The
// window's focus chain follows the order its widgets were made in, so a
// view made later (the detail column's next view, a banner that came, a
// toolbar button added) would be reached after everything else. A window
// that lists its parts goes through the controls of each in turn, in the
// chain's order among themselves; a part that lists parts of its own goes
// through those likewise, and the controls in no part come last.
//
//   class MainWindow : public QMainWindow, public TabOrderedParts {
//       std::vector<QWidget*> tabParts() const override { return {toolbar_, content_}; }
//       bool focusNextPrevChild(bool next) override {
//           return TabOrder::move(this, next) || QMainWindow::focusNextPrevChild(next);
//       }
//   };
#include <vector>

class QWidget;

namespace tolvane {

class TabOrderedParts {
  public:
    virtual ~TabOrderedParts() = default;
    // Its parts in the order they are read: left to right along a row, top
    // to bottom down a column. A null part is passed over.
    virtual std::vector<QWidget*> tabParts() const = 0;
};

namespace TabOrder {

// The control Tab (`forward`) or Shift+Tab takes the focus to from where it
// is in `window`, round from the last to the first; null when no control
// takes the focus.
QWidget* next(QWidget* window, bool forward);
// Moves the focus there; false when no control takes it.
bool move(QWidget* window, bool forward);

}  // namespace TabOrder

}  // namespace tolvane
