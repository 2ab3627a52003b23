#pragma once
// The Android engine's adb actions that are more than one shell line:
// output taken byte for byte, files pushed to the device, the emulator
// console, the app list that the mirroring server gives, and a text put
// into the focused field by the helper jar. Each runs adb with "-s" and the
// device's serial and a time-out; nothing is kept between calls.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "android/ADB.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

// The helper jar isn't readable at the path given: the device's temporary
// folder was cleared since it was pushed.
class MissingTextHelper : public std::exception {
public:
    const char* what() const noexcept override { return "The text-insertion helper is missing from the device"; }
};

// The jar is there, but the device's runtime couldn't load or start the
// helper in it (app_process aborted, or the shell couldn't run it): a copy
// that can't run serves no better than none, and the text never reached the
// field.
class TextHelperWontRun : public MissingTextHelper {
public:
    const char* what() const noexcept override { return "The text-insertion helper can't run on the device"; }
};

class AndroidCommands {
public:
    virtual ~AndroidCommands() = default;
    virtual std::vector<std::uint8_t> execOut(const std::string& command, const std::string& serial,
                                              double timeout) const = 0;
    virtual void push(const std::filesystem::path& file, const std::string& devicePath, const std::string& serial,
                      double timeout) const = 0;
    virtual std::string emulatorConsole(const std::vector<std::string>& arguments, const std::string& serial) const = 0;
    virtual std::vector<DeviceCtl::AppInfo> listApps(const std::string& serial) const = 0;
    virtual bool insertText(const std::string& text, const std::string& serial, const std::string& helper) const = 0;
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

    // Puts the text into the focused field through the helper jar pushed to
    // `helper` (15 s). The text goes as UTF-8 on the helper's standard input,
    // never on a command line, which carries only its byte count. True when
    // the helper inserted it, false when the field needs key events.
    // MissingTextHelper when the jar isn't readable there, TextHelperWontRun
    // when the device's shell ended the helper with a status of 126 or more
    // (below 255) before it answered anything; any other run that fails, ends
    // with a non-zero status or times out is a lost connection, an answer
    // other than "INSERTED", "KEYS" or "MISSING" an unconfirmed edit (both
    // TolvaneErrors with the input sent); a cancelled task ends the run.
    bool insertText(const std::string& text, const std::string& serial, const std::string& helper) const override;
    // The device shell line that runs the helper at that path for a text of
    // that many bytes, or answers "MISSING".
    static std::string insertTextCommand(const std::string& helper, std::size_t byteCount);
private:
    Shell::Output run(const std::vector<std::string>& arguments, const std::string& serial, double timeout) const;

    std::optional<AndroidSDK> sdk_;
};

// The apps of the server's list text, in name order (case-insensitive, the
// user's locale). A name as long as the server's name column or longer has
// its package on the next line, alone and indented; the two lines make one
// entry.
std::vector<DeviceCtl::AppInfo> androidAppList(std::string_view text);
// One line of that list: "* " a system app, "- " another, then the name and
// the package name after the last blank; none for any other line.
std::optional<DeviceCtl::AppInfo> appListEntry(std::string_view line);
// The integer after the last colon of the last line that reads as one.
std::optional<long long> lastIntegerValue(std::string_view text);

}  // namespace tolvane
