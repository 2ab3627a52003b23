#pragma once
// Keeping CoreDevice's tunnel to a device up while the bridge uses it: a
// holder process (devicectl observing the device's notifications under the
// bridge's own name, inside a shell wrapper that ends devicectl once our end
// of its standard input closes), what a holder's end says, and the registry
// through which a live link is lent, by UDID, to the device tasks of the
// same device without keeping it alive.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Link.h"
#include "foundation/DeviceIdentifier.h"
#include "protocols/quellink/Async.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::bridge::coredevice {

class ToolProcess;

// The wrapper script the holder's shell runs ("tolvane-holder").
extern const char* const holderScript;

class Holder {
public:
    // Starts the holder for the device; throws ToolFailure "devicectl: "
    // and the system's text when it can't be started.
  static std::shared_ptr<Holder> start(const std::string& devicectl, const DeviceIdentifier& udid);
  // Closes the shell's standard input, so the wrapper ends devicectl
  // within about 2 seconds and the shell with it.
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // When the holder has exited: its standard error, read for at most one
  // more second; nothing while it runs (or when its state can't be read).
  quellink::Awaitable<std::optional<std::string>> ended();

  pid_t pid() const;

private:
    explicit Holder(std::unique_ptr<ToolProcess> child);

    mutable std::mutex mutex_;
    std::unique_ptr<ToolProcess> child_;  // empty once its exit is collected
    pid_t pid_ = -1;
};

// Why a holder ended, read from its standard error.
struct Quit {
    std::string reason;
    std::string lines;  // the non-empty lines, trimmed, joined by " | "
    bool infrastructure = false;

    static Quit read(std::string_view standardError);
    bool operator==(const Quit&) const = default;
};

// Records a live link over CoreDevice's tunnel (or the bridge's own tunnel
// nested in it) for the device, held weakly, with its RSD handshake;
// replaces an earlier entry. A usbmuxd link is not recorded.
void share(const DeviceIdentifier& udid, const Link& link, const quellink::rsd::RsdHandshake& rsd);
// The recorded link, with new strong references, and its handshake, while
// the link still lives; a dead entry is removed.
std::optional<std::pair<Link, quellink::rsd::RsdHandshake>> heldTunnel(const DeviceIdentifier& udid);

}  // namespace tolvane::bridge::coredevice
