#pragma once
// Clients of the instruments server's services used to look at and end
// processes, and the decoders for what the process-control and energy
// services answer with.
//
//   auto info = co_await DeviceInfoClient::create(connection);
//   for (const auto& process : co_await info.runningProcesses()) ...
//   auto control = co_await ProcessControlClient::create(connection);
//   co_await control.killApp(312);
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "RemoteServer.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink::dtx {

struct RunningProcess {
    std::uint32_t pid = 0;
    std::string name;
    std::string realAppName;
    bool isApplication = false;
    std::uint64_t startPageCount = 0;

    // One entry of the device's process list; keys that are missing or of
    // another kind leave their field at its default.
    static RunningProcess fromDictionary(const PlistDictionary& entry);
    bool operator==(const RunningProcess&) const = default;
};

// Borrows the connection for its whole life: the answers are read from it.
class DeviceInfoClient {
public:
    static constexpr std::string_view serviceName = "com.apple.instruments.server.services.deviceinfo";

    // Opens the service's channel. Throws the QuellinkError of makeChannel.
    static Awaitable<DeviceInfoClient> create(RemoteServerClient& connection);

    // The device's processes in the order it lists them; entries that are
    // no dictionary are skipped. Throws QuellinkError.
    Awaitable<std::vector<RunningProcess>> runningProcesses();

    const Channel& channel() const { return channel_; }

private:
    DeviceInfoClient(RemoteServerClient& connection, Channel channel)
        : connection_(&connection), channel_(std::move(channel)) {}
    RemoteServerClient* connection_;
    Channel channel_;
};

class ProcessControlClient {
public:
    static constexpr std::string_view serviceName = "com.apple.instruments.server.services.processcontrol";

    static Awaitable<ProcessControlClient> create(RemoteServerClient& connection);

    // Asks the device to end the process and returns once the request is
    // written: whether the process existed or ended is not reported (look at
    // the process list afterwards). Any answer stays unread in the channel's
    // queue. Throws QuellinkError (Socket) when the write fails.
    Awaitable<void> killApp(std::int64_t pid);

    const Channel& channel() const { return channel_; }

private:
    explicit ProcessControlClient(Channel channel) : channel_(std::move(channel)) {}
    Channel channel_;
};

// A number given as an integer or as decimal text ("+" allowed, nothing
// else); nothing for anything that isn't one or doesn't fit 64 bits.
std::optional<std::uint64_t> parseU64Value(const PropertyList& value);

// The readable message of a decoded error object: an underlying error's
// message first, else the description and failure reason ("description:
// reason" when both are there); nothing when it has neither.
std::optional<std::string> extractNsErrorMessage(const PropertyList& value);

// The record of one process in an energy-monitor reply.
struct EnergySample {
    std::uint32_t pid = 0;
    std::int64_t secondsSinceInitialQuery = 0;
    double energyCost = 0;
    double cpuCost = 0;
    double gpuCost = 0;
    double networkingCost = 0;
    double displayCost = 0;
    double locationCost = 0;
    double appstateCost = 0;

    // The samples of a reply payload (a keyed archive of a dictionary keyed
    // by process id) in the reply's order. Throws QuellinkError.
    static std::vector<EnergySample> fromBytes(std::span<const std::uint8_t> bytes);
    bool operator==(const EnergySample&) const = default;
};

// The root object of a keyed archive (binary or XML) rebuilt as a plain
// value: archived dictionaries, arrays and sets become plain ones, with
// dictionary keys turned into text. Throws QuellinkError.
PropertyList decodeNkaIntKeys(std::span<const std::uint8_t> bytes);

// The object at `index` of an archive's "$objects" table rebuilt as a plain
// value. Throws QuellinkError (UnexpectedResponse) for a reference out of the
// table, and for graphs that nest deeper than a property list may or would
// grow far beyond the table (shared or looping references).
PropertyList decodeNkaObject(const PropertyList::Array& objects, std::uint64_t index);

}  // namespace tolvane::quellink::dtx
