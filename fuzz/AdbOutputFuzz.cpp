// What adb and a phone print, read as the Android device source reads it:
// the server's device list, the phone-information output (getprop, the
// name setting, wm density, dumpsys display), the routing table and adb's
// version. Every device has a serial, a display has a size.
#include "android/ADBDevice.h"
#include "android/ADBUpdate.h"
#include "devices/AndroidPhone.h"
#include "devices/AndroidPhoneInfo.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto text = fuzz::text(data, size);
    for (const auto& device : ADB::devices(text)) {
        fuzz::check(!device.serial.empty(), "a device has a serial");
        fuzz::check(device.state.find(':') == std::string::npos, "a state ends before its first key");
        (void)device.consolePort();
        (void)device.usbLocationID();
        (void)device.isNetwork();
        (void)AndroidPhone::serialNumber(device.serial);
    }
    AndroidPhoneInfo info(text, "__TOLVANE__");
    if (info.display) {
        fuzz::check(info.display->pixels.width > 0 && info.display->pixels.height > 0, "a display has a size");
        if (auto size = info.display->physicalSize()) fuzz::check(size->width > 0, "a physical size is positive");
        (void)info.display->cutoutIsHole();
    }
    AndroidPhone phone("fuzz", {});
    phone.apply(info.properties, info.deviceName);
    fuzz::check(!phone.id.empty(), "a phone keeps an identity");
    fuzz::check(!phone.modelName().empty(), "a phone has a model name");
    if (auto address = AndroidPhone::wifiAddress(text)) fuzz::check(!address->empty(), "an address is not empty");
    if (auto version = ADBUpdate::versionNumbers(text)) fuzz::check(!version->empty(), "a version has numbers");
    return 0;
}
