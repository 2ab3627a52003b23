#include "android/AndroidList.h"

#include <fmt/format.h>

namespace tolvane {

std::string ADBOutage::sentence() const {
    if (back)
        return fmt::format("adb stopped and has started again: Tolvane is connecting {} over Wi-Fi again.",
                           fmt::join(wiFi, ", "));
    return "adb stopped: no adb server answers on " + server +
           ", so its Android devices are missing from the list; Tolvane is starting it again.";
}

}  // namespace tolvane
