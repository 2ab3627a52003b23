#pragma once
// The diagnostics a user hands to support: named plain-text files that
// describe the running app at one moment (settings and servers, devices,
// mirroring sessions, recent tool calls, this launch's log and the one
// before, and the computer's developer tools), redacted whole, and the zip
// archive they are written into.
//
// Gathering and writing block; call them off the main thread. The model is
// read on the main thread, in one go, so the state files agree with each
// other; the logs and the system report are read afterwards.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

class AppModel;
class DeviceSession;
struct DeviceRecord;

namespace Diagnostics {

using WallTime = std::chrono::system_clock::time_point;

struct Snapshot {
    // File name ("app.txt", "devices.txt", "sessions.txt",
    // "mcp-activity.txt", "log.txt", "log-previous.txt", "system.txt") to
    // its redacted text.
    std::map<std::string, std::string> files;
    bool operator==(const Snapshot&) const = default;
};

// The state files, then the logs, then (with includeSystem) the system
// report, each passed whole through the redactor. Never fails.
Snapshot snapshot(AppModel& model, bool includeSystem);

// The four state files, not yet redacted. On the main thread.
std::map<std::string, std::string> texts(AppModel& model, WallTime now);
std::string appText(AppModel& model, WallTime now);
std::string deviceText(const DeviceRecord& device, AppModel& model);
// How the device is reached: "USB + Wi-Fi", "USB online", "Simulator", …
std::string linkText(const DeviceRecord& device);
std::string sessionText(const DeviceSession& session, WallTime now);

// The text of "system.txt": the developer tools, the Android SDK and adb's
// own report, one tool after the other. Never fails: what a tool did is
// written in its line.
std::string systemReport();
// One line about a run of the program: its output joined on one line when
// it exits with 0, "failed (<status>): " and at most 200 characters of it
// otherwise, "didn't run" when it can't be started. Stopped after 20 s.
std::string probe(const std::string& path, const std::vector<std::string>& arguments);

// Writes the snapshot's files into a folder "Tolvane-Diagnostics-<UUID>"
// in the temporary directory, zips that folder (the folder itself the
// archive's one entry at the top) to `destination`, replacing what was
// there, and removes the folder on every path. Throws the file operation's
// error, or TolvaneError "zip failed: …" when the archive can't be made.
void write(const Snapshot& snapshot, const std::filesystem::path& destination);

// The app model's writeDiagnostics: a snapshot with the system report,
// written to the destination. Does nothing once the model is gone.
std::function<void(const std::filesystem::path&)> writer(std::weak_ptr<AppModel> model);

}  // namespace Diagnostics

}  // namespace tolvane
