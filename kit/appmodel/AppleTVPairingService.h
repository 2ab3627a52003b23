#pragma once
// Pairing an Apple TV from the app: one pairing sheet at a time, started at a
// given TV when it waits to be paired, and the new TV selected once the
// device list shows it. Lives on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appmodel/ModelProperty.h"
#include "appmodel/PendingWork.h"
#include "foundation/DeviceIdentifier.h"

namespace tolvane {

class AppleTVPairingModel;
class Clock;
class DeviceRegistry;

class AppleTVPairingService {
public:
    // What the service needs from the rest of the app.
    struct Needs {
        // Offers the TVs that can be paired and lists the one just paired.
        std::shared_ptr<DeviceRegistry> registry;
        // Whose time spaces the searches for a TV just paired.
        std::shared_ptr<Clock> clock;
        // Told the name of a feature the user starts ("pair_apple_tv").
        std::function<void(const std::string&)> featureUsed;
        // Selects a device by UDID.
        std::function<void(const std::string&)> select;
    };

    explicit AppleTVPairingService(Needs needs);
    ~AppleTVPairingService();
    AppleTVPairingService(const AppleTVPairingService&) = delete;
    AppleTVPairingService& operator=(const AppleTVPairingService&) = delete;

    // The pairing under way, for the pairing sheet; at most one.
    const ModelProperty<std::shared_ptr<AppleTVPairingModel>>& pairing() const { return pairing_; }
    // The sheet closing sets it back to none.
    void setPairing(std::shared_ptr<AppleTVPairingModel> pairing);
    // Opens a pairing unless one is open: the registry offers the TVs that
    // can be paired, and a given TV that waits to be paired is paired at
    // once. Once a pairing succeeds the new TV is selected when it appears
    // in the device list within about 10 seconds.
    void pair(const std::optional<std::string>& udid);

private:
    // Looking for the Apple TV a pairing just added, a few times.
    struct Search {
        std::string name;
        std::set<DeviceIdentifier> pairedBefore;
        int attempts = 0;
        std::optional<PendingWork> pause;
    };
    void lookFor(const std::shared_ptr<Search>& search);

    Needs needs_;
    // Held only here: work posted for later runs only while it still holds.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    ModelProperty<std::shared_ptr<AppleTVPairingModel>> pairing_;
    std::vector<std::shared_ptr<Search>> searches_;
};

}  // namespace tolvane
