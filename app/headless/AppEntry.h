#pragma once
// The app executable's entry: picks how to run (without a window, after an
// update, or windowed) and turns the process into the headless app or hands
// it to the windowed one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane {
class UserDefaults;
}

namespace tolvane::AppEntry {

// Runs the windowed app: the program's arguments in, its exit status out.
using WindowedRun = std::function<int(std::vector<std::string>)>;

// The whole entry; gives the exit status where it does not end the process
// itself. Without "--headless" or a relaunch record to act on, it hands the
// arguments to `windowed`.
int main(std::vector<std::string> arguments, const WindowedRun& windowed);

// Parses the headless command line and runs the app without a window.
// Gives the exit status of the run.
int launchHeadless(std::vector<std::string> arguments);

// Puts the settings the command line gives ("-key value", and the port of
// --port when given) in the argument domain of `defaults`, for this run
// only, over what is there. Throws HeadlessOptions::Failure, naming the
// option as typed, for a port setting no server could listen on.
void takeCommandLineSettings(UserDefaults& defaults, const std::vector<std::string>& arguments,
                             std::optional<std::uint16_t> port);

// Another copy of the app that runs now, as its lock shows it.
struct RunningCopy {
    std::int32_t pid = 0;
    std::optional<std::string> location;  // the program it runs
};

// Nothing, when the app's data, state, config and cache folders and its
// lock are the user's own, or aren't there yet (they are made so); else the
// message that ends the start, naming the one that isn't and what to do. A
// folder another user made, or a link in its place, would put what the app
// keeps there (its lock, its endpoint and token, its settings, its log) in
// someone else's hands. A folder of the user's that others may change is
// closed to them (0700) here, or refused when it can't be.
std::optional<std::string> foreignFolderMessage();

// Holds the app's lock for the life of the process, unless another copy
// (other than this process's waiting runner or the updated copy that
// started it) holds it; then that copy, a process of this user's. Throws std::system_error, naming
// the step and the path, when the lock can't be taken for any other reason.
std::optional<RunningCopy> otherRunningCopy();

// What the program's own messages on standard error start with: its name.
inline constexpr const char* messagePrefix = "Tolvane: ";

// "Tolvane: another copy is already running (…)" for that copy, and what to do
// to run the way this start asked: headless, or with its window.
std::string alreadyRunningMessage(const RunningCopy& copy, bool windowed = false);
// "Tolvane: can't take the lock …" for a failure of otherRunningCopy().
std::string lockFailureMessage(const std::system_error& error);

// The usage of the program run with its window, for the executable's path,
// ending in a line feed.
std::string windowedUsage(const std::string& executable);
// "Tolvane 0.1.0 (0)" and a line feed: the build's version and number.
std::string versionLine();

// Points the Xcode tools at the stand-in beside this program when nothing
// else names them, and the stand-in's simulators at the user's own folder.
void useStandInsIfNeeded();

}  // namespace tolvane::AppEntry
