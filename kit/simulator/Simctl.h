#pragma once
// Xcode's simulator tool, simctl, reached through xcrun. Every simctl
// command goes through run(); the operations below are thin callers of it
// that decide what an answer means. Nothing here keeps state.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/TolvaneError.h"
#include "platform/Shell.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

class PlistDictionary;
class PropertyList;
struct SimulatorList;

namespace Simctl {

// A simctl command that exited with a non-zero status: message() is one line
// for agents and users (the tool's reason, else "simctl <command> failed
// (<status>)"), output() the whole standard error. Operations look at the
// output to recognise no-ops that simctl reports as failures.
class Failure : public TolvaneError {
public:
    Failure(AgentText message, std::string output, bool timedOut = false)
        : TolvaneError(std::move(message)), output_(std::move(output)), timedOut_(timedOut) {}
    const std::string& output() const { return output_; }
    // Stopped at its time-out rather than ended by itself.
    bool timedOut() const { return timedOut_; }

private:
    std::string output_;
    bool timedOut_;
};

// The program a command runs and its arguments: xcrun with "simctl" and the
// arguments; with extra variables, /usr/bin/env with them first (sorted by
// name, "NAME=value"), then the xcrun command line. The child thus gets our
// environment plus those variables.
struct CommandLine {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const CommandLine&) const = default;
};
CommandLine commandLine(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment);

// Runs "simctl" with the arguments and waits. Returns the output on status 0
// (standard error not looked at); throws Failure on any other status
// (a time-out included), CancellationError when the calling task was
// cancelled meanwhile (the child is stopped at once), and what Shell::run
// throws when the program can't start. Never retries.
Shell::Output run(const std::vector<std::string>& arguments, double timeout,
                  const std::optional<std::vector<std::uint8_t>>& input = std::nullopt,
                  const std::map<std::string, std::string>& environment = {});

// "list", "-j" (30 s), read into a SimulatorList.
SimulatorList list();

// ---- Lifecycle

// How long install and boot wait: short of the minute an agent's client
// waits for a tool's answer, so that a simctl that hangs is told (naming
// the command) rather than answered by nobody.
constexpr double installTimeout = 45;
constexpr double bootCommandTimeout = 45;

// "boot" (bootCommandTimeout): true when this call booted it, false when it
// was booted already.
bool boot(const std::string& udid);
// "bootstatus" with the caller's time-out: returns once it has booted.
void waitUntilBooted(const std::string& udid, double timeout);
// The labels launchd keeps switched off in the simulator ("spawn … launchctl
// print-disabled system", 30 s a run). A simulator that is still starting
// its launchd ("Domain is tearing down", "code=124") is asked again, up to
// four runs one second apart.
std::set<std::string> disabledServices(const std::string& udid);
// The labels that print-disabled's answer marks "disabled" or "true".
std::set<std::string> disabledServiceLabels(std::string_view answer);
// "shutdown" (120 s); one that is shut down already counts as done.
void shutdown(const std::string& udid);
// "create" (120 s): the new simulator's UDID as simctl printed it. A name
// that is empty or begins with "-" is refused before anything runs.
std::string create(const std::string& name, const std::string& deviceType, const std::string& runtime);
// "delete" (120 s).
void deleteSimulator(const std::string& udid);

// ---- Apps, pasteboard and URLs

// The bundle identifier in the Info.plist directly inside an app folder (any
// property-list form); nothing when there is none or it can't be read.
std::optional<std::string> bundleIdentifier(const std::filesystem::path& appFolder);

// "install" (installTimeout): the bundle identifier from the app's Info.plist, none
// when that can't be read (the install still counts).
std::optional<std::string> install(const std::string& udid, const std::string& path);
// "launch" (60 s), "--terminate-running-process" first when asked; the app's
// variables go in prefixed "SIMCTL_CHILD_". The process id it printed, if any.
std::optional<std::int64_t> launch(const std::string& udid, const std::string& bundleID,
                                   const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment, bool terminateExisting);
// "uninstall" (90 s).
void uninstall(const std::string& udid, const std::string& bundleID);
// "listapps" (30 s): the visible apps by name.
std::vector<DeviceCtl::AppInfo> apps(const std::string& udid);
// "terminate" (30 s); an app that isn't running counts as terminated.
void terminate(const std::string& udid, const std::string& bundleID);
// Restarts an Apple TV simulator's home screen service (30 s).
void wakeTV(const std::string& udid);
// "pbcopy" / "pbpaste" (15 s each), with the text as UTF-8.
void setPasteboard(const std::string& udid, const std::string& text);
std::string pasteboard(const std::string& udid);
// "openurl" (30 s), the URL as given.
void openURL(const std::string& udid, const std::string& url);
// "get_app_container … data" (30 s): the app's data folder.
std::filesystem::path dataContainer(const std::string& udid, const std::string& bundleID);

// The process id that launch printed last ("<bundle>: <pid>"), if any.
std::optional<std::int64_t> launchedProcessID(std::string_view output);
// listapps' answer (a property list in any form) read into visible apps,
// sorted by name; throws the reader's error, or TolvaneError "simctl
// listapps answered nothing readable" for a top level that is no dictionary.
std::vector<DeviceCtl::AppInfo> appInfos(std::span<const std::uint8_t> listApps);
// One listing entry; none for a hidden app or an entry that is no dictionary.
std::optional<DeviceCtl::AppInfo> appInfo(const std::string& bundleID, const PropertyList& entry);
// True for the boolean true and the texts "1", "yes" and "true" in any case.
bool plistFlag(const PropertyList& value);
// The pasteboard commands' text encoding: UTF-8 for our user id.
std::map<std::string, std::string> textEncodingEnvironment();

}  // namespace Simctl

// The app's variables as a simulator launch passes them: each name prefixed
// "SIMCTL_CHILD_", values unchanged.
std::map<std::string, std::string> simctlChildEnvironment(const std::map<std::string, std::string>& environment);

namespace Simctl {

}  // namespace Simctl
}  // namespace tolvane
