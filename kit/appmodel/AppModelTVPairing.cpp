// Pairing an Apple TV from the app: one pairing sheet at a time, started at
// a given TV when it waits to be paired, and the new TV selected once the
// device list shows it.
#include "appmodel/AppModel.h"
#include "devices/DeviceRecord.h"
#include "foundation/MainQueue.h"
#include "registry/AppleTVPairingModel.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// How often, and how far apart, the list is searched for a TV just paired:
// about 10 seconds in all.
constexpr int tvSearchAttempts = 20;
constexpr std::chrono::milliseconds tvSearchPause{500};

}  // namespace

void AppModel::setTVPairing(std::shared_ptr<AppleTVPairingModel> pairing) {
    // A sheet that goes leaves no pairing tool running behind it.
    if (auto shown = tvPairing_.get(); shown && shown != pairing) shown->close();
    tvPairing_.value_.set(std::move(pairing));
}

void AppModel::pairAppleTV(const std::optional<std::string>& udid) {
    if (tvPairing_.get()) return;
    if (featureUsed) featureUsed("pair_apple_tv");
    auto pairing = std::make_shared<AppleTVPairingModel>(registry_);
    std::weak_ptr<int> alive = lifecycle().alive;
    pairing->onPaired = [this, alive](const std::string& name, const std::set<std::string>& pairedBefore) {
        if (alive.expired()) return;
        auto search = std::make_shared<TVSearch>();
        search->name = name;
        search->pairedBefore = pairedBefore;
        tvSearches_.push_back(search);
        MainQueue::post([this, alive, weak = std::weak_ptr(search)] {
            if (alive.expired()) return;
            if (auto held = weak.lock()) searchForPairedTV(held);
        });
    };
    tvPairing_.value_.set(pairing);
    registry_->showPairableTVs();
    if (!udid) return;
    const auto record = registry_->device(*udid);
    if (record && record->tv && !record->tv->pairedWithMac) pairing->pair(*record);
}

void AppModel::searchForPairedTV(const std::shared_ptr<TVSearch>& search) {
    auto drop = [&] { std::erase(tvSearches_, search); };
    if (auto tv = registry_->newlyPairedTV(search->name, search->pairedBefore)) {
        drop();
        select(tv->udid);
        return;
    }
    registry_->lookForAppleTVs();
    const int attempt = ++search->attempts;
    search->pause.reset();
    search->pause.emplace(afterDelay(tvSearchPause, [this, weak = std::weak_ptr(search), attempt] {
        auto held = weak.lock();
        if (!held) return;
        if (attempt >= tvSearchAttempts)
            std::erase(tvSearches_, held);
        else
            searchForPairedTV(held);
    }));
}

}  // namespace tolvane
