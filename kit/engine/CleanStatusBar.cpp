#include "engine/CleanStatusBar.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "android/ADB.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/MainQueue.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "platform/Shell.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

namespace {

// 'it'\''s': safe inside the device's shell whatever the word holds.
// A decimal integer with an optional sign, nothing else.
std::optional<long> decimal(std::string_view piece) {
    bool negative = piece.starts_with('-');
    if (negative || piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
    long value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return negative ? -value : value;
}

std::string twoDigits(long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Set while an agent's override stands on the device. Kept in the user
// defaults, so that it holds past a quit or a crash: the next app's
// sessions leave the bar as the agent set it, until the agent clears it.
std::string agentKey(const std::string& udid) { return "cleanStatusBar.agent." + udid; }

// The Android demo mode, driven over adb; the earlier value of the setting
// that allows it is held (and persisted) while the device may be in it.
class AndroidDemoMode {
public:
    AndroidDemoMode(std::string serial, std::string key, StatusBarValues values)
        : serial_(std::move(serial)), key_(std::move(key)), values_(std::move(values)),
          saved_(UserDefaults::standard()->string(key_)) {}

    bool owesRestore() const {
        std::lock_guard lock(mutex_);
        return saved_.has_value();
    }

    void apply() {
        if (owesRestore()) restore();
        auto demo = run({"dumpsys", "activity", "service", "com.android.systemui/.SystemUIService", "DemoModeController"});
        auto tunerOn = run({"settings", "get", "global", "sysui_tuner_demo_on"});
        if (tunerOn == "1" || demo.find("isInDemoMode=true") != std::string::npos)
            throw TolvaneError::localized(
                "Android demo mode is already in use. Turn it off on the device to use Clean Status Bar.");
        auto allowed = run({"settings", "get", "global", "sysui_demo_allowed"});
        UserDefaults::standard()->set(key_, allowed);
        {
            std::lock_guard lock(mutex_);
            saved_ = allowed;
        }
        run({"settings", "put", "global", "sysui_demo_allowed", "1"});
        broadcast({"-e", "command", "enter"});
        broadcast({"-e", "command", "clock", "-e", "hhmm", values_.demoClock()});
        broadcast({"-e", "command", "battery", "-e", "level", std::to_string(values_.batteryLevel), "-e", "plugged",
                   values_.batteryState == StatusBarValues::BatteryState::draining ? "false" : "true", "-e",
                   "powersave", "false"});
        if (values_.wifiBars == 3 && values_.cellularBars == 4) {
            broadcast({"-e", "command", "network", "-e", "wifi", "show", "-e", "mobile", "show", "-e", "level", "4",
                       "-e", "fully", "true", "-e", "datatype", "none"});
        } else {
            std::vector<std::string> wifi{"-e", "command", "network"};
            if (values_.wifiBars < 1)
                wifi.insert(wifi.end(), {"-e", "wifi", "hide"});
            else
                wifi.insert(wifi.end(),
                            {"-e", "wifi", "show", "-e", "level", std::to_string(std::min<std::int64_t>(values_.wifiBars + 1, 4))});
            wifi.insert(wifi.end(), {"-e", "fully", "true"});
            broadcast(wifi);
            std::vector<std::string> mobile{"-e", "command", "network"};
            if (values_.cellularBars < 1)
                mobile.insert(mobile.end(), {"-e", "mobile", "hide"});
            else
                mobile.insert(mobile.end(), {"-e", "mobile", "show", "-e", "level",
                                             std::to_string(std::min<std::int64_t>(values_.cellularBars, 4)), "-e",
                                             "datatype", "none"});
            broadcast(mobile);
        }
        broadcast({"-e", "command", "notifications", "-e", "visible", "false"});
    }

    // Acts only while a saved value is held: a demo mode someone else turned
    // on is never exited.
    void restore() {
        std::optional<std::string> saved;
        {
            std::lock_guard lock(mutex_);
            saved = saved_;
        }
        if (!saved) return;
        broadcast({"-e", "command", "exit"});
        if (*saved == "null")
            run({"settings", "delete", "global", "sysui_demo_allowed"});
        else
            run({"settings", "put", "global", "sysui_demo_allowed", *saved});
        {
            std::lock_guard lock(mutex_);
            saved_.reset();
        }
        UserDefaults::standard()->remove(key_);
    }

private:
    std::string run(const std::vector<std::string>& words) { return androidShell(serial_, words); }
    void broadcast(const std::vector<std::string>& extras) {
        std::vector<std::string> words{"am", "broadcast", "-a", "com.android.systemui.demo"};
        words.insert(words.end(), extras.begin(), extras.end());
        run(words);
    }

    std::string serial_;
    std::string key_;
    StatusBarValues values_;
    mutable std::mutex mutex_;
    std::optional<std::string> saved_;
};

}  // namespace

std::vector<std::string> StatusBarValues::overrideArguments() const {
    std::vector<std::string> words{"--time", time, "--battery-state", std::string(rawValue(batteryState)),
                                   "--battery-level", std::to_string(batteryLevel)};
    if (wifiBars < 1)
        words.insert(words.end(), {"--wifi-mode", "notSupported"});
    else
        words.insert(words.end(), {"--wifi-mode", "active", "--wifi-strength", std::to_string(wifiBars)});
    if (cellularBars < 1)
        words.insert(words.end(), {"--cellular-mode", "notSupported"});
    else
        words.insert(words.end(), {"--cellular-mode", "active", "--cellular-strength", std::to_string(cellularBars)});
    words.insert(words.end(), {"--data-network", wifiBars < 1 ? "hide" : "wifi"});
    return words;
}

std::string StatusBarValues::demoClock() const {
    std::vector<long> numbers;
    std::size_t start = 0;
    while (start < time.size()) {
        auto end = time.find(':', start);
        if (end == std::string::npos) end = time.size();
        if (auto number = decimal(std::string_view(time).substr(start, end - start))) numbers.push_back(*number);
        start = end + 1;
    }
    if (numbers.size() != 2) return "0941";
    auto modulo = [](long value, long by) { return ((value % by) + by) % by; };
    return twoDigits(modulo(numbers[0], 24)) + twoDigits(modulo(numbers[1], 60));
}

std::string androidShell(const std::string& serial, const std::vector<std::string>& words) {
    auto sdk = AndroidSDK::locate();
    if (!sdk.adb) throw TolvaneError(AndroidSDK::missingMessage());
    std::string command;
    for (const auto& word : words) command += (command.empty() ? "" : " ") + ADB::quote(word);
    auto output = Shell::run(*sdk.adb, {"-s", serial, "shell", command}, std::nullopt, 10, std::nullopt, false,
                             std::nullopt, nullptr);
    if (output.status != 0)
        throw ADB::Failure(ADB::failureText(output, "shell"), output.stderrText() + output.stdoutText());
    auto all = output.stdoutText() + output.stderrText();
    for (const char* refusal : {"SecurityException", "Permission Denial", "Error:"})
        if (all.find(refusal) != std::string::npos) throw TolvaneError(text::trimmed(all));
    return text::trimmed(output.stdoutText());
}

std::shared_ptr<CleanStatusBar> CleanStatusBar::live(const DeviceEngine& engine, const StatusBarValues& values) {
    const DeviceRecord& device = engine.device();
    if (device.isTV()) return nullptr;
    if ((device.emulator && device.emulator->isAndroidTV) || (device.androidPhone && device.androidPhone->tvBuild))
        return nullptr;
    if (device.deviceClass == "RealityDevice" || (device.productType && device.productType->starts_with("RealityDevice")))
        return nullptr;

    const std::string udid = device.udid.text();
    if (engine.kind() == EngineKind::simulator) {
        const std::string key = "cleanStatusBar.simulator." + udid;
        auto apply = [udid, key, values] {
            UserDefaults::standard()->set(key, true);
            std::vector<std::string> words{"device", "simulate", "statusBar", "override", "--device", udid};
            auto arguments = values.overrideArguments();
            words.insert(words.end(), arguments.begin(), arguments.end());
            DeviceCtl::run(words, 15);
        };
        auto restore = [udid, key] {
            DeviceCtl::run({"device", "simulate", "statusBar", "clear", "--device", udid}, 15);
            UserDefaults::standard()->set(key, false);
        };
        auto bar =
            std::make_shared<CleanStatusBar>(apply, restore, UserDefaults::standard()->boolean(key).value_or(false));
        bar->udid_ = udid;
        return bar;
    }
    if (engine.kind() == EngineKind::android) {
        std::optional<std::string> serial;
        if (device.emulator && device.emulator->serial)
            serial = device.emulator->serial;
        else if (device.androidPhone)
            if (auto link = device.androidPhone->activeLink()) serial = link->serial;
        if (!serial) return nullptr;
        auto demo = std::make_shared<AndroidDemoMode>(*serial, "cleanStatusBar.android." + udid, values);
        auto bar = std::make_shared<CleanStatusBar>([demo] { demo->apply(); }, [demo] { demo->restore(); },
                                                    demo->owesRestore());
        bar->udid_ = udid;
        return bar;
    }
    return nullptr;
}

CleanStatusBar::CleanStatusBar(Operation apply, Operation restore, bool requiresRestoration)
    : apply_(std::move(apply)), restore_(std::move(restore)), requiresRestoration_(requiresRestoration) {}

Task<> CleanStatusBar::setEnabled(bool enabled, std::optional<Task<>> after, ErrorHandler onError) {
    std::lock_guard lock(mutex_);
    Task<> previous = pending_;
    // The handler runs on the main queue; the switch goes on meanwhile.
    auto report = [onError = std::move(onError)](std::exception_ptr error) {
        if (onError) MainQueue::post([onError, error] { onError(error); });
    };
    pending_ = Task<>::spawn(
        [self = shared_from_this(), enabled, previous, after = std::move(after), report] {
            previous.wait();
            if (after) after->wait();
            if (enabled)
                self->switchOn(report);
            else
                self->switchOff(report);
        },
        "tolvane.clean-status-bar");
    return pending_;
}

bool CleanStatusBar::yields() const {
    return !agents_ && !udid_.empty() && UserDefaults::standard()->boolean(agentKey(udid_)).value_or(false);
}

void CleanStatusBar::switchOn(const ErrorHandler& report) {
    if (yields()) return;
    {
        std::lock_guard lock(mutex_);
        if (active_) return;
        requiresRestoration_ = true;
    }
    std::exception_ptr applyError;
    try {
        apply_();
        if (agents_ && !udid_.empty()) UserDefaults::standard()->set(agentKey(udid_), true);
        std::lock_guard lock(mutex_);
        active_ = true;
        return;
    } catch (...) {
        applyError = std::current_exception();
    }
    try {
        restore_();
        if (agents_ && !udid_.empty()) UserDefaults::standard()->remove(agentKey(udid_));
        {
            std::lock_guard lock(mutex_);
            active_ = false;
            requiresRestoration_ = false;
        }
        report(applyError);
    } catch (...) {
        report(std::current_exception());
        report(applyError);
    }
}

void CleanStatusBar::switchOff(const ErrorHandler& report) {
    if (yields()) return;
    {
        std::lock_guard lock(mutex_);
        if (!requiresRestoration_) return;
    }
    try {
        restore_();
        if (agents_ && !udid_.empty()) UserDefaults::standard()->remove(agentKey(udid_));
        std::lock_guard lock(mutex_);
        active_ = false;
        requiresRestoration_ = false;
    } catch (...) {
        report(std::current_exception());
    }
}

Task<> CleanStatusBar::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

bool CleanStatusBar::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool CleanStatusBar::requiresRestoration() const {
    std::lock_guard lock(mutex_);
    return requiresRestoration_;
}

void CleanStatusBar::serveAgent() { agents_ = true; }

void CleanStatusBar::assumeOverridden() {
    std::lock_guard lock(mutex_);
    requiresRestoration_ = true;
}

}  // namespace tolvane
