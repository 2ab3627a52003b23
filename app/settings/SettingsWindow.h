#pragma once
// The Settings window: the panes listed by section in a sidebar that a
// keyword search narrows, back and forward through the panes visited in
// this window, and the chosen pane beside them. The pane shown is the
// setting "settingsPane", so the window opens on the pane shown last and
// follows a pane that another view asks for.
//
//   auto* window = new SettingsWindow(model, updater);
//   window->followStoredPane();  // after openSettings() wrote another pane
#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

#include "settings/SettingsPane.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace tolvane {

class AppModel;
class Updater;

class SettingsWindow : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsWindow(std::shared_ptr<AppModel> model, std::shared_ptr<Updater> updater = nullptr,
                            QWidget* parent = nullptr);
    ~SettingsWindow() override;

    SettingsPane selection() const { return selection_; }
    // Shows the pane (as a click on its row does) and stores it.
    void select(SettingsPane pane);
    void goBack();
    void goForward();
    // Shows the pane stored in the settings when it differs from the one shown.
    void followStoredPane();
    void setQuery(const QString& query);
    QString query() const;
    // The panes that match the search, in sidebar order.
    std::vector<SettingsPane> visiblePanes() const;
    const SettingsHistory& history() const { return history_; }

    // The parts tests and the shell reach.
    QLineEdit* searchField() const { return search_; }
    QTreeWidget* sidebar() const { return sidebar_; }
    QLabel* noResults() const { return noResults_; }
    QToolButton* backButton() const { return back_; }
    QToolButton* forwardButton() const { return forward_; }
    // The shown pane's title, above it.
    QLabel* navigationTitle() const { return navigationTitle_; }
    // The view of the pane shown now.
    QWidget* paneView() const { return paneView_; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void selectionChanged();
    void rebuildSidebar();
    void markSelectionInSidebar();
    void markRow(QTreeWidgetItem* row);
    // The pane rows in the sidebar's order, its section headers left out.
    std::vector<QTreeWidgetItem*> paneRows() const;
    QWidget* buildSide(QWidget* split);
    QWidget* buildDetail(QWidget* split);
    void connectControls();
    void showPane();
    void updateButtons();
    void placeNoResults();
    QWidget* makePane(SettingsPane pane);

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<Updater> updater_;
    SettingsPane selection_ = SettingsPane::general;
    SettingsHistory history_;
    QLineEdit* search_ = nullptr;
    QTreeWidget* sidebar_ = nullptr;
    QLabel* noResults_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
    QLabel* navigationTitle_ = nullptr;
    QVBoxLayout* detail_ = nullptr;
    QWidget* paneView_ = nullptr;
    bool rebuilding_ = false;
};

}  // namespace tolvane
