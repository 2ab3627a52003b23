#pragma once
// What Wi-Fi connections to phones need beside adb: a reachability probe of
// the phone's address from this process, an adb-server restart, whether the
// server serves an online device, and a queue that lets one connection
// attempt talk to adb at a time.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "android/ADBDevice.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

// Runs adb with the arguments (and "-s" serial when given); adb's standard
// output, or a failure when adb is missing or exits with a non-zero status.
using ADBRunner = std::function<std::string(const std::vector<std::string>& arguments,
                                            const std::optional<std::string>& serial)>;

struct ADBLocalNetwork {
    enum class Reach { reached, denied, unreachable };

    // A restart of a server that serves an online device had to wait.
    class RestartPostponed : public TolvaneError {
    public:
        RestartPostponed() : TolvaneError("adb: its server restart waits until no device is online") {}
    };

    // Runs operations one at a time, in the order they arrived; a failure
    // reaches only its own caller.
    class Turns {
    public:
        std::string run(const std::function<std::string()>& operation);

    private:
        std::mutex mutex;
        std::condition_variable turn;
        std::uint64_t nextTicket = 0;
        std::uint64_t serving = 0;
    };

    std::function<Reach(const std::string& host, std::uint16_t port)> reach;
    std::function<void()> restartServer;
    std::function<bool()> serverInUse;
    std::shared_ptr<Turns> turns = std::make_shared<Turns>();

    // The instance the system uses: a 3-second probe, ADB::restartServer with
    // the located SDK, the server's device list.
    static const ADBLocalNetwork& live();

    // Connects a TCP socket to the numeric address (no name is looked up):
    // reached when it connects or is refused, unreachable otherwise,
    // answered at the time-out. Linux has no
    // per-program local-network switch, so it never answers denied.
    static Reach probe(const std::string& host, std::uint16_t port, double timeout);

    // The adb server's device list (the environment's server); none when it
    // doesn't answer or the exchange fails.
    static std::optional<std::vector<ADBDevice>> adbDevices();

    // "connect" and the address; on "No route to host" one server restart
    // (postponed while a device is online unless `restartNow`) and a second
    // "connect"; still no route: blockedText.
    std::string connect(const std::string& address, const ADBRunner& run, bool restartNow) const;

    static std::string deniedText();
    static std::string blockedText();
};

}  // namespace tolvane
