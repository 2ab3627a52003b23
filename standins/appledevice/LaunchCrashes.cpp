#include "appledevice/LaunchCrashes.h"

#include <chrono>
#include <ctime>
#include <istream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "appledevice/CrashReportServices.h"
#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceState.h"
#include "appledevice/ServiceControl.h"
#include "foundation/Uuid.h"

namespace tolvane::appledevice {

bool LaunchCrashes::crashes(const std::string& bundle) const {
    std::lock_guard lock(mutex_);
    return bundles_.contains(bundle);
}

void LaunchCrashes::set(const std::string& bundle, bool crashes) {
    std::lock_guard lock(mutex_);
    if (crashes)
        bundles_.insert(bundle);
    else
        bundles_.erase(bundle);
}

void LaunchCrashes::crash(const std::string& bundle, std::uint32_t pid) {
    auto& processes = device_.processes();
    const auto process = processes.process(pid);
    const std::string name = process ? process->name : bundle.substr(bundle.rfind('.') + 1);
    processes.kill(pid);

    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &utc);
    char when[40];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S.00 +0000", &utc);
    // An .ips report: a header line, then the body.
    const nlohmann::json header{{"app_name", name},           {"timestamp", when},
                                {"app_version", "1.0"},       {"bug_type", "309"},
                                {"bundleID", bundle},         {"name", name},
                                {"incident_id", Uuid::random().string()}};
    const nlohmann::json body{
        {"pid", pid},
        {"procName", name},
        {"exception", {{"type", "EXC_CRASH"}, {"signal", "SIGABRT"}}},
        {"termination", {{"namespace", "SIGNAL"}, {"code", 6}, {"indicator", "Abort trap: 6"}}},
        {"faultingThread", 0},
        {"threads", nlohmann::json::array({nlohmann::json{{"triggered", true},
                                                          {"queue", "com.apple.main-thread"},
                                                          {"frames", nlohmann::json::array()}}})}};
    device_.part<CrashReportStore>().add(fmt::format("{}-{}-{}.ips", name, stamp, pid),
                                         header.dump() + "\n" + body.dump(2), true);
}

namespace {

const ControlCommand crashOnLaunchCommand{
    "crash-on-launch", [](DeviceState& state, DeviceScreen&, std::istream& arguments) -> std::string {
        std::string bundle;
        std::string setting;
        arguments >> bundle >> setting;
        if (bundle.empty() || (!setting.empty() && setting != "off"))
            return "error crash-on-launch takes a bundle identifier and, to end it, off";
        state.part<LaunchCrashes>().set(bundle, setting.empty());
        return "ok";
    }};

}  // namespace

}  // namespace tolvane::appledevice
