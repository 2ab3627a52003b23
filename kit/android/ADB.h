#pragma once
// Where adb is, and the failure of an adb command. Only what the clean
// status bar needs so far: the adb in use and its one-line failure text.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "foundation/TolvaneError.h"

namespace tolvane {

namespace Shell {
struct Output;
}
struct AndroidRepository;
class AndroidPackageInstalling;

struct AndroidSDK {
    std::optional<std::string> adb;       // absolute path of the adb in use
    std::optional<std::string> emulator;  // absolute path of the emulator
    std::filesystem::path avdHome;        // the folder of the virtual devices
    std::filesystem::path installRoot;    // the SDK's root, or where SDK packages go

    // Where an SDK lives by default under the home folder (Android Studio's
    // place on Linux).
    static constexpr const char* defaultFolder = "Android/Sdk";

    // The roots $ANDROID_HOME, $ANDROID_SDK_ROOT, ~/Android/Sdk and
    // /usr/lib/android-sdk (Debian's SDK), in this order. adb: each root's
    // "platform-tools/adb", then /usr/bin/adb; the first executable one whose
    // folder doesn't hold ".tolvane-emulator-only" (the first executable one
    // when all do). emulator: the first root's executable
    // "emulator/emulator". avdHome: $ANDROID_AVD_HOME, else
    // $ANDROID_USER_HOME/avd, else ~/.android/avd. installRoot: the
    // emulator's SDK, else adb's, else $ANDROID_HOME or $ANDROID_SDK_ROOT,
    // else ~/Android/Sdk. Touches the disk only through the two predicates.
    static AndroidSDK locate(const std::map<std::string, std::string>& environment, const std::filesystem::path& home,
                             const std::function<bool(const std::string&)>& isExecutable,
                             const std::function<bool(const std::string&)>& fileExists);
    // The same for this process and the real file system.
    static AndroidSDK locate();

    static bool hasPlatformTools(const std::filesystem::path& root);
    static bool hasPlatforms(const std::filesystem::path& root);
    // The marker "platform-tools/.tolvane-emulator-only" exists under root.
    static bool platformToolsAreForEmulator(const std::filesystem::path& root);
    // The SDK folder of an adb path ending in "/platform-tools/adb".
    static std::optional<std::filesystem::path> root(const std::optional<std::string>& adb);

    bool emulatorLacksPlatformTools() const;
    bool emulatorSDKIsIncomplete() const;
    // After the emulator's packages went into installRoot: marks its platform
    // tools as the emulator's alone when the adb in use lives elsewhere.
    void markEmulatorOnlyPlatformTools() const;

    // The text of every adb operation tried without an adb.
    static std::string missingMessage();

    // The revision in "Pkg.Revision" of "source.properties" in a package
    // folder under root ("emulator"): its leading dot-separated numbers;
    // none when there are none or the file can't be read.
    static std::optional<std::vector<std::int64_t>> installedRevision(const std::string& folder,
                                                                      const std::filesystem::path& root);
    // Makes an SDK the emulator can start from: a missing "platforms" folder
    // is made, missing platform tools are installed from the repository
    // (fetched only then, through `repository`) when their licence counts
    // as accepted. Blocks; throws TolvaneError with a sentence for the user,
    // or CancellationError.
    static void prepareEmulatorSDK(const AndroidSDK& sdk, const std::function<AndroidRepository()>& repository,
                                   AndroidPackageInstalling& installer);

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

// Runs adb with "-s" and the serial (when one is given) and the arguments,
// with the located tools and a time-out in seconds. Without adb: TolvaneError with
// AndroidSDK::missingMessage(); a non-zero status (a time-out included):
// Failure with failureText of the output (command: the first argument, "adb"
// when there is none) and standard error followed by standard output.
// With `stdoutTo` standard output goes to that descriptor (Shell::run).
Shell::Output run(const std::vector<std::string>& arguments, const std::optional<std::string>& serial,
                  const AndroidSDK& sdk, double timeout,
                  const std::optional<std::vector<std::uint8_t>>& input = std::nullopt, int stdoutTo = -1);
// "shell" and the command on the device; its standard output.
// The command reaches the device's shell as it stands: callers quote the
// parts that are data with quote().
std::string shell(const std::string& serial, const std::string& command, const AndroidSDK& sdk, double timeout);

// The text as one word for the device's shell: in single quotes, each single
// quote written as '\''. The empty text gives ''.
std::string quote(std::string_view text);

// Kills the adb server and starts it again, then waits (20 polls, 250 ms
// apart) until it answers its device list. Throws start-server's failure when
// it never answers after a failed start; a server that never answers after a
// successful start is no failure.
void restartServer(const AndroidSDK& sdk);
// How many restarts restartServer began in this process: the device source
// tells by it that the server it lists from was started anew.
std::uint64_t serverRestarts();

}  // namespace ADB
}  // namespace tolvane
