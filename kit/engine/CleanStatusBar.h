#pragma once
// A status bar with fixed values (time, battery, signal bars) for tidy
// screenshots, and the device's real one back afterwards: simulators through
// devicectl's status-bar override, Android devices through SystemUI's demo
// mode. Whether a device still owes a restore is kept in the user defaults,
// so an override left by a crash is taken back by the next instance.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EnumTable.h"
#include "foundation/Task.h"

namespace tolvane {

class DeviceEngine;

struct StatusBarValues {
    enum class BatteryState { draining, charging, charged };

    std::string time = "9:41";  // hours and minutes, "9:41"
    std::int64_t batteryLevel = 100;
    BatteryState batteryState = BatteryState::draining;
    std::int64_t wifiBars = 3;      // below 1: no Wi-Fi
    std::int64_t cellularBars = 4;  // below 1: no cellular signal

    static StatusBarValues clean() { return {}; }

    // devicectl's override words after the UDID.
    std::vector<std::string> overrideArguments() const;
    // The demo-mode clock, "hhmm": "0941" unless the time is two numbers.
    std::string demoClock() const;

    bool operator==(const StatusBarValues&) const = default;
};

template <>
struct EnumTraits<StatusBarValues::BatteryState> {
    using E = StatusBarValues::BatteryState;
    static constexpr EnumTable<E, std::string_view, 3> table{
        {{{E::draining, "draining"}, {E::charging, "charging"}, {E::charged, "charged"}}}};
};

// Runs one adb shell command on the device with this serial: the words are
// quoted for the device's shell; answers standard output, trimmed. Fails
// without adb, on a non-zero status (ADB::Failure), and when the output
// reports a refusal.
std::string androidShell(const std::string& serial, const std::vector<std::string>& words);

class CleanStatusBar : public std::enable_shared_from_this<CleanStatusBar> {
public:
    using Operation = std::function<void()>;
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    // The clean status bar of the engine's device, or none for devices
    // without an override (TVs, Apple Vision Pro, real Apple devices, Android
    // devices adb can't reach). Touches nothing on the device.
    static std::shared_ptr<CleanStatusBar> live(const DeviceEngine& engine, const StatusBarValues& values);

    // Held in a shared_ptr: a switch keeps its instance alive.
    CleanStatusBar(Operation apply, Operation restore, bool requiresRestoration);

    // Switches the override on or off in a new task that first waits for the
    // previous switch and for `after`. Every failure goes to onError, on the
    // main queue; the task itself never fails.
    Task<> setEnabled(bool enabled, std::optional<Task<>> after, ErrorHandler onError);
    // The last switch, if any.
    Task<> pending() const;

    bool active() const;
    bool requiresRestoration() const;
    // Counts an override as possibly in force, whoever set it, so the next
    // switch off takes it back: an agent's clear answers that the real bar
    // shows again, which an override set outside Tolvane would belie.
    void assumeOverridden();
    // Makes this the agent's instance (set_status_bar's): once its switch
    // on has applied the agent's values, the device's override is the
    // agent's until its switch off takes it back, and meanwhile every other
    // instance for the device (the session's, made anew when mirroring
    // starts again or the device reconnects) leaves the bar alone. Kept in
    // the user defaults, so it holds past a quit or a crash of the app: the
    // next app's sessions leave the agent's bar alone too.
    void serveAgent();

private:
    void switchOn(const ErrorHandler& report);
    void switchOff(const ErrorHandler& report);
    // Another instance's: an agent's override stands on the device.
    bool yields() const;

    Operation apply_;
    Operation restore_;
    std::string udid_;
    bool agents_ = false;
    mutable std::mutex mutex_;
    bool active_ = false;
    bool requiresRestoration_ = false;
    Task<> pending_;
};

}  // namespace tolvane
