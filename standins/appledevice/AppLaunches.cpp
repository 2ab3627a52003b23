/*
 * Reads what a host's launch request carried, keeps the latest launches and carries a launch out
 * on the device. The request's options become an AppLaunch; openApp records it in the device's
 * AppLaunches part and then works through the processes, the crash settings and the screen. The
 * control command reads the same part back as JSON, and the part's mutex guards the list between
 * them.
 */
#include "appledevice/AppLaunches.h"

#include <nlohmann/json.hpp>

#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/LaunchCrashes.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

namespace {

constexpr std::size_t keptLaunches = 64;

// Null in gives null out, as does a value that isn't a dictionary, so lookups can be nested:
// payloadURL and then relative needs no check in between.
const PropertyList* launchOption(const PropertyList* value, std::string_view key) {
    const auto* dictionary = value ? value->dictionary() : nullptr;
    return dictionary ? dictionary->find(key) : nullptr;
}

}  // namespace

AppLaunch AppLaunches::fromOptions(const std::string& bundle, const PropertyList* options) {
    AppLaunch launch{bundle, {}, {}, false, std::nullopt};
    if (const auto* arguments = launchOption(options, "arguments"); arguments && arguments->array())
        for (const auto& argument : *arguments->array())
            if (argument.string()) launch.arguments.push_back(*argument.string());
    if (const auto* environment = launchOption(options, "environmentVariables"); environment && environment->dictionary())
        for (const auto& [name, value] : *environment->dictionary())
            if (value.string()) launch.environment.emplace(name, *value.string());
    if (const auto* terminate = launchOption(options, "terminateExisting"); terminate && terminate->boolean())
        launch.terminateExisting = *terminate->boolean();
    if (const auto* url = launchOption(launchOption(options, "payloadURL"), "relative"); url && url->string())
        launch.url = *url->string();
    return launch;
}

void AppLaunches::record(AppLaunch launch) {
    std::lock_guard lock(mutex_);
    launches_.push_back(std::move(launch));
    // One launch is added at a time, so dropping one is enough: the 65th pushes out the oldest.
    if (launches_.size() > keptLaunches) launches_.pop_front();
}

std::vector<AppLaunch> AppLaunches::all() const {
    std::lock_guard lock(mutex_);
    return {launches_.begin(), launches_.end()};
}

nlohmann::json AppLaunches::json() const {
    auto list = nlohmann::json::array();
    for (const auto& launch : all())
        list.push_back({{"bundle", launch.bundle},
                        {"arguments", launch.arguments},
                        {"environment", launch.environment},
                        {"terminateExisting", launch.terminateExisting},
                        {"url", launch.url ? nlohmann::json(*launch.url) : nlohmann::json()}});
    return list;
}

std::uint32_t openApp(DeviceState& device, AppLaunch launch) {
    device.part<AppLaunches>().record(launch);
    // The old process has to end before launchProcess below, so that the kill can't reach the new
    // one.
    if (launch.terminateExisting)
        if (auto running = device.processes().pidOf(launch.bundle)) device.processes().kill(*running);
    auto& crashes = device.part<LaunchCrashes>();
    // Asked once, so that the screen and the process below act on the same answer.
    const bool crashing = crashes.crashes(launch.bundle);
    if (auto* screen = device.screen(); screen && !crashing) {
        if (launch.url)
            screen->openURL(launch.bundle, *launch.url);
        else
            screen->launch(launch.bundle);
    }
    const auto pid = device.launchProcess(launch.bundle);
    if (crashing) crashes.crash(launch.bundle, pid);
    return pid;
}

namespace {

const ControlCommand launchesCommand{"launches", [](DeviceState& state, DeviceScreen&, std::istream&) {
    // The texts come from a host and may not be valid UTF-8; replace puts U+FFFD there, where the
    // default handler would throw.
    return "ok " + state.part<AppLaunches>().json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}};

}  // namespace

}  // namespace tolvane::appledevice
