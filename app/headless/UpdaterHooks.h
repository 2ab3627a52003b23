#pragma once
// What both launches hand the update controller of the app, and the app of
// the controller: when the app is busy (the automatic updates service), how
// links open, and the setting that switches automatic installing.
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

class AutomaticUpdatesService;
class Updater;

// The updater holds `updates` weakly; `openURL` opens the links it shows.
//   connectUpdater(updater, shareService(model, &AppModel::updates),
//                  shareHook(std::weak_ptr<AppModel>(model), &AppModel::openURL));
void connectUpdater(const std::shared_ptr<Updater>& updater,
                    const std::shared_ptr<AutomaticUpdatesService>& updates,
                    std::function<void(const std::string&)> openURL);

}  // namespace tolvane
