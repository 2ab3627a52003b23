#include "devices/AndroidEmulator.h"

#include "devices/AndroidDisplay.h"

namespace tolvane {

bool AndroidEmulator::isTablet() const {
    if (isAndroidTV) return false;
    if (deviceName && deviceName->find("tablet") != std::string::npos) return true;
    if (!screenWidth || !screenHeight || !density) return false;
    return smallestWidthIsTablet(static_cast<double>(*screenWidth), static_cast<double>(*screenHeight),
                                 static_cast<double>(*density));
}

}  // namespace tolvane
