// Pairing an Apple TV, and looking for it in the device list afterwards.
#include "appmodel/AppleTVPairingService.h"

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

AppleTVPairingService::AppleTVPairingService(Needs needs) : needs_(std::move(needs)) {}

AppleTVPairingService::~AppleTVPairingService() = default;

void AppleTVPairingService::setPairing(std::shared_ptr<AppleTVPairingModel> pairing) {
    // A sheet that goes leaves no pairing tool running behind it.
    if (auto shown = pairing_.get(); shown && shown != pairing) shown->close();
    pairing_.value_.set(std::move(pairing));
}

// While a pairing is open a further call does nothing, not even for another TV.
void AppleTVPairingService::pair(const std::optional<std::string>& udid) {
    if (pairing_.get()) return;
    if (needs_.featureUsed) needs_.featureUsed("pair_apple_tv");
    auto pairing = std::make_shared<AppleTVPairingModel>(needs_.registry);
    std::weak_ptr<int> alive = alive_;
    pairing->onPaired = [this, alive](const std::string& name, const std::set<DeviceIdentifier>& pairedBefore) {
        if (alive.expired()) return;
        auto found = std::make_shared<Search>();
        found->name = name;
        found->pairedBefore = pairedBefore;
        // searches_ owns the search; the post and the timer hold it weakly, so erasing it here
        // ends the search.
        searches_.push_back(found);
        // Posted so that the search starts after onPaired has returned, not inside the pairing
        // model's callback.
        MainQueue::post([this, alive, weak = std::weak_ptr(found)] {
            if (alive.expired()) return;
            if (auto held = weak.lock()) lookFor(held);
        });
    };
    pairing_.value_.set(pairing);
    needs_.registry->showPairableTVs();
    if (!udid) return;
    // A TV that is unknown or already paired leaves the sheet open with nothing started.
    const auto record = needs_.registry->device(*udid);
    if (record && record->tv && !record->tv->pairedWithMac) pairing->pair(*record);
}

// Each miss arms one timer that calls back here. The 20th miss still waits 500 ms, then its timer
// drops the search without looking again.
void AppleTVPairingService::lookFor(const std::shared_ptr<Search>& search) {
    auto drop = [&] { std::erase(searches_, search); };
    if (auto tv = needs_.registry->newlyPairedTV(search->name, search->pairedBefore)) {
        drop();
        needs_.select(tv->udid.text());
        return;
    }
    needs_.registry->lookForAppleTVs();
    const int attempt = ++search->attempts;
    search->pause.reset();
    // The search owns this timer, so a strong capture would keep both alive in a cycle. The weak
    // one also guards `this`: when the service goes, its searches go too and the lock fails.
    search->pause.emplace(
        afterDelay(needs_.clock, tvSearchPause, [this, weak = std::weak_ptr(search), attempt] {
            auto held = weak.lock();
            if (!held) return;
            if (attempt >= tvSearchAttempts)
                std::erase(searches_, held);
            else
                lookFor(held);
        }));
}

}  // namespace tolvane
