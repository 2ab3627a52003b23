#include "DiskImage.h"

#include <algorithm>

#include "StepFailure.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::bridge::ddi {

namespace {

bool asciiCaseEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

std::optional<std::string> rsdText(const quellink::rsd::RsdHandshake& rsd, const std::string& key) {
    auto found = rsd.properties.find(key);
    if (found == rsd.properties.end() || !found->second.string()) return std::nullopt;
    return *found->second.string();
}

bool isTv(const std::optional<std::string>& deviceClass, const std::optional<std::string>& productType) {
    if (deviceClass) return asciiCaseEqual(*deviceClass, "appletv");
    return productType && productType->size() >= 7 && productType->compare(0, 7, "AppleTV") == 0;
}

bool mounted(const quellink::rsd::RsdHandshake& rsd) {
    return rsd.services.contains("com.apple.coredevice.displayservice");
}

std::string xcodeDdi(const quellink::rsd::RsdHandshake& rsd) {
    std::optional<std::string> deviceClass = rsdText(rsd, "DeviceClass");
    std::optional<std::string> productType = rsdText(rsd, "ProductType");
    bool watch = (deviceClass && asciiCaseEqual(*deviceClass, "watch")) ||
                 (productType && productType->rfind("Watch", 0) == 0);
    if (watch) return "/Library/Developer/DeveloperDiskImages/watchOS_DDI/Restore";
    if (isTv(deviceClass, productType)) return "/Library/Developer/DeveloperDiskImages/tvOS_DDI/Restore";
    return "/Library/Developer/DeveloperDiskImages/iOS_DDI/Restore";
}

quellink::Awaitable<void> mount(session::Tunnel& tunnel, const Callbacks& callbacks, const std::string& folder) {
    MountLimits limits;
    co_await mount(tunnel, callbacks, folder, limits);
}

quellink::Awaitable<void> mount(session::Tunnel&, const Callbacks&, const std::string&, MountLimits) {
    // Installing the image (cryptexd, the signing server) comes with the disk
    // image work.
    throw StepFailure("couldn't install the developer disk image: this bridge doesn't install it yet", TB_FAILURE_DISK_IMAGE);
    co_return;
}

}  // namespace tolvane::bridge::ddi
