#pragma once
// A menu item that runs a function when chosen, for menus built from the
// state of the moment (the canvas's tile and add-device menus). The
// function runs on the main thread, where menus are triggered.
//
//   menu->addAction(new ClosureMenuItem(tr("Arrange"), menu, [] { ... }));
#include <QtGui/QAction>
#include <functional>

namespace tolvane {

class ClosureMenuItem : public QAction {
    Q_OBJECT
  public:
    ClosureMenuItem(const QString& title, QObject* parent, std::function<void()> handler)
        : QAction(title, parent), handler_(std::move(handler)) {
        connect(this, &QAction::triggered, this, &ClosureMenuItem::run);
    }

    void run() {
        if (handler_) handler_();
    }

  private:
    std::function<void()> handler_;
};

}  // namespace tolvane
