#pragma once
// A tree view that tells the accessibility bus its current row has the
// focus only while the tree has the keyboard. Qt's own view tells it on
// every move of the current row, whatever has the keyboard: a list that
// narrows while the user types in a field beside it (its current row gone
// and back) would have a screen reader hear the focus leave the field at
// each key, although the keyboard never left it.
#include <QtWidgets/QTreeView>

namespace tolvane {

class KeyboardFocusTree : public QTreeView {
  public:
    using QTreeView::QTreeView;

  protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};

}  // namespace tolvane
