#include "registry/AppleTVPairingModel.h"

#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

AppleTVPairingModel::AppleTVPairingModel(std::shared_ptr<DeviceRegistry> registry) : registry_(std::move(registry)) {}

void AppleTVPairingModel::pair(const DeviceRecord& tv) {
    auto identifier = tv.tv ? tv.tv->identifier : std::nullopt;
    if (!identifier && registry_) identifier = registry_->coreDeviceIdentifier(tv.udid);
    if (!identifier) {
        step_ = Failed{Localization::lookup(LocalizedString(
            "Xcode's CoreDevice doesn't list %@ any more. Open Settings › Remotes and Devices › Remote App and "
            "Devices on the Apple TV, then try again.",
            {tv.name}))};
        return;
    }
    target_ = Target{tv.udid, *identifier, tv.name};
    pairedBefore_ = registry_ ? registry_->pairedTVs() : std::set<std::string>{};
    step_ = Code{tv.name};
}

}  // namespace tolvane
