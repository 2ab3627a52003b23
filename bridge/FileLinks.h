#pragma once
// How a file task reaches its device: the way (every usbmuxd link of the
// device, or else a CoreDevice tunnel), the links it lists, trying an
// operation on the next link after a broken one, opening a device service
// on a link, and the texts operations give to lockdown failures and AFC
// file kinds.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "FileTasks.h"
#include "Link.h"
#include "StepFailure.h"
#include "foundation/DeviceIdentifier.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/usbmux/UsbmuxdProvider.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::quellink {
class QuellinkError;
}
namespace tolvane::quellink::afc {
class AfcClient;
}

namespace tolvane::bridge::files {

// The label lockdown requests of device tasks carry.
inline constexpr const char* filesLabel = "tolvane-files";

// One way to the device, borrowed from the task's Way for the whole run:
// one usbmuxd provider, or the tunnel with its RSD service table.
class Link {
public:
    struct Usbmuxd {
        quellink::UsbmuxdProvider* provider = nullptr;
    };
    struct Tunnel {
        bridge::Link* link = nullptr;
        const quellink::rsd::RsdHandshake* rsd = nullptr;
    };

    explicit Link(Usbmuxd usbmuxd) : via_(usbmuxd) {}
    explicit Link(Tunnel tunnel) : via_(tunnel) {}

    const Usbmuxd* usbmuxd() const { return std::get_if<Usbmuxd>(&via_); }
    const Tunnel* tunnel() const { return std::get_if<Tunnel>(&via_); }

private:
    std::variant<Usbmuxd, Tunnel> via_;
};
using Links = std::vector<Link>;

// How the task reaches the device.
struct Way {
    // One provider per usbmuxd link of the device (USB first), never empty.
    struct Usbmuxd {
        std::vector<quellink::UsbmuxdProvider> providers;
    };
    // A CoreDevice tunnel and its RSD service table.
    struct Tunnel {
        bridge::Link link;
        quellink::rsd::RsdHandshake rsd;
    };
    std::variant<Usbmuxd, Tunnel> via;
    // The tunnel was found afresh through CoreDevice for this way (not one
    // the bridge already held), so it lives only as long as the way.
    bool fresh = false;

    // One link per provider in order, or the tunnel's one link; they point
    // into this way, which must outlive them.
    Links links();
};

// The device's usbmuxd links under the transport (1 USB only, 2 anything
// but USB, else all); when there are none, the tunnel the bridge holds for
// the device, else a CoreDevice tunnel of its own. Throws TaskFailure:
// "device is not connected" or usbmuxd's text, with "; CoreDevice: …" when
// CoreDevice was tried and failed.
quellink::Awaitable<Way> wayAndTunnel(const DeviceIdentifier& udid, std::uint32_t transport);

// The failure of a way when usbmuxd had no link and CoreDevice failed too:
// usbmuxd's text alone when CoreDevice has no way to the device at all,
// else "<usbmuxd text>; CoreDevice: <its failure>".
std::string wayFailure(const std::string& usbmuxdText, const StepFailure& coreDevice);

// The operation's attempt on one link: its reply, or TaskFailure.
using LinkOperation = std::function<quellink::Awaitable<Reply>(const Link&)>;

// Runs the operation on each link in order until one succeeds; a failure
// whose text contains "Broken", "NotConnected" or "Socket" moves on to the
// next link unless it was the last; any other failure ends the attempt.
quellink::Awaitable<Reply> withLink(const Links& links, LinkOperation operation);

// Opens device services on one link; each open is a connection of its own.
class Svc {
public:
    explicit Svc(const Link& link) : link_(&link) {}

    // The service by its lockdown name: through a tunnel the RSD service
    // "<name>.shim.remote" (ServiceNotFound when the table lacks it) with
    // the RSD check-in; through usbmuxd lockdown with the pairing record,
    // StartService and TLS when the service asks for it. Throws the
    // library's error (QuellinkError, or IoError as the library wraps it).
    quellink::Awaitable<quellink::Quellink> open(std::string_view lockdownName) const;
    // The app's data container through house_arrest, as an AFC client rooted
    // there (FileTrees.cpp). TaskFailure "house_arrest: …" when the service
    // can't be opened, or the text of a refused vend.
    quellink::Awaitable<quellink::afc::AfcClient> appContainer(const std::string& bundleId) const;

    const Link& link() const { return *link_; }

private:
    const Link* link_;
};

// The text of a lockdown failure: "the device is locked", "the device
// doesn't trust this Mac", or the error's diagnostic form.
std::string lockdownError(const quellink::QuellinkError& error);
// The same for whatever the library threw; a cancellation is rethrown.
std::string lockdownError(const std::exception_ptr& thrown);

// "directory", "file", "link" or "special file" for an AFC "st_ifmt".
std::string kindName(std::string_view ifmt);

// The request's member `key` as text; TaskFailure "missing '<key>'" when it
// is absent or not a string. A file task's failure ends the task with its
// words, where the request table's own requiredString (RequestFrame.h)
// throws the StepFailure that answers a request.
std::string requiredString(const nlohmann::json& request, const std::string& key);

}  // namespace tolvane::bridge::files
