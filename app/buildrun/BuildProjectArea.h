#pragma once
// The upper part of the Build tab: the project list (or over its place a
// spinner while projects are looked for, or a message when none shows) and
// under it the bar with Add Folder…, the filter and the reload button.
// Folders dropped on the list are added. It shows the pane's state and
// hands what the user does to the pane.
//
//   auto* area = new BuildProjectArea(pane);
//   area->refresh();
#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QLineEdit;
class QListView;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace tolvane {

class BuildPane;
class BuildProjectList;
class ContentUnavailableView;

class BuildProjectArea : public QWidget {
    Q_OBJECT
  public:
    explicit BuildProjectArea(BuildPane& pane);

    // Shows the pane's projects, its chosen one selected.
    void refresh();

    QListView* list() const { return list_; }
    BuildProjectList* listModel() const { return listModel_; }
    QLineEdit* filterField() const { return filterField_; }
    QToolButton* addFolderButton() const { return addFolder_; }
    QToolButton* reloadButton() const { return reload_; }
    // The message over the empty list while one is shown.
    ContentUnavailableView* emptyMessage() const;
    QProgressBar* listSpinner() const { return listSpinner_; }
    QProgressBar* barSpinner() const { return barSpinner_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    BuildPane& pane_;
    // Above zero while the list's selection is set from the pane's state.
    int quiet_ = 0;

    BuildProjectList* listModel_ = nullptr;
    QListView* list_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QWidget* messagePage_ = nullptr;
    ContentUnavailableView* message_ = nullptr;
    QString messageKey_;
    QWidget* spinnerPage_ = nullptr;
    QProgressBar* listSpinner_ = nullptr;
    QToolButton* addFolder_ = nullptr;
    QLineEdit* filterField_ = nullptr;
    QProgressBar* barSpinner_ = nullptr;
    QToolButton* reload_ = nullptr;
};

}  // namespace tolvane
