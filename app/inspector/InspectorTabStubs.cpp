// Plain stand-ins for the Info, Apps and Reports tabs while their views are
// built elsewhere; each real tab replaces its function here.
#include <QtWidgets/QWidget>

#include "inspector/InspectorTabs.h"

namespace tolvane {

QWidget* makeInfoTab(std::shared_ptr<AppModel>, QWidget* parent) {
    return new QWidget(parent);
}
QWidget* makeAppsTab(std::shared_ptr<AppModel>, QWidget* parent) {
    return new QWidget(parent);
}
QWidget* makeReportsTab(std::shared_ptr<AppModel>, QWidget* parent) {
    return new QWidget(parent);
}

}  // namespace tolvane
