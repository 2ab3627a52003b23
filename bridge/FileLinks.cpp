/*
 * Finds a way to a device, lists its links and runs operations over them. A way is built from
 * usbmuxd entries first, then from a tunnel already held, then from a fresh CoreDevice connection.
 * The links hold bare pointers into that way, and Svc picks its opening procedure by the kind of
 * link it gets. Failures end as TaskFailure texts, and those texts also decide whether withLink
 * goes on to another link.
 */
#include "FileLinks.h"

#include <memory>
#include <optional>
#include <utility>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "CoreDeviceRoute.h"
#include "DeviceLinks.h"
#include "FailureVocabulary.h"
#include "StepFailure.h"
#include "foundation/JsonMembers.h"
#include "TunnelHolder.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/QuellinkService.h"

namespace tolvane::bridge::files {

namespace {

// A device task's connection attempt tells the session callbacks nothing.
Callbacks silentCallbacks() {
    auto target = std::make_shared<CallbackTarget>();
    target->enabled = false;
    return Callbacks(std::move(target));
}

}  // namespace

Links Way::links() {
    Links links;
    if (auto* usbmuxd = std::get_if<Usbmuxd>(&via)) {
        links.reserve(usbmuxd->providers.size());
        for (auto& provider : usbmuxd->providers) links.emplace_back(Link::Usbmuxd{&provider});
    } else {
        // These pointers aim into the variant itself, so the way must already be in its final
        // place: moving it after this call would leave them pointing at the old object.
        auto& tunnel = std::get<Tunnel>(via);
        links.emplace_back(Link::Tunnel{&tunnel.link, &tunnel.rsd});
    }
    return links;
}

quellink::Awaitable<Way> wayAndTunnel(const DeviceIdentifier& udid, std::uint32_t transport) {
    // Any value but 1 or 2 means no filter, so 3 becomes 0. The CoreDevice attempt further down
    // still gets the unchanged value.
    const std::uint32_t filter = transport == 1 || transport == 2 ? transport : 0;

    std::string usbmuxdText;
    try {
        std::vector<quellink::UsbmuxdDevice> entries = co_await session::deviceLinks(udid, filter);
        if (!entries.empty()) {
            Way::Usbmuxd usbmuxd;
            usbmuxd.providers.reserve(entries.size());
            // Not paced by the link limit: that is for session streams.
            for (const auto& entry : entries)
                usbmuxd.providers.push_back(entry.toProvider(session::bridgeUsbmuxdAddress(), filesLabel));
            co_return Way{std::move(usbmuxd)};
        }
        usbmuxdText = "device is not connected";
    } catch (const StepFailure& failure) {
        // A usbmuxd out of reach has no device attached to offer: for the
        // task that is a device that isn't connected, whatever the socket's
        // own error (which is no text for whoever asked).
        usbmuxdText = failure.text().starts_with(session::usbmuxdUnavailable) ? "device is not connected" : failure.text();
    }
    // USB only ends here, before any tunnel is considered, with usbmuxd's text alone.
    if (transport == 1) throw TaskFailure(usbmuxdText);

    // A tunnel a live session holds for the device is borrowed first.
    if (auto held = coredevice::heldTunnel(udid))
        co_return Way{Way::Tunnel{std::move(held->first), std::move(held->second)}};

    // Success returns from inside the try block and both handlers fill this, so it holds a value
    // when the throw below reads it.
    std::optional<StepFailure> coreDeviceFailure;
    try {
        Callbacks callbacks = silentCallbacks();
        session::Tunnel tunnel = co_await coredevice::connect(udid, callbacks, transport);
        Way way{Way::Tunnel{std::move(tunnel.link), std::move(tunnel.rsd)}};
        // Set only on this path; a borrowed tunnel keeps the default false because it does not
        // live and die with this way.
        way.fresh = true;
        co_return way;
    } catch (const StepFailure& failure) {
        coreDeviceFailure = failure;
    } catch (...) {
        coreDeviceFailure = asStepFailure(std::current_exception());
    }
    throw TaskFailure(wayFailure(usbmuxdText, *coreDeviceFailure));
}

// With "device is not connected" and a CoreDevice text of "timed out" the result is "device is not
// connected; CoreDevice: timed out".
std::string wayFailure(const std::string& usbmuxdText, const StepFailure& coreDevice) {
    if (coreDevice.code() == coredevice::noWay) return usbmuxdText;
    return usbmuxdText + "; CoreDevice: " + coreDevice.text();
}

// Each try calls the operation anew, so it must bear being started again after a break partway.
// With three links, "Socket closed" on the first moves on to the second; "no such file" there ends
// the loop, the third is never tried, and the second text is the one thrown. Anything other than a
// TaskFailure leaves at once without trying another link.
quellink::Awaitable<Reply> withLink(const Links& links, LinkOperation operation) {
    std::optional<std::string> failure;
    for (std::size_t index = 0; index < links.size(); ++index) {
        try {
            co_return co_await operation(links[index]);
        } catch (const TaskFailure& thrown) {
            failure = thrown.what();
        }
        const bool last = index + 1 == links.size();
        if (last || !session::isDisconnect(*failure)) break;
    }
    // The way never lists no link; an empty list fails like a lost device.
    throw TaskFailure(failure.value_or("device is not connected"));
}

quellink::Awaitable<quellink::Quellink> Svc::open(std::string_view lockdownName) const {
    if (const Link::Tunnel* tunnel = link_->tunnel()) {
        // The tunnel's service table lists names with this suffix: "com.apple.afc" is looked up as
        // "com.apple.afc.shim.remote".
        const std::string remoteName = std::string(lockdownName) + ".shim.remote";
        auto service = tunnel->rsd->services.find(remoteName);
        if (service == tunnel->rsd->services.end())
            throw quellink::QuellinkError(quellink::QuellinkError::Kind::ServiceNotFound);
        quellink::OwnedStream stream = co_await tunnel->link->connectToServicePort(service->second.port);
        quellink::Quellink connection(std::move(stream), filesLabel);
        // The check-in has to finish before the caller sends its first message, so the connection
        // is handed out only afterwards.
        co_await connection.rsdCheckin();
        co_return connection;
    }
    co_return co_await quellink::startLockdownService(*link_->usbmuxd()->provider, lockdownName);
}

std::string lockdownError(const quellink::QuellinkError& error) {
    auto code = session::issueCode(error);
    // An error without an issue code compares unequal to both constants and falls through to the
    // debug text, as does Developer Mode being off.
    if (code == TB_FAILURE_LOCKED) return "the device is locked";
    if (code == TB_FAILURE_NOT_TRUSTED) return "the device doesn't trust this computer";
    return error.debugText();
}

// Rethrowing is how the stored exception's type is recovered. Whatever is not a QuellinkError
// leaves the empty handler and is put into words by libraryDiagnostic.
std::string lockdownError(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const quellink::QuellinkError& error) {
        return lockdownError(error);
    } catch (...) {
    }
    return libraryDiagnostic(thrown);
}

std::string kindName(std::string_view ifmt) {
    if (ifmt == "S_IFDIR") return "directory";
    if (ifmt == "S_IFREG") return "file";
    if (ifmt == "S_IFLNK") return "link";
    return "special file";
}

std::string requiredString(const nlohmann::json& request, const std::string& key) {
    if (auto found = jsonmember::text(request, key)) return std::move(*found);
    throw TaskFailure("missing '" + key + "'");
}

}  // namespace tolvane::bridge::files
