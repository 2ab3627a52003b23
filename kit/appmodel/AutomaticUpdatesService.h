#pragma once
// Automatic installation of downloaded updates, as the app's side of the
// update controller sees it: whether updates install by themselves (the
// updater's choice when the shell hands one over, else the stored setting),
// and what the app is doing that holds a downloaded update back. Lives on
// the main thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

namespace AutomaticInstall {
struct Activity;
}

class ApprovalCenter;
class BuildRunner;
class HandoffCenter;
class UserDefaults;

class AutomaticUpdatesService {
public:
    using WallTime = std::chrono::system_clock::time_point;

    // What the service needs from the rest of the app.
    struct Needs {
        // Where the choice is stored while no updater takes it.
        std::shared_ptr<UserDefaults> defaults;
        // Whose waiting approvals and hand-offs hold an update back.
        std::shared_ptr<ApprovalCenter> approvals;
        std::shared_ptr<HandoffCenter> handoff;
        // Whose running build holds an update back.
        std::shared_ptr<BuildRunner> buildRunner;
        // The tool calls running now, and when the last one was recorded.
        std::function<int()> toolCallsRunning;
        std::function<std::optional<WallTime>()> lastToolCall;
        // The recordings and live streams running now.
        std::function<int()> recordings;
        // Whether an emulator is being created (its system image downloaded).
        std::function<bool()> creatingEmulators;
        // Whether a mirror window is on screen.
        std::function<bool()> mirrorOnScreen;
        // Told the new choice when a change of it differs from the old one.
        std::function<void(bool)> installChanged;
    };

    explicit AutomaticUpdatesService(Needs needs);
    ~AutomaticUpdatesService();
    AutomaticUpdatesService(const AutomaticUpdatesService&) = delete;
    AutomaticUpdatesService& operator=(const AutomaticUpdatesService&) = delete;

    // Whether downloaded updates install by themselves: never while nothing
    // checks for them.
    bool installUpdates() const;
    // Hands the choice to setInstallsUpdates when set, else stores it
    // (turning automatic checks on with it).
    void setInstallUpdates(bool value);
    // Switches automatic update installation in the updater; none by default.
    std::function<void(bool)> setInstallsUpdates;
    // What holds a downloaded update back now, as the update controller
    // asks each minute: tool calls running and the last one, recordings and
    // live streams, approvals and hand-offs waiting, builds and emulator
    // downloads, mirrors on screen. The computer's idle time is the
    // controller's to read.
    AutomaticInstall::Activity activity() const;

private:
    Needs needs_;
};

}  // namespace tolvane
