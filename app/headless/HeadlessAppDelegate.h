#pragma once
// The app without a window, from the end of its launch to its exit: builds
// the services and the app model, attaches the console, starts the model,
// watches the termination signals and the waiting terminal process, and
// owns the one way to quit, which shuts the model down before the process
// ends and chooses its exit status.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Clock.h"
#include "headless/HeadlessEvent.h"
#include "headless/HeadlessOptions.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

class Analytics;
class AppModel;
class HeadlessConsole;
class UserDefaults;
class UserNotifications;
class Updater;
struct HeadlessRelaunch;

class HeadlessAppDelegate : public std::enable_shared_from_this<HeadlessAppDelegate> {
  public:
    // What the delegate builds on; anything absent is made as the app makes it.
    struct Services {
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<UserNotifications> notifications;
        // One console line, without its line feed; called from any thread
        // (the log's lines too, with --verbose) and must never wait for the
        // reader. Absent: standard output through a writer of its own.
        std::function<void(const std::string&)> output;
        std::function<void(int)> exit;                   // ends the process at once
        std::map<std::string, std::string> environment;  // the process's
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Analytics> analytics;            // the process's recorder
    };

    HeadlessAppDelegate(HeadlessOptions options, std::vector<std::string> arguments, Services services = {});
    ~HeadlessAppDelegate();
    HeadlessAppDelegate(const HeadlessAppDelegate&) = delete;
    HeadlessAppDelegate& operator=(const HeadlessAppDelegate&) = delete;

    // The launch, on the main thread: model, console (reading commands from
    // `terminal`, -1 for none), start. Throws HeadlessOptions::Failure when
    // the settings ask for what the command line would refuse.
    void didFinishLaunching(int terminal);
    // Watches SIGINT, SIGTERM and SIGHUP (blocked in every thread by the
    // caller beforehand) and the waiting terminal process.
    void watchSignals();
    void watchParent();

    // The one way to end the run; main thread.
    void quit(std::int32_t status);
    // The update controller's news; main thread.
    void updateFound(const std::string& version, HeadlessEvent::UpdateState state);
    void willInstall(const std::string& version);
    // Writes the relaunch record for a quit that installs an update.
    void quitToInstall(const std::string& version);
    // Whether the quit being handled comes from the update installer. No
    // update framework installs here, so never.
    bool isUpdateInstallerQuit() const { return false; }
    // The app was opened again while it runs.
    void reopened();

    // The status the process ends with, once terminating.
    std::int32_t exitStatus() const { return exitStatus_; }
    bool terminating() const { return terminating_; }
    const std::shared_ptr<AppModel>& model() const { return model_; }
    const std::shared_ptr<HeadlessConsole>& console() const { return console_; }
    const std::shared_ptr<Updater>& updater() const { return updater_; }

  private:
    // The application's terminate: shuts the model down, then ends.
    void terminate();
    void willTerminate();
    // The update controller, its hooks and the model's switch for it.
    void wireUpdater();
    // The record that starts nothing, made now.
    HeadlessRelaunch stayQuitRecord() const;

    const HeadlessOptions options_;
    const std::vector<std::string> arguments_;
    Services services_;
    std::shared_ptr<AppModel> model_;
    std::shared_ptr<HeadlessConsole> console_;
    std::shared_ptr<Updater> updater_;
    std::optional<std::pair<std::string, Clock::WallTime>> pendingUpdate_;
    std::optional<std::string> lastUpdateKey_;
    bool quittingForUpdate_ = false;
    bool terminating_ = false;
    std::int32_t exitStatus_ = 0;
    std::atomic<bool> quitAsked_{false};
    OwnThread parentWatch_;
    int parentStop_[2] = {-1, -1};
};

}  // namespace tolvane
