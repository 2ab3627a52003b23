#include "logging/MacEventsLog.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/LaunchReport.h"
#include "logging/Log.h"

namespace tolvane {

namespace {

constexpr std::array<std::pair<NetworkInterfaceType, std::string_view>, 5> interfaceNames{{
    {NetworkInterfaceType::wifi, "Wi-Fi"},
    {NetworkInterfaceType::wiredEthernet, "Ethernet"},
    {NetworkInterfaceType::cellular, "cellular"},
    {NetworkInterfaceType::other, "other (VPN or bridge)"},
    {NetworkInterfaceType::loopback, "loopback"},
}};

}  // namespace

const std::shared_ptr<MacEventsLog>& MacEventsLog::shared() {
    // Never destroyed: its watchers run until the process ends.
    static const auto* instance = new std::shared_ptr<MacEventsLog>(make({
        SleepWakeMonitor::system(),
        NetworkMonitor::system(),
        [] { return HostSystem().thermalState(); },
    }));
    return *instance;
}

std::shared_ptr<MacEventsLog> MacEventsLog::make(Sources sources) {
    return std::shared_ptr<MacEventsLog>(new MacEventsLog(std::move(sources)));
}

MacEventsLog::MacEventsLog(Sources sources) : sources_(std::move(sources)) {}

MacEventsLog::~MacEventsLog() { thermalObserver_.cancel(); }

void MacEventsLog::start() {
    std::lock_guard lock(startLock_);
    if (started_) return;
    started_ = true;
    const std::weak_ptr<MacEventsLog> weak = weak_from_this();

    if (sources_.sleepWake) {
        sleepWakeObserver_ = std::move(sources_.sleepWake);
        try {
            sleepWakeObserver_->start(
                [](SleepWakeMonitor::Event event) {
                    Log::info(event == SleepWakeMonitor::Event::willSleep ? "Computer: going to sleep" : "Computer: woke up");
                },
                [](const std::string& why) { Log::error(why); });
        } catch (const TolvaneError& e) {
            Log::error(std::string("Computer: sleep and wake can't be watched: ") + e.what());
        }
    }

    if (sources_.thermalState) {
        queue_.async([weak] {
            if (auto self = weak.lock()) self->lastThermalState_ = self->sources_.thermalState();
        });
        thermalObserver_ = queue_.repeating(thermalCheckInterval, [weak] {
            if (auto self = weak.lock()) self->checkThermalState();
        });
    }

    if (sources_.network) {
        monitor_ = std::move(sources_.network);
        try {
            monitor_->start(queue_, [weak](const NetworkPath& path) {
                if (auto self = weak.lock()) self->pathChanged(path);
            });
        } catch (const TolvaneError& e) {
            Log::error(std::string("Computer network: can't be watched: ") + e.what());
        }
    }
}

void MacEventsLog::checkThermalState() {
    const auto state = sources_.thermalState();
    if (state == lastThermalState_) return;
    lastThermalState_ = state;
    Log::info("Computer: thermal state " + LaunchReport::thermalStateName(state));
}

void MacEventsLog::pathChanged(const NetworkPath& path) {
    std::string description = pathDescription(path);
    if (description == lastPath_) return;
    Log::info("Computer network: " + description);
    lastPath_ = std::move(description);
}

std::string MacEventsLog::pathDescription(const NetworkPath& path) {
    switch (path.status) {
        case NetworkPath::Status::requiresConnection: return "waiting for a connection";
        case NetworkPath::Status::unsatisfied: return "offline";
        case NetworkPath::Status::satisfied: break;
    }
    std::vector<std::string_view> used;
    std::vector<std::string_view> available;
    for (const auto& [type, name] : interfaceNames) {
        if (path.usesInterfaceType(type)) used.push_back(name);
        for (const auto& interface : path.availableInterfaces) {
            if (interface.type != type) continue;
            available.push_back(name);
            break;
        }
    }
    std::vector<std::string_view> parts = used;
    std::string availablePart;
    if (!available.empty() && available != used) {
        availablePart = "available: " + text::joined(available, ", ");
        parts.push_back(availablePart);
    }
    if (path.isExpensive) parts.push_back("expensive");
    if (path.isConstrained) parts.push_back("Low Data Mode");
    if (path.supportsIPv4 && path.supportsIPv6) parts.push_back("IPv4 + IPv6");
    else if (path.supportsIPv6) parts.push_back("IPv6 only");
    else parts.push_back("IPv4 only");
    return text::joined(parts, ", ");
}

}  // namespace tolvane
