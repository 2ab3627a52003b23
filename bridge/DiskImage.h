#pragma once
// What a session uses of the developer disk image: whether the device has
// its developer services, which Xcode folder holds the image for its
// platform, and the mount, which comes with the disk image work (until
// then it fails with code 12 and says so).
#include <cstdint>
#include <optional>
#include <string>

#include "protocols/quellink/Async.h"

namespace tolvane::quellink::rsd {
class RsdHandshake;
}

namespace tolvane::bridge {
class Callbacks;
namespace session {
struct Tunnel;
}
}  // namespace tolvane::bridge

namespace tolvane::bridge::ddi {

// A text property of the device's RSD handshake; nothing when it is
// absent or not a text.
std::optional<std::string> rsdText(const quellink::rsd::RsdHandshake& rsd, const std::string& key);
// An Apple TV: by its device class ("appletv" in any letter case) when it
// has one, else by a product type that begins with "AppleTV".
bool isTv(const std::optional<std::string>& deviceClass, const std::optional<std::string>& productType);
// The device lists its developer services (the display service).
bool mounted(const quellink::rsd::RsdHandshake& rsd);
// Xcode's developer disk image folder for the device's platform.
std::string xcodeDdi(const quellink::rsd::RsdHandshake& rsd);
// Installs the developer disk image; the handshake in `tunnel` may be
// replaced. Throws StepFailure with the code (12 when the image can't be
// installed) and the text.
quellink::Awaitable<void> mount(session::Tunnel& tunnel, const Callbacks& callbacks, const std::string& folder);

}  // namespace tolvane::bridge::ddi
