/*
 * Declares factories that return the tabs as plain widgets, so callers need no tab class.
 */
#pragma once
#include <memory>

class QWidget;

namespace tolvane {

class AppModel;

QWidget* makeInfoTab(std::shared_ptr<AppModel> model, QWidget* parent);
QWidget* makeAppsTab(std::shared_ptr<AppModel> model, QWidget* parent);
QWidget* makeReportsTab(std::shared_ptr<AppModel> model, QWidget* parent);
}  // namespace tolvane
