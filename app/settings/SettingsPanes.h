#pragma once
// The Settings window's panes as the window makes them, one afresh each
// time its pane is chosen.
#include <memory>

class QWidget;

namespace tolvane {

class ActForUser;
class DeviceRegistry;

// The Automation pane (the act-for-user choices).
QWidget* makeAutomationPane(std::shared_ptr<ActForUser> actForUser, std::shared_ptr<DeviceRegistry> registry,
                            QWidget* parent);

}  // namespace tolvane
