#pragma once
// devicectl's way to a device on the Mac's USB: CoreDevice learns of it from
// usbmuxd (USBMUXD_SOCKET_ADDRESS, else /var/run/usbmuxd) and installs an
// app there as the Mac's tools do: over lockdown, with TLS made from the
// pair record usbmuxd keeps, the .app folder is copied into the device's
// PublicStaging folder through AFC and the installation proxy installs it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::standin {

struct UsbDevice {
    std::int64_t deviceID = 0;
    std::string udid;
};

// The device usbmuxd has over USB under that UDID; none when usbmuxd isn't
// there or has no such device.
std::optional<UsbDevice> findUsbDevice(const std::string& udid);

struct UsbInstall {
    std::string bundleID;
    // Where the device put it, as a file URL.
    std::string installationURL;
};

// Installs the .app folder on the device; throws ToolExit with devicectl's
// failure document for `words` when the bundle, the pairing or the device
// refuses.
UsbInstall installOverUsb(const UsbDevice& device, const std::filesystem::path& app,
                          const std::vector<std::string>& words);

// What the device tells of a URL scheme (lower-cased): the installed app
// that opens it (web addresses Safari, any other scheme the app whose
// Info.plist declares it), none when no app does, and the device's name;
// throws ToolExit with devicectl's failure document for `words` when the
// device can't be asked.
struct UsbSchemeOpener {
    std::optional<std::string> app;
    std::string deviceName;
};
// The name the device gives itself; its UDID when it can't be asked.
std::string deviceNameOverUsb(const UsbDevice& device);

UsbSchemeOpener schemeOpenerOverUsb(const UsbDevice& device, const std::string& scheme,
                                    const std::vector<std::string>& words);

}  // namespace tolvane::standin
