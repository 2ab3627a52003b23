#pragma once
// "Factory Reset…": after the user confirms, shuts the model down, erases
// the app's settings and data (recordings and screenshots stay) and starts
// the app again once this process is gone.
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

namespace FactoryResetFlow {

inline constexpr const char* message = "Factory Reset Tolvane?";
inline constexpr const char* informative =
    "Erases all settings and data, then relaunches. Recordings and screenshots are kept.";

struct Hooks {
    // Shows the question (message, informative text) with "Factory Reset"
    // and "Cancel"; true only for "Factory Reset".
    std::function<bool(const std::string&, const std::string&)> confirm;
    // Starts the shell that starts the program again; the script waits for
    // this process to end. Throws when the shell can't start.
    std::function<void(const std::string& script, const std::string& program)> relaunch;
    // Ends the process.
    std::function<void(int)> exit;
    std::string bundleID = "com.vantorel.tolvane";
    std::string program;  // the program to start again; this one when empty
};

// The shell script: waits for `pid` to end, one second more, then starts
// the program named by its first operand ($0).
std::string relaunchScript(int pid);

// The default relaunch: /bin/sh runs the script with the program as its
// first operand, in a session of its own so that it outlives this process.
// Throws std::system_error when the shell can't start.
void startRelaunchShell(const std::string& script, const std::string& program);

// The app's quit sequence (AppModel::shutDown): calls `finished` once
// everything has stopped.
using ShutDown = std::function<void(std::function<void()> finished)>;

// Returns at once; the question comes on the main queue.
void confirm(ShutDown shutDown, Hooks hooks);

}  // namespace FactoryResetFlow

}  // namespace tolvane
