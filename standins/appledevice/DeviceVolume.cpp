#include "appledevice/DeviceVolume.h"

#include <algorithm>
#include <istream>

#include <nlohmann/json.hpp>

#include "appledevice/ServiceControl.h"
#include "appledevice/DeviceState.h"

namespace tolvane::appledevice {

namespace {

constexpr std::uint32_t volumeConsumerPage = 0x0C;
constexpr std::uint32_t volumeUpUsage = 0xE9;
constexpr std::uint32_t volumeDownUsage = 0xEA;

const ControlCommand volumeCommand{"volume", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                       return "ok " + state.part<DeviceVolume>().describeJson();
                                   }};

}  // namespace

void DeviceVolume::button(std::uint32_t usagePage, std::uint32_t usage, bool down) {
    if (usagePage != volumeConsumerPage || down) return;
    if (usage != volumeUpUsage && usage != volumeDownUsage) return;
    std::lock_guard lock(mutex_);
    ++presses_;
    level_ = std::clamp<std::int64_t>(level_ + (usage == volumeUpUsage ? 1 : -1), 0, steps);
}

std::int64_t DeviceVolume::level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

std::string DeviceVolume::describeJson() const {
    std::lock_guard lock(mutex_);
    return nlohmann::json{{"level", level_}, {"presses", presses_}}.dump();
}

}  // namespace tolvane::appledevice
