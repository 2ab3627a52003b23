#include "updates/UpdateTiming.h"

#include <systemd/sd-bus.h>

#include <memory>

#include "foundation/Localization.h"

namespace tolvane {

std::optional<AutomaticInstall::Wait> AutomaticInstall::wait(const Activity& activity, Date now) {
    if (activity.toolsRunning > 0) return Wait::toolCall;
    if (activity.recordings > 0) return Wait::recording;
    if (activity.waitingForUser > 0) return Wait::waitingForUser;
    if (activity.working) return Wait::working;
    if (activity.mirrorOnScreen) return Wait::mirrorOnScreen;
    if (activity.lastToolCall && now - *activity.lastToolCall < quietPeriod) return Wait::recentToolCall;
    if (activity.macIdle && *activity.macIdle < static_cast<double>(quietPeriod.count())) return Wait::someoneAtTheMac;
    return std::nullopt;
}

namespace {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

std::optional<double> idleOver(sd_bus* bus) {
    // The caller's own session; a process outside any has no hints.
    constexpr const char* service = "org.freedesktop.login1";
    constexpr const char* path = "/org/freedesktop/login1/session/auto";
    constexpr const char* interface = "org.freedesktop.login1.Session";
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int hint = 0;
    std::uint64_t since = 0;
    const bool read = sd_bus_get_property_trivial(bus, service, path, interface, "IdleHint", &error, 'b', &hint) >= 0 &&
                      sd_bus_get_property_trivial(bus, service, path, interface, "IdleSinceHintMonotonic", &error, 't',
                                                  &since) >= 0;
    sd_bus_error_free(&error);
    if (!read) return std::nullopt;
    if (!hint) return 0.0;
    // Microseconds of the monotonic clock (CLOCK_MONOTONIC, the steady
    // clock's here), so that setting the wall clock makes no one idle.
    const auto idleSince = std::chrono::steady_clock::time_point(std::chrono::microseconds(since));
    const auto idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleSince).count();
    return idle > 0 ? idle : 0.0;
}

}  // namespace

std::optional<double> MacIdle::seconds() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return std::nullopt;
    std::unique_ptr<sd_bus, BusCloser> owned(bus);
    return idleOver(bus);
}

std::optional<double> MacIdle::seconds(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return std::nullopt;
    std::unique_ptr<sd_bus, BusCloser> owned(bus);
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return std::nullopt;
    return idleOver(bus);
}

std::string AvailableUpdate::help() const {
    if (!downloaded)
        return Localization::lookup(
            LocalizedString("Tolvane %@ is available. Click to see what's new and install it.", {version}));
    if (installsWhenIdle)
        return Localization::lookup(LocalizedString(
            "Tolvane %@ is downloaded and installs once Tolvane and this computer are idle. Click to install it now.",
            {version}));
    return Localization::lookup(
        LocalizedString("Tolvane %@ is downloaded and installs when Tolvane quits. Click to install it now.", {version}));
}

bool UpdateReminder::checksOnActivation(bool automaticChecks, bool sessionInProgress,
                                        std::optional<AutomaticInstall::Date> lastCheck, AutomaticInstall::Date now) {
    if (!automaticChecks || sessionInProgress) return false;
    if (!lastCheck || *lastCheck > now) return true;
    return now - *lastCheck >= reopenInterval;
}

void UpdateReminder::found(const AvailableUpdate& update, bool userInitiated) {
    if (userInitiated)
        available.reset();
    else
        available = update;
}

}  // namespace tolvane
