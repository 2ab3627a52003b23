#pragma once
// The Android engine's adb actions that are more than one shell line:
// output taken byte for byte, files pushed to the device, the emulator
// console, and the app list that the mirroring server gives. Each runs
// adb with "-s" and the device's serial and a time-out; nothing is kept
// between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "android/ADB.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

class AndroidCommands {
public:
    virtual ~AndroidCommands() = default;
    virtual std::vector<std::uint8_t> execOut(const std::string& command, const std::string& serial,
                                              double timeout) const = 0;
    virtual void push(const std::filesystem::path& file, const std::string& devicePath, const std::string& serial,
                      double timeout) const = 0;
    virtual std::string emulatorConsole(const std::vector<std::string>& arguments, const std::string& serial) const = 0;
    virtual std::vector<DeviceCtl::AppInfo> listApps(const std::string& serial) const = 0;
};

class ADBCommands final : public AndroidCommands {
public:
    // Through the adb that AndroidSDK::locate() finds at each call.
    ADBCommands() = default;
    // Through the adb of the given tools.
    explicit ADBCommands(AndroidSDK sdk) : sdk_(std::move(sdk)) {}

    // adb exec-out with the command as one argument: its standard output
    // unchanged.
    std::vector<std::uint8_t> execOut(const std::string& command, const std::string& serial,
                                      double timeout) const override;
    void push(const std::filesystem::path& file, const std::string& devicePath, const std::string& serial,
              double timeout) const override;
    // adb emu with the arguments (15 s): the console's reply; a line that
    // begins "KO" fails with "The emulator said: " and its reason.
    std::string emulatorConsole(const std::vector<std::string>& arguments, const std::string& serial) const override;
    // The installed apps, sorted by name: the mirroring server's file pushed
    // under a name of its own and run with list_apps=true (60 s each).
    std::vector<DeviceCtl::AppInfo> listApps(const std::string& serial) const override;

    // The same with the server file given (none: the refusal).
    static std::vector<DeviceCtl::AppInfo> listApps(const std::string& serial,
                                                    const std::optional<std::filesystem::path>& serverJar);

private:
    Shell::Output run(const std::vector<std::string>& arguments, const std::string& serial, double timeout) const;

    std::optional<AndroidSDK> sdk_;
};

// The apps of the server's list text, in name order (case-insensitive, the
// user's locale).
std::vector<DeviceCtl::AppInfo> androidAppList(std::string_view text);
// One line of that list: "* " a system app, "- " another, then the name and
// the package name after the last blank; none for any other line.
std::optional<DeviceCtl::AppInfo> appListEntry(std::string_view line);
// The integer after the last colon of the last line that reads as one.
std::optional<long long> lastIntegerValue(std::string_view text);

}  // namespace tolvane
