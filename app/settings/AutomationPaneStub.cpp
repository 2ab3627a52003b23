// A placeholder for the Automation pane until its own view joins the window:
// the pane's title alone.
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "settings/SettingsPane.h"
#include "settings/SettingsPanes.h"

namespace tolvane {

QWidget* makeAutomationPane(std::shared_ptr<AppModel>, QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* layout = new QVBoxLayout(pane);
    layout->addWidget(
        new QLabel(QString::fromStdString(SettingsPanes::title(SettingsPane::automation)), pane));
    layout->addStretch(1);
    return pane;
}

}  // namespace tolvane
