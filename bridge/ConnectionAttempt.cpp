/*
 * Takes one connection attempt from finding a link to stopping its stream. connectTunnel tries the
 * usbmuxd links first and, where allowed, CoreDevice's connection after them; runAttempt then
 * mounts the disk image if needed, starts the stream, builds the live state and serves it. The
 * link search and the mount run through unready, whose false result means stop, while their own
 * failures are caught into a variable read afterwards. The context is borrowed throughout, so it
 * must outlive the coroutine.
 */
#include "ConnectionAttempt.h"

#include <cstdlib>
#include <cstring>

#include <asio/this_coro.hpp>

#include "AccessibilityStart.h"
#include "AttemptContext.h"
#include "Callbacks.h"
#include "CoreDeviceRoute.h"
#include "DiskImage.h"
#include "FailureVocabulary.h"
#include "LiveSession.h"
#include "PoseFeed.h"
#include "SessionRunner.h"
#include "StreamStart.h"
#include "protocols/usbmux/UsbmuxdDevice.h"

namespace tolvane::bridge::session {

namespace {

const std::string connectingLabel = "connecting";
const std::string diskImageLabel = "installing the developer disk image";

}  // namespace

// A Wi-Fi tunnel without an address gives plain "wifi"; CoreDevice tunnels end up so because
// connectTunnel clears their address.
std::string linkText(const Tunnel& tunnel) {
    if (tunnel.isUsb) return "usb";
    return tunnel.address ? "wifi " + *tunnel.address : "wifi";
}

std::string tunnelReadyText(const Tunnel& tunnel) {
    return std::string("tunnel ready (") + (tunnel.isUsb ? "usb" : "wifi") + ")";
}

std::string notConnectedMessage(std::uint32_t transport) {
    if (transport == 1) return "device is not connected over USB";
    if (transport == 2) return "device is not connected over Wi-Fi";
    return "device is not connected";
}

bool straightToCoreDevice(std::uint32_t transport, const char* tunnelVariable) {
    return transport == 3 || (tunnelVariable && std::strcmp(tunnelVariable, "coredevice") == 0);
}

LinkSearchSteps LinkSearchSteps::real() {
    LinkSearchSteps steps;
    // Without the session:: prefix the name would mean the step field itself, as this is a member
    // function.
    steps.deviceLinks = [](const DeviceIdentifier& udid, std::uint32_t transport) {
        return session::deviceLinks(udid, transport);
    };
    steps.throughUsbmuxd = [](const Callbacks& callbacks, std::string& lastError, std::int64_t& issueCode,
                              std::vector<quellink::UsbmuxdDevice> links, bool pairOwnTunnel) {
        return session::throughUsbmuxd(callbacks, lastError, issueCode, std::move(links), pairOwnTunnel);
    };
    steps.coreDevice = [](const DeviceIdentifier& udid, const Callbacks& callbacks, std::uint32_t transport) {
        return coredevice::connect(udid, callbacks, transport);
    };
    return steps;
}

quellink::Awaitable<Tunnel> connectTunnel(const DeviceIdentifier& udid, std::uint32_t transport,
                                          const Callbacks& callbacks, const LinkSearchSteps& steps) {
    bool coreDeviceOnly = straightToCoreDevice(transport, std::getenv("TOLVANE_TUNNEL"));

    std::vector<quellink::UsbmuxdDevice> links;
    try {
        links = co_await steps.deviceLinks(udid, transport);
    } catch (const StepFailure& failure) {
        // With transport 1 there is no other route, so a failed search ends here, under a code
        // that runAttempt retries. Otherwise the failure is logged and the search goes on with no
        // links.
        if (transport == 1) throw StepFailure(failure.text(), TB_FAILURE_LINK_LOST);
        callbacks.log(failure.text());
    }
    if (coreDeviceOnly) links.clear();

    // Worked out before links is moved away below. One USB and one network link give true, a USB
    // link alone gives false.
    bool anyNetwork = false;
    for (const auto& link : links) anyNetwork = anyNetwork || !link.connectionType.isUsb();

    std::string lastError;
    // The starting value also keeps the fallback open: if throughUsbmuxd sets another code,
    // CoreDevice is not tried.
    std::int64_t issueCode = TB_FAILURE_LINK_LOST;
    std::optional<UsbmuxdTunnel> found =
        co_await steps.throughUsbmuxd(callbacks, lastError, issueCode, std::move(links), transport != 1);
    if (found)
        co_return Tunnel{std::move(found->link), std::move(found->rsd), found->rsdPort, found->isUsb,
                         std::move(found->address)};

    if (transport != 1 && issueCode == TB_FAILURE_LINK_LOST) {
        if (!anyNetwork) callbacks.log("usbmuxd has no Wi-Fi link to the device: trying CoreDevice's (Xcode's) connection");
        try {
            Tunnel tunnel = co_await steps.coreDevice(udid, callbacks, transport);
            tunnel.address.reset();
            co_return tunnel;
        } catch (const StepFailure& failure) {
            callbacks.log("CoreDevice: " + failure.text());
            // The usbmuxd text wins when there is one. CoreDevice's failure is reported only when
            // that text is empty and the failure says more than not connected; otherwise it stays
            // in the log.
            if (failure.code() != TB_FAILURE_NOT_CONNECTED && lastError.empty()) {
                issueCode = failure.code();
                lastError = "Wi-Fi: " + failure.text();
            }
        }
    }

    if (!lastError.empty()) throw StepFailure(lastError, issueCode);
    // Reached when neither route left a text. runAttempt retries a failed search only for
    // TB_FAILURE_LINK_LOST.
    throw StepFailure(notConnectedMessage(transport), TB_FAILURE_NOT_CONNECTED);
}

quellink::Awaitable<AttemptEnd> runOnce(AttemptContext& context) {
    // The steps live in this frame for the whole attempt, which refers to
    // them; a temporary passed straight on would die with this call.
    AttemptSteps steps;
    co_return co_await runAttempt(context, steps);
}

quellink::Awaitable<AttemptEnd> runAttempt(AttemptContext& context, AttemptSteps steps) {
    const Callbacks& callbacks = context.callbacks;
    std::shared_ptr<const StreamSteps> streamSteps =
        steps.stream ? steps.stream : std::make_shared<const StreamSteps>(StreamSteps::real());
    Unready unready = [&context](quellink::Awaitable<void> wait, const std::string& label) {
        return session::unready(std::move(wait), label, context.callbacks, context.commands, context.stop);
    };

    // 1. The link search.
    std::optional<Tunnel> tunnel;
    std::optional<StepFailure> failure;
    // Kept in a named variable because a lambda coroutine reaches its captures through the closure
    // object, which has to exist until the wait ends.
    auto search = [&]() -> quellink::Awaitable<void> {
        try {
            tunnel.emplace(co_await connectTunnel(context.udid, context.transport, callbacks, steps.link));
        } catch (...) {
            failure.emplace(asStepFailure(std::current_exception()));
        }
    };
    // The stop is checked first and so wins over a failure caught during the same wait.
    if (!co_await unready(search(), connectingLabel)) co_return AttemptEnd::stopped();
    if (failure) co_return AttemptEnd::failed(failure->text(), failure->code(), failure->code() == TB_FAILURE_LINK_LOST);

    // 2. The tunnel is up.
    callbacks.event(TB_EVENT_LINK, tunnel->isUsb ? 1 : 2, linkText(*tunnel));
    callbacks.state(TB_STATE_TUNNEL_READY, tunnelReadyText(*tunnel));
    if (std::optional<std::string> tv = describeTv(tunnel->rsd)) callbacks.log(*tv);

    // 3. The developer disk image.
    if (!ddi::mounted(tunnel->rsd)) {
        callbacks.log(
            "no developer services on the device (it restarted since Xcode last saw it): installing the developer "
            "disk image");
        std::string folder = ddi::xcodeDdi(tunnel->rsd);
        auto mount = [&]() -> quellink::Awaitable<void> {
            try {
                if (steps.mountDiskImage)
                    co_await steps.mountDiskImage(*tunnel, callbacks, folder);
                else
                    co_await ddi::mount(*tunnel, callbacks, folder);
            } catch (...) {
                failure.emplace(asStepFailure(std::current_exception()));
            }
        };
        if (!co_await unready(mount(), diskImageLabel)) co_return AttemptEnd::stopped();
        if (failure) co_return AttemptEnd::failed(failure->text(), failure->code(), mayRetry(failure->code()));
    }

    // 4. A location set before a reconnection is set again at once.
    std::optional<location::LocationHandle> location;
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    // Both the pointer and the value may be empty. The handle stays local until the live state
    // takes it over, so an attempt that ends at the stream start drops it with this frame.
    if (context.location && context.location->has_value())
        location.emplace(location::LocationHandle::start(executor, *tunnel, callbacks, context.location));

    // 5, 6. The screen stream, tried again while the device is busy.
    ProfileFlag profile = context.profile;
    // Loads the flag on each call, so a change made by another thread between two tries counts; a
    // null flag means the high-quality profile.
    std::function<bool()> standard = [profile]() { return profile && profile->load() == 1; };
    StreamOutcome started = co_await startWhenFree(*tunnel, callbacks, standard, true, unready, *streamSteps);
    if (std::holds_alternative<StreamStopped>(started)) co_return AttemptEnd::stopped();
    if (auto* refused = std::get_if<StepFailure>(&started))
        co_return AttemptEnd::failed(refused->text(), refused->code(), mayRetry(refused->code()));
    // The two returns above leave only the started case. The names refer into started, which must
    // stay in place until both parts are moved out.
    auto& [media, hid] = std::get<StreamStarted>(started);

    // 7. Live.
    context.liveSince = std::chrono::steady_clock::now();
    LiveState live(context, *tunnel, *streamSteps, std::move(media), std::move(hid));
    live.location = std::move(location);
    // Read from live.media, since media has been moved from. The watch and the follower are given
    // the same value.
    bool followPanels = followsPanels(live.media.display());
    displays::DisplayWatch::Started watch = streamSteps->startDisplayWatch(*tunnel, followPanels);
    live.watch = std::move(watch.watch);
    live.reports = std::move(watch.reports);
    live.follower = DisplayFollower(followPanels);
    live.pose = PoseFeed::start(executor, *tunnel, callbacks);
    live.app = AppFeed::start(executor, *tunnel, callbacks);
    live.restarter = accessibilityRestarter(*tunnel);

    // 8. Serve it.
    AttemptEnd end = co_await serveLive(live);

    // 9. Stop the stream and the accessibility task together.
    co_await stopTogether(live);
    // Returned only after stopTogether has finished, so the caller gets the result once the stream
    // has been stopped.
    co_return end;
}

}  // namespace tolvane::bridge::session
