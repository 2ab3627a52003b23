#pragma once
// Where adb is, and the failure of an adb command. Only what the clean
// status bar needs so far: the adb in use and its one-line failure text.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <cstdint>

#include "foundation/TolvaneError.h"

namespace tolvane {

namespace Shell {
struct Output;
}

struct AndroidSDK {
    std::optional<std::string> adb;  // absolute path of the adb in use

    // The adb in use: "<root>/platform-tools/adb" for the roots
    // $ANDROID_HOME, $ANDROID_SDK_ROOT, ~/Android/Sdk and
    // /usr/lib/android-sdk, then /usr/bin/adb; the first executable one
    // whose folder doesn't hold ".tolvane-emulator-only" (the first
    // executable one when all do).
    static AndroidSDK locate(const std::map<std::string, std::string>& environment, const std::filesystem::path& home,
                             const std::function<bool(const std::string&)>& isExecutable,
                             const std::function<bool(const std::string&)>& fileExists);
    // The same for this process and the real file system.
    static AndroidSDK locate();

    // The text of every adb operation tried without an adb.
    static std::string missingMessage();

    bool operator==(const AndroidSDK&) const = default;
};

namespace ADB {

// An adb command that exited with a non-zero status.
class Failure : public TolvaneError {
public:
    Failure(std::string message, std::string output) : TolvaneError(std::move(message)), output_(std::move(output)) {}
    // Standard error followed by standard output.
    const std::string& output() const { return output_; }

private:
    std::string output_;
};

// The line of the output that tells why (the first that mentions an error
// or a failure, else the first; daemon start and install progress lines
// skipped, a leading "adb: " dropped), else "adb <command> failed (<status>)".
std::string failureText(const Shell::Output& output, const std::string& command);

// Runs adb with "-s", the serial and the arguments, with the located tools
// and a time-out in seconds. Without adb: TolvaneError with
// AndroidSDK::missingMessage(); a non-zero status (a time-out included):
// Failure with failureText of the output (command: the first argument, "adb"
// when there is none) and standard error followed by standard output.
Shell::Output run(const std::vector<std::string>& arguments, const std::string& serial, const AndroidSDK& sdk,
                  double timeout, const std::optional<std::vector<std::uint8_t>>& input = std::nullopt);
// "shell" and the command on the device; its standard output.
std::string shell(const std::string& serial, const std::string& command, const AndroidSDK& sdk, double timeout);

}  // namespace ADB
}  // namespace tolvane
