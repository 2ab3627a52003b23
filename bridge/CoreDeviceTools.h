#pragma once
// How the bridge asks the Mac's own tools about CoreDevice's tunnel: a tool
// run as a child process within a time limit, awaited on the session's
// runtime without blocking it (the child is killed when the limit passes or
// the caller gives up), and devicectl's device listing read into an Entry.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/DeviceIdentifier.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge {

using Ipv6Bytes = std::array<std::uint8_t, 16>;

namespace coredevice {

// A tool that could not be run or gave nothing usable: what() is the text
// meant for the log and the caller's message.
class ToolFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name every holder observes devicectl's notifications under, by which
// the holders an earlier run left behind are found.
inline constexpr const char* holderName = "com.vantorel.tolvane.hold";

// Runs `program` (used as given) with `arguments` (never through a shell),
// standard input and error on the null device, and yields what it wrote to
// standard output once it has exited and the output reached its end. The
// exit status is not looked at. Throws ToolFailure: "<program> didn't
// answer" when `limit` passes first (the child is killed), "<program>: "
// and the system's text when it can't be started or read.
quellink::Awaitable<std::string> runWithin(quellink::Duration limit, std::string program,
                                           std::vector<std::string> arguments);
// runWithin with 10 seconds.
quellink::Awaitable<std::string> run(std::string program, std::vector<std::string> arguments);

// Xcode's devicectl, looked up once per process ("xcrun --find devicectl",
// kept when it names an existing file); nothing without it.
quellink::Awaitable<std::optional<std::string>> devicectl();
// The next devicectl() looks up again, for tests that change xcrun.
void forgetDevicectlForTesting();
// The look-up itself, with the xcrun given.
quellink::Awaitable<std::optional<std::string>> findDevicectl(std::string xcrun);

// A UDID that can go into a tool's arguments and a log predicate as it
// stands: 1 to 64 ASCII letters, digits and hyphens.
bool plainUdid(std::string_view udid);

// One device as devicectl lists it.
struct Entry {
    std::optional<std::string> transportType;  // "wired", "localNetwork", ...
    std::optional<std::string> tunnelState;    // "connected", "unavailable", ...
    bool paired = false;
    std::optional<Ipv6Bytes> tunnelAddress;
    bool isWatch = false;
    bool isTv = false;

    // Whether CoreDevice reaches it over the transport the caller allows
    // (1 USB only, 2 Wi-Fi only, anything else either).
    bool reachable(std::uint32_t transport) const;

    bool operator==(const Entry&) const = default;
};

// The device's entry in devicectl's JSON listing, found by its UDID (ASCII
// case ignored), else by its CoreDevice identifier; nothing when absent.
std::optional<Entry> entry(const nlohmann::json& listing, const DeviceIdentifier& udid);

// "<transport>, tunnel <state>" for a paired entry, "not paired with this
// Mac's CoreDevice" otherwise.
std::string describe(const std::optional<Entry>& entry);

// Lists the devices ("list devices --json-output - --quiet", 10 s) and
// yields the device's entry, or nothing when it isn't listed. Throws
// ToolFailure: the run's failure, or "devicectl's list: " and the parser's
// message.
quellink::Awaitable<std::optional<Entry>> list(const std::string& devicectl, const DeviceIdentifier& udid);

// An IPv6 address's text form ("fd00::1").
std::string ipv6Text(const Ipv6Bytes& address);
// An IPv6 address read from text; nothing when it isn't one.
std::optional<Ipv6Bytes> parseIpv6(std::string_view text);

}  // namespace coredevice
}  // namespace tolvane::bridge
