#pragma once
// The Window menu of one window's menu bar: "Tolvane", which opens the main
// window or brings it to the front (the way back to it once it was closed
// while another window stays open), then each other window open now by its
// title, the one the menu belongs to checked. Choosing one brings that
// window to the front.
//
//   auto* commands = new WindowCommands(windows, window);
//   menuBar->addMenu(commands->menu());
#include <QtCore/QObject>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace tolvane {

class WindowManager;

class WindowCommands : public QObject {
    Q_OBJECT
  public:
    // The commands of `window`'s menu bar; they belong to it.
    WindowCommands(WindowManager& windows, QWidget* window);
    ~WindowCommands() override;

    // The Window menu; the commands own it.
    QMenu* menu() const { return menu_; }
    // "Tolvane": the main window.
    QAction* mainWindow() const { return main_; }
    // The other windows' items, as the menu last listed them.
    const std::vector<QAction*>& windowItems() const { return listed_; }

    // Lists the windows open now (each time the menu is about to show).
    void refresh();

  private:
    WindowManager& windows_;
    QWidget* window_;
    QMenu* menu_ = nullptr;
    QAction* main_ = nullptr;
    QAction* separator_ = nullptr;
    std::vector<QAction*> listed_;
};

}  // namespace tolvane
