#pragma once
// A menu item that acts on the app model: its action reaches the model only
// while the model lives, so a menu left open as the app quits does nothing.
//
//   modelMenuItem(menu, tr("Reconnect"), model, [udid](AppModel& held) { held.reconnect(udid); });
#include <QtCore/QString>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace tolvane {

class AppModel;

QAction* modelMenuItem(QMenu* menu, const QString& title, const std::shared_ptr<AppModel>& model,
                       std::function<void(AppModel&)> action);

}  // namespace tolvane
