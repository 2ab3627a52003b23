#pragma once
// The record that carries a run without a window across its quit for an
// update: the next launch reads it once and decides whether to tell the
// waiting runner that the new version is installed, to run headless itself
// with the saved arguments, or to quit at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Clock.h"
#include "platform/ProcessList.h"

namespace tolvane {

class UserDefaults;

struct HeadlessRelaunch {
    std::vector<std::string> arguments;        // the run's arguments without the program path
    std::optional<std::int32_t> waiter;        // the runner that waits for the new version
    std::optional<ProcessStart> waiterStart;   // its boot and start, which a step of the wall clock leaves alone
    bool runsItself = false;                   // the new version runs headless by itself
    Clock::WallTime date;
    // A record of an older build names the waiter's start in microseconds
    // since 1970 instead ("waiterStart"); it is judged as it was written
    // and encoded again as read, never made anew.
    std::optional<std::uint64_t> waiterStartTime;

    // Arguments beginning with "-psn_" are left out.
    HeadlessRelaunch(std::vector<std::string> arguments, std::optional<std::int32_t> waiter,
                     std::optional<ProcessStart> waiterStart, bool runsItself, Clock::WallTime date);

    bool operator==(const HeadlessRelaunch&) const = default;

    static constexpr std::string_view key = "headlessRelaunch";
    static constexpr std::chrono::seconds lifetime{300};
    // A record made now that starts nothing.
    static HeadlessRelaunch stayQuit();

    struct Action {
        enum class Kind { signalWaiter, runHeadless, stayQuit };
        Kind kind = Kind::stayQuit;
        std::int32_t pid = 0;                // signalWaiter
        std::vector<std::string> arguments;  // runHeadless

        static Action signalWaiter(std::int32_t pid) { return {Kind::signalWaiter, pid, {}}; }
        static Action runHeadless(std::vector<std::string> arguments) {
            return {Kind::runHeadless, 0, std::move(arguments)};
        }
        static Action stayQuit() { return {Kind::stayQuit, 0, {}}; }
        bool operator==(const Action&) const = default;
    };

    using IsWaiting = std::function<bool(std::int32_t pid, const std::optional<ProcessStart>& start,
                                         std::optional<std::uint64_t> startTime)>;
    // None when the record is 300 seconds old or more, or dated more than 60
    // seconds ahead of `now`.
    std::optional<Action> action(Clock::WallTime now, const IsWaiting& isWaiting) const;

    // Whether the process runs and, given its start, is still the same
    // process rather than a later one with a reused id. A start time in
    // microseconds since 1970 (from a record of an older build) counts only
    // without a start.
    static bool isRunning(std::int32_t pid, const std::optional<ProcessStart>& start,
                          std::optional<std::uint64_t> startTime = std::nullopt);
    // The same, of the processes the list shows.
    static IsWaiting runningIn(ProcessList processes);
    static bool launchedByLaunchServices(const std::map<std::string, std::string>& environment,
                                         std::string_view bundleID);
    // The settings overrides on a command line ("-key value"), each value read
    // as a property list where it reads as one, else kept as text.
    static std::map<std::string, nlohmann::json> defaults(const std::vector<std::string>& arguments);

    // Stored as encoded JSON bytes under "headlessRelaunch".
    void save(UserDefaults& defaults) const;
    // Reads and removes the record; a record that does not decode is lost.
    static std::optional<HeadlessRelaunch> take(UserDefaults& defaults);
    static void clear(UserDefaults& defaults);

    nlohmann::json encoded() const;
    static std::optional<HeadlessRelaunch> decoded(const nlohmann::json& json);
};

}  // namespace tolvane
