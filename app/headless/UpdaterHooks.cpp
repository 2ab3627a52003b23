#include "headless/UpdaterHooks.h"

#include "appmodel/AutomaticUpdatesService.h"
#include "updates/UpdateTiming.h"
#include "updates/Updater.h"

namespace tolvane {

void connectUpdater(const std::shared_ptr<Updater>& updater,
                    const std::shared_ptr<AutomaticUpdatesService>& updates,
                    std::function<void(const std::string&)> openURL) {
    std::weak_ptr<AutomaticUpdatesService> weakUpdates = updates;
    updater->activity = [weakUpdates] {
        auto updates = weakUpdates.lock();
        return updates ? updates->activity() : AutomaticInstall::Activity{};
    };
    updater->openURL = std::move(openURL);
    std::weak_ptr<Updater> weakUpdater = updater;
    // Turning automatic installing on turns automatic checks on first.
    updates->setInstallsUpdates = [weakUpdater](bool on) {
        auto updater = weakUpdater.lock();
        if (!updater) return;
        if (on) updater->setChecksAutomatically(true);
        updater->setDownloadsAutomatically(on);
    };
}

}  // namespace tolvane
