#pragma once
// The Settings window's panes as the window makes them, one afresh each
// time its pane is chosen.
#include <memory>

class QWidget;

namespace tolvane {

class AppModel;
class Updater;

// The Automation pane (the act-for-user choices).
QWidget* makeAutomationPane(std::shared_ptr<AppModel> model, QWidget* parent);

}  // namespace tolvane
