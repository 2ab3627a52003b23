#include "headless/UpdaterHooks.h"

#include "appmodel/AppModel.h"
#include "appmodel/AutomaticUpdatesService.h"
#include "updates/UpdateTiming.h"
#include "updates/Updater.h"

namespace tolvane {

void connectUpdater(const std::shared_ptr<Updater>& updater, const std::shared_ptr<AppModel>& model) {
    std::weak_ptr<AppModel> weakModel = model;
    updater->activity = [weakModel] {
        auto model = weakModel.lock();
        return model ? model->updates().activity() : AutomaticInstall::Activity{};
    };
    updater->openURL = [weakModel](const std::string& url) {
        if (auto model = weakModel.lock(); model && model->openURL) model->openURL(url);
    };
    std::weak_ptr<Updater> weakUpdater = updater;
    // Turning automatic installing on turns automatic checks on first.
    model->updates().setInstallsUpdates = [weakUpdater](bool on) {
        auto updater = weakUpdater.lock();
        if (!updater) return;
        if (on) updater->setChecksAutomatically(true);
        updater->setDownloadsAutomatically(on);
    };
}

}  // namespace tolvane
