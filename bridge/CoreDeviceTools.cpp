/*
 * Runs the Mac's tools as child processes and turns their output into values. runWithin does the
 * process work, run fixes its limit, and both findDevicectl and list build on run and check what
 * came back, since the exit status isn't reported. The devicectl path is cached for the process
 * under a mutex that is released before any await. A listing may come in either of two JSON
 * layouts, and entry reads both into the same Entry.
 */
#include "CoreDeviceTools.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <asio/ip/address_v6.hpp>
#include <nlohmann/json.hpp>

#include "ToolProcess.h"
#include "ToolText.h"
#include "foundation/DeviceIdentifier.h"
#include "platform/ToolPaths.h"

namespace tolvane::bridge::coredevice {

namespace {

// The text at the first pointer that holds one, else at the second.
std::optional<std::string> textAt(const nlohmann::json& device, const char* first, const char* second) {
    // A missing or non-string value at the first pointer just leads on to the second. contains
    // comes first because at throws for an absent path.
    for (const char* pointer : {first, second}) {
        nlohmann::json::json_pointer at(pointer);
        if (device.contains(at) && device.at(at).is_string()) return device.at(at).get<std::string>();
    }
    return std::nullopt;
}

bool textMatches(const nlohmann::json& device, const char* pointer, const DeviceIdentifier& udid) {
    nlohmann::json::json_pointer at(pointer);
    // Compared as DeviceIdentifier, not as plain text, so a difference in ASCII case still
    // matches.
    return device.contains(at) && device.at(at).is_string() &&
           DeviceIdentifier(device.at(at).get_ref<const std::string&>()) == udid;
}

}  // namespace

quellink::Awaitable<std::string> runWithin(quellink::Duration limit, std::string program,
                                           std::vector<std::string> arguments) {
    std::optional<ToolProcess> child;
    try {
        ToolProcess::Setup setup;
        setup.program = program;
        setup.arguments = std::move(arguments);
        setup.out = ToolProcess::Stdio::pipe;
        child.emplace(ToolProcess::start(setup));
    } catch (const std::system_error& error) {
        throw ToolFailure(program + ": " + error.code().message());
    }
    // Captures nothing: a coroutine lambda's captures live in the closure, not in its frame. The
    // child and the output come as parameters and outlive the timed wait.
    auto collect = [](ToolProcess& running, std::string& output) -> quellink::Awaitable<void> {
        // Reading comes before waiting for the exit: a child blocked on a full pipe would never
        // exit.
        co_await running.readOutput(output);
        co_await running.waitForExit();
    };
    std::string output;
    bool inTime = false;
    try {
        inTime = co_await quellink::withTimeout(collect(*child, output), limit);
    } catch (const std::system_error& error) {
        // A cancelled caller is not a tool failure. As a ToolFailure it would be swallowed by
        // callers such as findDevicectl, which would carry on.
        if (error.code() == asio::error::operation_aborted) throw;
        throw ToolFailure(program + ": " + error.code().message());
    }
    // Past the limit the child goes with `child`: killed and reaped.
    if (!inTime) throw ToolFailure(program + " didn't answer");
    co_return output;
}

quellink::Awaitable<std::string> run(std::string program, std::vector<std::string> arguments) {
    // Not a coroutine itself: the strings are moved into runWithin's parameters, so nothing refers
    // to this call's own once it returns.
    return runWithin(std::chrono::seconds(10), std::move(program), std::move(arguments));
}

quellink::Awaitable<std::optional<std::string>> findDevicectl(std::string xcrun) {
    std::string output;
    try {
        std::vector<std::string> arguments{"--find", "devicectl"};
        output = co_await run(std::move(xcrun), std::move(arguments));
    } catch (const ToolFailure&) {
        // No xcrun: no devicectl.
        co_return std::nullopt;
    }
    // The newline after the printed path would otherwise become part of the file name.
    auto path = std::string(trimmedText(output));
    std::error_code error;
    // With the error_code form a path that can't be examined reads as "not a file" instead of
    // throwing.
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) co_return std::nullopt;
    co_return path;
}

namespace {

// Looked up once per process; sessions that ask at the same moment may each
// run xcrun, and the first answer stays.
struct FoundDevicectl {
    std::mutex mutex;
    // The outer optional says whether the look-up was done, the inner one whether devicectl was
    // found; "not found" is remembered too.
    std::optional<std::optional<std::string>> path;
};
FoundDevicectl& foundDevicectl() {
    static FoundDevicectl found;
    return found;
}

}  // namespace

quellink::Awaitable<std::optional<std::string>> devicectl() {
    auto& found = foundDevicectl();
    {
        // The lock ends with this block, so no session holds the mutex while it awaits xcrun.
        std::lock_guard lock(found.mutex);
        if (found.path) co_return *found.path;
    }
    auto path = co_await findDevicectl(ToolPaths::xcrun());
    std::lock_guard lock(found.mutex);
    // A session that finished earlier may have stored its answer; that one is kept and returned,
    // so all callers get the same path.
    if (!found.path) found.path = path;
    co_return *found.path;
}

void forgetDevicectlForTesting() {
    auto& found = foundDevicectl();
    std::lock_guard lock(found.mutex);
    found.path.reset();
}

bool plainUdid(std::string_view udid) {
    // Emptiness needs its own check, as all_of is true for an empty range.
    if (udid.empty() || udid.size() > 64) return false;
    return std::all_of(udid.begin(), udid.end(), [](char c) {
        // The cast matters: isalnum is undefined for negative char values, which non-ASCII bytes
        // can have.
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
    });
}

bool Entry::reachable(std::uint32_t transport) const {
    // No transport means no link. A transport type other than the two named passes either
    // restriction.
    if (!transportType) return false;
    if (transport == 1 && *transportType == "localNetwork") return false;
    if (transport == 2 && *transportType == "wired") return false;
    if (!paired) return false;
    // An absent state also differs from "unavailable", so a device listed without one counts as
    // reachable.
    return tunnelState != "unavailable";
}

std::optional<Entry> entry(const nlohmann::json& listing, const DeviceIdentifier& udid) {
    nlohmann::json::json_pointer devicesAt("/result/devices");
    if (!listing.is_object() || !listing.contains(devicesAt) || !listing.at(devicesAt).is_array()) return std::nullopt;
    const auto& devices = listing.at(devicesAt);
    const nlohmann::json* found = nullptr;
    for (const auto& device : devices) {
        if (!device.is_object()) continue;
        if (textMatches(device, "/properties/hardware/udid", udid) || textMatches(device, "/hardwareProperties/udid", udid)) {
            found = &device;
            break;
        }
    }
    // A separate pass, so that a UDID match anywhere in the list wins over an identifier match
    // nearer its start.
    if (!found) {
        for (const auto& device : devices) {
            if (device.is_object() && textMatches(device, "/identifier", udid)) {
                found = &device;
                break;
            }
        }
    }
    if (!found) return std::nullopt;
    const auto& device = *found;
    Entry out;
    // An absent pairing state compares unequal to "paired", so it reads as not paired.
    out.paired = textAt(device, "/properties/connection/pairingState", "/connectionProperties/pairingState") == "paired";
    out.transportType = textAt(device, "/properties/connection/transportType", "/connectionProperties/transportType");
    out.tunnelState = textAt(device, "/properties/connection/state", "/connectionProperties/tunnelState");
    // Text that isn't an IPv6 address leaves tunnelAddress empty, and the tunnel then doesn't
    // count as up.
    if (auto address = textAt(device, "/properties/connection/tunnelIPAddressString",
                              "/connectionProperties/tunnelIPAddress"))
        out.tunnelAddress = parseIpv6(*address);
    auto type = textAt(device, "/properties/hardware/deviceType", "/hardwareProperties/deviceType");
    auto platform = textAt(device, "/properties/hardware/platform", "/hardwareProperties/platform");
    // Either sign is enough, so one missing field doesn't hide a watch.
    out.isWatch = type == "appleWatch" || platform == "watchOS";
    out.isTv = type == "appleTV" || platform == "tvOS";
    return out;
}

std::string describe(const std::optional<Entry>& entry) {
    if (!entry || !entry->paired) return "not paired with this computer's CoreDevice";
    // A paired entry with neither value gives "not on any link, tunnel unknown".
    return entry->transportType.value_or("not on any link") + ", tunnel " + entry->tunnelState.value_or("unknown");
}

quellink::Awaitable<std::optional<Entry>> list(const std::string& devicectl, const DeviceIdentifier& udid) {
    std::vector<std::string> arguments{"list", "devices", "--json-output", "-", "--quiet"};
    std::string output = co_await run(devicectl, std::move(arguments));
    nlohmann::json listing;
    try {
        // A devicectl that exits without printing anything shows up here as a parse error, and so
        // as a ToolFailure.
        listing = nlohmann::json::parse(output);
    } catch (const nlohmann::json::exception& error) {
        throw ToolFailure(std::string("devicectl's list: ") + error.what());
    }
    co_return entry(listing, udid);
}

std::string ipv6Text(const Ipv6Bytes& address) { return asio::ip::address_v6(address).to_string(); }

std::optional<Ipv6Bytes> parseIpv6(std::string_view text) {
    std::error_code error;
    auto address = asio::ip::make_address_v6(std::string(text), error);
    if (error) return std::nullopt;
    return address.to_bytes();
}

}  // namespace tolvane::bridge::coredevice
