/*
 * Runs the attempts to pair an Apple TV and keeps the step they have reached in an observable
 * value. pair() finds the TV's CoreDevice identifier and starts a run, submit() hands that run the
 * typed code, and the outcome comes back through the main queue to pairingEnded(), which sets the
 * next step. The pointer to the current run decides which outcomes count. Callbacks and the
 * refresh loop hold the model weakly, so a shared_ptr must own it before startLooking() or pair()
 * is called.
 */
#include "registry/AppleTVPairingModel.h"

#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// How often CoreDevice is listed while the user chooses a TV.
constexpr std::chrono::seconds lookingPause{2};

}  // namespace

AppleTVPairingModel::AppleTVPairingModel(std::shared_ptr<DeviceRegistry> registry) : registry_(std::move(registry)) {}

AppleTVPairingModel::~AppleTVPairingModel() { close(); }

std::vector<DeviceRecord> AppleTVPairingModel::candidates() const {
    return registry_ ? registry_->pairableTVs() : std::vector<DeviceRecord>{};
}

std::vector<DeviceRecord> AppleTVPairingModel::sameNameCandidates() const {
    return registry_ ? registry_->sameNamePairableTVs() : std::vector<DeviceRecord>{};
}

void AppleTVPairingModel::startLooking() {
    // looking_ stays set until close() resets it, so a call after close() starts a new loop.
    if (looking_) return;
    std::weak_ptr<AppleTVPairingModel> weak = weak_from_this();
    std::weak_ptr<DeviceRegistry> weakRegistry = registry_;
    looking_ = Task<>::detached(
        [weak, weakRegistry] {
            for (;;) {
                if (this_task::isCancelled() || weak.expired()) return;
                MainQueue::post([weak, weakRegistry] {
                    auto self = weak.lock();
                    // The step is looked at on the main thread, anew in each round: during code
                    // entry the loop goes on without listing, and it lists again once the step is
                    // back at choosing.
                    if (!self || !std::holds_alternative<Choosing>(self->step())) return;
                    // Without a CoreDevice source the registry lists nothing.
                    if (auto registry = weakRegistry.lock()) registry->refreshCoreDevices();
                });
                try {
                    Clock::shared()->sleep(lookingPause);
                } catch (const CancellationError&) {
                    // Straight to the next check, which ends the loop.
                }
            }
        },
        "tolvane.tv-pairing-looking");
}

void AppleTVPairingModel::pair(const DeviceRecord& tv) {
    auto identifier = tv.tv ? tv.tv->identifier : std::nullopt;
    if (!identifier && registry_) identifier = registry_->coreDeviceIdentifier(tv.udid.text());
    if (!identifier) {
        step_.set(Failed{Localization::lookup(LocalizedString(
            "Xcode's CoreDevice doesn't list %@ any more. Open Settings › Remotes and Devices › Remote App and "
            "Devices on the Apple TV, then try again.",
            {tv.name}))});
        return;
    }
    if (pairing_) pairing_->cancel();
    code_.set("");
    target_ = Target{tv.udid, *identifier, tv.name};
    // Read before the run starts, so a TV that this run adds is not in the set onPaired gets.
    pairedBefore_ = registry_ ? registry_->pairedTVs() : std::set<DeviceIdentifier>{};
    step_.set(Code{tv.name});

    auto run = makePairing(identifier->text());
    pairing_ = run;
    std::weak_ptr<AppleTVPairingModel> weak = weak_from_this();
    run->start([weak, run](const AppleTVPairing::Outcome& outcome) {
        MainQueue::post([weak, run, outcome] {
            if (auto self = weak.lock()) self->pairingEnded(run, outcome);
        });
    });
}

void AppleTVPairingModel::submit() {
    const auto* entering = std::get_if<Code>(&step());
    if (!entering || !pairing_) return;
    const std::string cleaned = AppleTVPairing::withoutWhitespace(code());
    if (cleaned.empty()) return;
    // entering points into the step that this call replaces: the name is copied out first, and the
    // pointer must not be used below.
    step_.set(Finishing{entering->name});
    pairing_->enter(cleaned);
}

void AppleTVPairingModel::pairingEnded(const std::shared_ptr<AppleTVPairing>& run,
                                       const AppleTVPairing::Outcome& outcome) {
    // The end of a run that was replaced or dropped changes nothing.
    if (!run || run != pairing_) return;
    // Cleared before the step changes, so a listener that calls pair() on that change starts a run
    // which is not reset here afterwards.
    pairing_.reset();
    const std::string name = target_ ? target_->name : "Apple TV";
    if (const auto* failed = std::get_if<AppleTVPairing::Failed>(&outcome)) {
        step_.set(Failed{failed->message});
    } else if (std::holds_alternative<AppleTVPairing::Cancelled>(outcome)) {
        step_.set(Choosing{});
    } else {
        step_.set(Paired{name});
        if (registry_) registry_->lookForAppleTVs();
        if (onPaired) onPaired(name, pairedBefore_);
    }
}

void AppleTVPairingModel::tryAgain() {
    if (pairing_) pairing_->cancel();
    // With the pointer empty, an outcome that the cancelled run may still post no longer matches,
    // so it can't move the step afterwards.
    pairing_.reset();
    code_.set("");
    step_.set(Choosing{});
    if (registry_) registry_->lookForAppleTVs();
}

void AppleTVPairingModel::close() {
    if (looking_) looking_->cancel();
    looking_.reset();
    if (pairing_) pairing_->cancel();
    pairing_.reset();
}

}  // namespace tolvane
