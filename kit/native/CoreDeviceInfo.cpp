#include "native/CoreDeviceInfo.h"

#include <algorithm>

#include "registry/DeviceName.h"

namespace tolvane {
namespace {

bool available(const std::optional<std::string>& state) { return state && *state != "unavailable"; }

}  // namespace

bool CoreDeviceInfo::reachableOverWiFi() const {
    return paired && transport == "localNetwork" && available(state) &&
           (deviceType == "iPhone" || deviceType == "iPad");
}

bool CoreDeviceInfo::isTV() const {
    return deviceType == "appleTV" || platform == "tvOS" ||
           (productType && productType->starts_with("AppleTV"));
}

bool CoreDeviceInfo::advertises(const CoreDeviceInfo& other) const {
    if (!isAdvertisedOnly() || other.isAdvertisedOnly() || !name || !other.name) return false;
    auto key = DeviceName::matchKey(*name);
    if (key.empty() || key != DeviceName::matchKey(*other.name)) return false;
    return !productType || !other.productType || *productType == *other.productType;
}

std::vector<CoreDeviceInfo> CoreDeviceInfo::listedTVs(const std::vector<CoreDeviceInfo>& listings) {
    std::vector<CoreDeviceInfo> real, waiting;
    for (const auto& info : listings) {
        if (!info.isTV()) continue;
        if (!info.isAdvertisedOnly())
            real.push_back(info);
        else if (!info.paired)
            waiting.push_back(info);
    }
    std::vector<CoreDeviceInfo> shown;
    for (const auto& r : real) {
        bool advertised = std::any_of(waiting.begin(), waiting.end(),
                                      [&](const CoreDeviceInfo& q) { return q.advertises(r); });
        if (r.paired || !advertised) shown.push_back(r);
    }
    for (const auto& q : waiting) {
        bool pairedTwin = std::any_of(real.begin(), real.end(),
                                      [&](const CoreDeviceInfo& r) { return r.paired && q.advertises(r); });
        if (!pairedTwin) shown.push_back(q);
    }
    return shown;
}

}  // namespace tolvane
