#pragma once
// The Settings window's panes that other parts of the app make.
#include <memory>

class QWidget;

namespace tolvane {

class AppModel;

// The Automation pane (AutomationSettingsPane).
QWidget* makeAutomationPane(std::shared_ptr<AppModel> model, QWidget* parent);

}  // namespace tolvane
