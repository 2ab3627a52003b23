#include "devices/AndroidEmulator.h"

#include "devices/AndroidDisplay.h"

namespace tolvane {

AndroidEmulator::AndroidEmulator(std::string avdName_, std::optional<std::string> name_,
                                 std::optional<std::string> deviceName_, std::optional<std::int64_t> apiLevel_,
                                 std::optional<std::string> osVersion_, std::optional<std::int64_t> screenWidth_,
                                 std::optional<std::int64_t> screenHeight_, std::optional<std::int64_t> density_,
                                 std::optional<std::string> serial_, State state_,
                                 std::optional<Clock::WallTime> lastUsedAt_)
    : avdName(std::move(avdName_)),
      deviceName(std::move(deviceName_)),
      apiLevel(apiLevel_),
      osVersion(std::move(osVersion_)),
      screenWidth(screenWidth_),
      screenHeight(screenHeight_),
      density(density_),
      serial(std::move(serial_)),
      state(state_),
      lastUsedAt(lastUsedAt_) {
    name = name_.value_or(avdName);
}

AndroidEmulator::AndroidEmulator(std::string avdName_, const Values&, const Values&) : avdName(std::move(avdName_)) {}

bool AndroidEmulator::isTablet() const {
    if (isAndroidTV) return false;
    if (deviceName && deviceName->find("tablet") != std::string::npos) return true;
    if (!screenWidth || !screenHeight || !density) return false;
    return smallestWidthIsTablet(static_cast<double>(*screenWidth), static_cast<double>(*screenHeight),
                                 static_cast<double>(*density));
}

std::string AndroidEmulator::title(State) { return {}; }
std::string AndroidEmulator::englishTitle(State) { return {}; }
std::optional<std::int64_t> AndroidEmulator::apiLevelIn(std::string_view) { return std::nullopt; }
std::optional<std::int64_t> AndroidEmulator::apiMinorLevelIn(std::string_view) { return std::nullopt; }
std::optional<std::string> AndroidEmulator::androidVersion(std::int64_t) { return std::nullopt; }
AgentText AndroidEmulator::notInADBMessage(const std::string&, const std::string&) { return {}; }

}  // namespace tolvane
