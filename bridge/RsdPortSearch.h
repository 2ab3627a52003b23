#pragma once
// Finding the device's RSD port on CoreDevice's tunnel: the port that
// answered last time on this tunnel, then the ports the Mac's remoted is
// connected to (netstat), then the ports remotepairingd logged; every
// candidate proved by an RSD handshake that must answer for this device.
// Searches of one tunnel take turns, and their handshakes are spaced at
// least a second apart.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CoreDeviceTools.h"
#include "foundation/DeviceIdentifier.h"
#include "protocols/quellink/Async.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::quellink {
class QuellinkError;
}

namespace tolvane::bridge {
class Callbacks;
}

namespace tolvane::bridge::coredevice {

using Instant = std::chrono::steady_clock::time_point;

// Why one port did not serve.
struct Miss {
    enum class Kind { Closed, Reset, NoAnswer, NotRsd, OtherDevice };
    Kind kind = Kind::Closed;
    std::string otherUdid;  // for OtherDevice

    // A failed handshake: reset for a socket's reset, abort, broken pipe or
    // early end; not RSD for anything else.
    static Miss of(const quellink::QuellinkError& failure);
    // "closed", "reset", "no answer in 4 s", "not RSD", "another device's (<udid>)".
    std::string describe() const;

    bool operator==(const Miss&) const = default;
};

// What one search asked and why each port failed.
struct Asked {
    std::vector<std::uint16_t> ports;
    std::vector<std::string> lines;

    // "<port> <miss>", with " ×<tries>" after two or more tries.
    void missed(std::uint16_t port, const Miss& miss, std::uint64_t tries);
    bool asked(std::uint16_t port) const;
};

// The most handshakes made on one port, by the miss that ends each.
struct TryLimits {
    std::uint64_t reset = 4;
    std::uint64_t noAnswer = 4;
    std::uint64_t notRsd = 4;
};

// One tunnel's turn: held for a whole search, so two searches of a tunnel
// never overlap; it keeps the instant of the last handshake on the tunnel.
// Usable from any session thread: waiters are woken on their own runtime.
class Turn {
public:
    class Held;
    Turn();
    ~Turn();
    // Waits (cancellably) until the turn is free and takes it.
    quellink::Awaitable<Held> take();

    // Read and written only while the turn is held.
    std::optional<Instant> lastHandshake;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Turn::Held {
public:
    explicit Held(Turn* turn) : turn_(turn) {}
    Held(Held&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

private:
    Turn* turn_;
};

// The process's turn for a tunnel address, made on first use, never removed.
std::shared_ptr<Turn> turns(const Ipv6Bytes& address);

// The process's RSD port by tunnel address: the port that last answered.
struct KnownPorts {
    std::mutex mutex;
    std::map<Ipv6Bytes, std::uint16_t> ports;

    std::optional<std::uint16_t> find(const Ipv6Bytes& address);
    void remember(const Ipv6Bytes& address, std::uint16_t port);
};
KnownPorts& knownPorts();

// The `log show --last` windows: "5m", "2h", "24h" without an elapsed
// time, else its whole seconds plus 2 and "s".
std::vector<std::string> logWindows(std::optional<quellink::Duration> elapsed);

// The ports of remoted's established connections to `tunnel` in netstat's
// text, in line order, each once.
std::vector<std::uint16_t> remotedPorts(std::string_view netstat, const Ipv6Bytes& tunnel);

// The ports remotepairingd logged for the device ("client device for
// server port N" on a line naming the UDID), newest first, each once.
std::vector<std::uint16_t> loggedRsdPorts(std::string_view log, std::string_view udid);

// The log tool's predicate for the device's remotepairingd lines; only for
// a plain UDID (plainUdid).
std::string logPredicate(std::string_view udid);

// How long the search's steps may take; the real values by default.
struct SearchTimings {
    quellink::Duration spacing = std::chrono::seconds(1);       // between handshakes on a tunnel
    quellink::Duration handshake = std::chrono::seconds(4);     // one connection and handshake
    quellink::Duration remoted = std::chrono::seconds(5);       // waiting for remoted's connections
    quellink::Duration netstatPause = std::chrono::milliseconds(250);
    quellink::Duration logRun = std::chrono::seconds(20);       // one `log show`
};

// A port that answered for the device.
struct Found {
    quellink::rsd::RsdHandshake rsd;
    Ipv6Bytes local{};  // this side's address on the tunnel
    std::uint16_t port = 0;
    std::uint64_t tries = 0;
};

// One port's series of tries: the handshake, or the miss that ended them.
struct PortOutcome {
    std::optional<Found> found;
    Miss miss;
    std::uint64_t tries = 0;
};

// Tries `port` until it answers or its miss's limit is reached; the turn
// must be held by the caller.
quellink::Awaitable<PortOutcome> tryPort(Turn& turn, const DeviceIdentifier& udid, const Ipv6Bytes& tunnel,
                                         TryLimits limits, std::uint16_t port,
                                         const SearchTimings& timings = {});

// The whole search. Throws StepFailure (code 3) with "no RSD answered on
// CoreDevice's tunnel (<misses>)" or "the device's RSD on CoreDevice's
// tunnel wasn't found (...)".
quellink::Awaitable<Found> findRsd(std::optional<Instant> since, const DeviceIdentifier& udid,
                                   const Callbacks& callbacks, const Ipv6Bytes& tunnel,
                                   const SearchTimings& timings = {});

}  // namespace tolvane::bridge::coredevice
