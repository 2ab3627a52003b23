#pragma once

namespace tolvane {

// Whether a real Apple device accepts connections over Wi-Fi.
enum class WiFiConnections {
    on,           // enabled
    off,          // disabled and not being enabled
    turningOn,    // disabled; enabled for the user because the device is on a cable
    needsFinder,  // disabled; the last attempt failed, the user enables it by hand
};

}  // namespace tolvane
