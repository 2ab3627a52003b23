#pragma once
// What both launches hand the update controller of the model, and the
// model of the controller: when the app is busy, how links open, and the
// setting that switches automatic installing.
#include <memory>

namespace tolvane {

class AppModel;
class Updater;

void connectUpdater(const std::shared_ptr<Updater>& updater, const std::shared_ptr<AppModel>& model);

}  // namespace tolvane
