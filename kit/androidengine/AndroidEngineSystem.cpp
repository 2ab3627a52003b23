// Processes, volume and radios.
#include "androidengine/AndroidEngine.h"

namespace tolvane {

std::optional<std::int64_t> AndroidEngine::processID(const std::string&) {
    return std::nullopt;
}

std::vector<DeviceProcess> AndroidEngine::processes() {
    notBuiltYet("Listing processes");
}

std::string AndroidEngine::setVolume(std::int64_t) {
    notBuiltYet("Setting the volume");
}

bool AndroidEngine::setRadio(DeviceRadio, bool) {
    notBuiltYet("Switching radios");
}

std::map<DeviceRadio, bool> AndroidEngine::radios() {
    return {};
}

}  // namespace tolvane
