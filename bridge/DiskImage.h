#pragma once
// What a session does about the developer disk image: whether the device
// has its developer services, which of Xcode's folders holds the image for
// its platform, which version a bundle carries, how a failed install reads,
// and the mount itself, which installs the image through cryptexd when the
// device lacks it and waits for its services.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "protocols/quellink/Async.h"

namespace tolvane::quellink {
class QuellinkError;
namespace rsd {
class RsdHandshake;
}
namespace cryptexd::assets {
struct Cryptex1Assets;
}
}  // namespace tolvane::quellink

namespace tolvane::bridge {
class Callbacks;
class Link;
namespace session {
struct Tunnel;
}
}  // namespace tolvane::bridge

namespace tolvane::bridge::ddi {

// Where Xcode keeps its developer disk images:
// $TOLVANE_DEVELOPER_DISK_IMAGES when set and not empty, else
// "/Library/Developer/DeveloperDiskImages".
std::string imagesRoot();

// A text property of the device's RSD handshake; nothing when it is
// absent or not a text.
std::optional<std::string> rsdText(const quellink::rsd::RsdHandshake& rsd, const std::string& key);
// An Apple TV: by its device class ("appletv" in any letter case) when it
// has one, else by a product type that begins with "AppleTV".
bool isTv(const std::optional<std::string>& deviceClass, const std::optional<std::string>& productType);
// The device lists its developer services (the display service).
bool mounted(const quellink::rsd::RsdHandshake& rsd);
// Xcode's developer disk image folder for the device's platform, under
// imagesRoot(): "<root>/iOS_DDI/Restore", tvOS_DDI or watchOS_DDI.
std::string xcodeDdi(const quellink::rsd::RsdHandshake& rsd);
// The "CFBundleVersion" of the bundle's information property list.
std::optional<std::string> version(const quellink::cryptexd::assets::Cryptex1Assets& assets);
// What a failed installation tells the user.
std::string installError(const quellink::QuellinkError& error);

// How long the mount's steps may take.
struct MountLimits {
    std::chrono::milliseconds installedCheck{10'000};
    std::chrono::milliseconds uninstall{10'000};
    std::chrono::milliseconds handshake{10'000};
    // How long the services are waited for, and the pause between reads.
    std::chrono::milliseconds services{10'000};
    std::chrono::milliseconds servicesPause{500};
    std::chrono::milliseconds install{90'000};
};

// Reads the RSD service table again until it lists the display service:
// the new handshake, or nothing once the wait is over. Throws StepFailure
// (code 5) when a read fails or takes too long.
quellink::Awaitable<std::optional<quellink::rsd::RsdHandshake>> services(Link& link, std::uint16_t rsdPort,
                                                                         MountLimits limits);

// Brings the device's developer services up, installing the developer disk
// image from `folder` when needed; on success the handshake in `tunnel` is
// replaced by one that lists them. Throws StepFailure with code 12 when the
// bundle can't be used, 5 for every other failure.
quellink::Awaitable<void> mount(session::Tunnel& tunnel, const Callbacks& callbacks, const std::string& folder);
quellink::Awaitable<void> mount(session::Tunnel& tunnel, const Callbacks& callbacks, const std::string& folder,
                                MountLimits limits);

}  // namespace tolvane::bridge::ddi
