/*
 * Takes a session from a UDID to a shared link in stages. One devicectl listing decides whether
 * there is a way at all; then a holder process is started and a loop polls until the tunnel shows
 * an address. With a stored pairing record, control ports are tried one by one for a nested
 * tunnel; without one, or when no port works, the RSD port is searched for on CoreDevice's tunnel.
 * Both endings put the holder into the link, so it must be running before either begins.
 */
#include "CoreDeviceRoute.h"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <cstdio>

#include <asio/ip/address.hpp>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "CoreDeviceTools.h"
#include "NestedTunnel.h"
#include "NetstatJob.h"
#include "RpPairingStore.h"
#include "RpTunnel.h"
#include "StepFailure.h"
#include "TunnelHolder.h"

namespace tolvane::bridge::coredevice {

namespace {

using Clock = std::chrono::steady_clock;

// One decimal: 2340 ms reads "2.3".
std::string secondsSince(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  std::chrono::duration_cast<std::chrono::duration<double>>(Clock::now() - start).count());
    return text;
}

// A holder that can't be started gives wayFailed for a watch or TV too; the class code applies
// only to later failures.
std::shared_ptr<Holder> startHolder(const std::string& devicectl, const DeviceIdentifier& udid) {
    try {
        return Holder::start(devicectl, udid);
    } catch (const ToolFailure& failure) {
        throw StepFailure(failure.what(), wayFailed);
    }
}

// The remote-pairing control port tried after the one that worked last.
constexpr std::uint16_t firstControlPort = 49152;

// Both are needed: "connected" with no readable address doesn't count as up, because connectWith
// goes on to use the address.
bool tunnelUp(const Entry& entry) { return entry.tunnelState == "connected" && entry.tunnelAddress.has_value(); }

// A failed listing changes nothing; the caller's deadline still holds.
quellink::Awaitable<std::optional<Entry>> listedOrNone(const std::string& devicectl,
                                                       const DeviceIdentifier& udid) {
    try {
        co_return co_await list(devicectl, udid);
    } catch (const ToolFailure&) {
        co_return std::nullopt;
    }
}

// Our own tunnel through one control port; none when it doesn't come up,
// and then `failure` says why.
quellink::Awaitable<std::optional<rpTunnel::OwnTunnel>> ownTunnel(
    asio::ip::address address, std::uint16_t port, const DeviceIdentifier& udid,
    const quellink::remotepairing::RpPairingFile& record, std::string& failure) {
    // Only AttemptFailure counts as a port that didn't work; other exceptions end the whole
    // connect. Each failing port overwrites the text, so the log names the last one.
    try {
        co_return co_await rpTunnel::attempt(address, port, udid, record);
    } catch (const rpTunnel::AttemptFailure& attempt) {
        failure = "control port " + std::to_string(port) + ": " + attempt.what();
        co_return std::nullopt;
    }
}

}  // namespace

quellink::Awaitable<session::Tunnel> connect(const DeviceIdentifier& udid, const Callbacks& callbacks,
                                             std::uint32_t transport) {
    // connectWith holds the timings by reference while it is suspended, and a static outlives
    // those waits.
    static const ConnectTimings timings;
    std::optional<std::string> path = co_await devicectl();
    co_return co_await connectWith(udid, callbacks, transport, std::move(path), timings);
}

quellink::Awaitable<session::Tunnel> connectWith(const DeviceIdentifier& udid, const Callbacks& callbacks,
                                                 std::uint32_t transport,
                                                 std::optional<std::string> devicectl,
                                                 const ConnectTimings& timings) {
    // Preparation.
    if (!devicectl) throw StepFailure("Xcode's devicectl isn't installed", noWay);
    // The UDID goes into devicectl's arguments and remotepairingd's log
    // predicate: only one that reads as a device's UDID is let through.
    if (!plainUdid(udid.text()))
        throw StepFailure("CoreDevice isn't asked about this device: its UDID has characters no device's UDID has",
                          noWay);
    // The seconds in the "connected" lines count from here, so they include the first listing but
    // not the look-up of devicectl.
    const auto started = Clock::now();
    std::optional<Entry> first;
    try {
        first = co_await list(*devicectl, udid);
    } catch (const ToolFailure& failure) {
        throw StepFailure(failure.what(), noWay);
    }
    // Example: a paired device on "localNetwork" with its tunnel "connected", asked for over USB
    // (transport 1), is refused with "(localNetwork, tunnel connected)". Nothing has been started
    // yet, hence noWay.
    if (!first || !first->reachable(transport))
        throw StepFailure("CoreDevice doesn't reach the device either (" + describe(first) + ")", noWay);

    // Holding CoreDevice's tunnel until devicectl shows it connected.
    const bool watchOrTv = first->isWatch || first->isTv;
    const std::int64_t classCode = watchOrTv ? watchOrTvWayFailed : wayFailed;
    const quellink::Duration wait = watchOrTv ? timings.watchTunnelWait : timings.tunnelWait;
    std::optional<Instant> since;
    // Stays empty when the tunnel was up before our holder started; findRsd is given this
    // difference.
    if (!tunnelUp(*first)) since = started;
    std::shared_ptr<Holder> holder = startHolder(*devicectl, udid);
    // Set once: a restarted holder gets no extra time.
    const auto deadline = Clock::now() + wait;
    Entry latest = *first;
    std::optional<Entry> up;
    // Each round asks the holder first, then lists, and looks at the deadline last. So at least
    // one listing is made after the holder started, and a tunnel seen up in the final round still
    // counts even if the deadline passed meanwhile.
    for (;;) {
        std::optional<std::string> quitText = co_await holder->ended();
        if (quitText) {
            Quit quit = Quit::read(*quitText);
            callbacks.log("CoreDevice: devicectl quit: " + quit.lines);
            // A restart must fit in with its pause. With 60 s and a pause of 2 s, a quit at 57 s
            // is retried and one at 58 s is not.
            if (watchOrTv && quit.infrastructure && Clock::now() + timings.holderRestartPause < deadline) {
                co_await quellink::sleepFor(timings.holderRestartPause);
                holder = startHolder(*devicectl, udid);
                continue;
            }
            // Even for a watch or TV, a quit that isn't an infrastructure one gives wayFailed.
            throw StepFailure("CoreDevice couldn't hold the device: " + quit.reason,
                              quit.infrastructure ? classCode : wayFailed);
        }
        std::optional<Entry> listed = co_await listedOrNone(*devicectl, udid);
        if (listed) {
            // Kept for the timeout message, which describes the last listing that had the device;
            // failed or empty listings leave it alone.
            latest = *listed;
            if (tunnelUp(*listed)) {
                up = std::move(listed);
                break;
            }
        }
        if (Clock::now() >= deadline) {
            auto waited = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
            throw StepFailure("CoreDevice's tunnel didn't come up within " + std::to_string(waited) + " s (" +
                                  describe(latest) + ")",
                              classCode);
        }
        co_await quellink::sleepFor(timings.poll);
    }
    // The loop is left only by a throw or with `up` set, and tunnelUp has checked that the address
    // is there.
    const Ipv6Bytes tunnel = *up->tunnelAddress;
    // Read from the listing that showed the tunnel up, not from the first one.
    const bool wired = up->transportType == "wired";
    const std::string transportLabel = wired ? "USB" : "Wi-Fi";

    // The bridge's own tunnel inside CoreDevice's, with the remote-pairing
    // identity the device got when it paired over USB.
    if (auto record = rpTunnel::load(udid)) {
        // The port that worked last goes first: a remembered 50000 gives {50000, 49152}, a
        // remembered 49152 gives just {49152}.
        std::vector<std::uint16_t> candidates;
        if (auto known = rpTunnel::knownPorts().find(udid)) candidates.push_back(*known);
        if (std::find(candidates.begin(), candidates.end(), firstControlPort) == candidates.end())
            candidates.push_back(firstControlPort);
        const asio::ip::address deviceAddress(asio::ip::address_v6{tunnel});
        bool netstatRan = false;
        std::string lastFailure;
        // Goes by index and asks for the size each round, because the body may append ports; a
        // push_back would invalidate iterators.
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::uint16_t port = candidates[i];
            std::optional<rpTunnel::OwnTunnel> own = co_await ownTunnel(deviceAddress, port, udid, *record, lastFailure);
            if (own) {
                rpTunnel::knownPorts().remember(udid, port);
                // Taken out before `own` is moved into the nested tunnel. The holder goes along,
                // since our tunnel runs inside the one it keeps up.
                quellink::rsd::RsdHandshake rsd = own->handshake;
                const std::uint16_t rsdPort = own->rsdPort;
                Link link(Link::Nested{rpTunnel::NestedTunnel::nest(std::move(*own), holder)});
                callbacks.log("connected through our own tunnel inside CoreDevice's (" + transportLabel + ", control port " +
                              std::to_string(port) + ", RSD port " + std::to_string(rsdPort) + ") in " +
                              secondsSince(started) + " s");
                // Must come before the return, which moves both the link and the handshake away.
                share(udid, link, rsd);
                co_return session::Tunnel{std::move(link), std::move(rsd), rsdPort, wired, std::nullopt};
            }
            // Runs once, when the last candidate has failed. With {50000, 49152} that is at i = 1;
            // the ports added then are tried from i = 2, and the flag stops a second netstat when
            // those fail as well.
            if (i + 1 == candidates.size() && !netstatRan) {
                // The usual ports failed: remotepairingd's own connections
                // to the device name the control ports in use now.
                netstatRan = true;
                // If netstat fails, no ports are added, the loop ends and CoreDevice's tunnel is
                // used.
                try {
                    std::string table = co_await netstat();
                    std::size_t added = 0;
                    for (auto candidate : rpTunnel::remotepairingdPorts(table)) {
                        // Ports already tried are skipped without counting, so at most 2 + 6 = 8
                        // ports are attempted.
                        if (added == 6) break;
                        if (std::find(candidates.begin(), candidates.end(), candidate) != candidates.end()) continue;
                        candidates.push_back(candidate);
                        ++added;
                    }
                } catch (const ToolFailure&) {
                }
            }
        }
        callbacks.log("CoreDevice: our own tunnel didn't come up (" + lastFailure + "); using CoreDevice's");
    } else {
        callbacks.log("CoreDevice: not paired for a tunnel of our own yet (it pairs over USB); using CoreDevice's");
    }

    // CoreDevice's own tunnel.
    Found found = co_await findRsd(since, udid, callbacks, tunnel, timings.search);
    callbacks.log("connected through CoreDevice's tunnel (" + transportLabel + ", " + ipv6Text(tunnel) + " port " +
                  std::to_string(found.port) + ") in " + secondsSince(started) + " s");
    // The link takes the holder here too, as this route runs directly on the tunnel it holds.
    Link link(Link::CoreDevice{holder, found.local, tunnel});
    share(udid, link, found.rsd);
    co_return session::Tunnel{std::move(link), std::move(found.rsd), found.port, wired, std::nullopt};
}

}  // namespace tolvane::bridge::coredevice
