#pragma once
// What the app's update controller needs of a software-update framework:
// the framework finds, downloads and installs new versions and shows its
// own windows; the controller only starts it, asks it to check, reads and
// writes its two settings and answers its calls. Nothing of the framework's
// feed, downloads or installing shows here.
//
// This build has no feed to check, so its framework (none()) never checks
// and never finds anything; another framework plugs in behind the same
// interface.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "foundation/Signal.h"

namespace tolvane {

class UserDefaults;

class UpdateFramework {
  public:
    using Date = std::chrono::system_clock::time_point;

    // How far an update shown to the user has come.
    enum class Stage {
        notDownloaded,
        downloaded,  // or further along
    };

    // The calls the framework makes to the app, on the main thread; each
    // answers at once. Handed over before start() and kept by the framework.
    struct Delegates {
        // As the updater's delegate: the channels besides the default one
        // that updates may come from.
        std::function<std::set<std::string>()> allowedChannels;
        // A downloaded update will install when the app quits: its display
        // version and the action that installs it at once and opens the app
        // again. True when the app takes the update over.
        std::function<bool(const std::string& version, std::function<void()> installNow)> willInstallOnQuit;

        // As the delegate of the framework's own windows: whether gentle
        // reminders of updates found in the background are supported, and
        // whether the framework shows such an update itself.
        std::function<bool()> supportsGentleReminders;
        std::function<bool()> showsScheduledUpdateItself;
        // An update is about to be shown: its display version, how far it
        // has come, and whether the user started the check.
        std::function<void(const std::string& version, Stage stage, bool userInitiated)> willShowUpdate;
        // The user has turned to the update shown.
        std::function<void()> userTurnedToUpdate;
        // The update run will finish.
        std::function<void()> updateRunWillFinish;
    };

    virtual ~UpdateFramework() = default;

    // Set once, before start().
    virtual void setDelegates(Delegates delegates) = 0;
    virtual void start() = 0;
    virtual void checkInBackground() = 0;
    // A check the user asked for, shown in the framework's own windows.
    virtual void checkStartedByUser() = 0;

    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool on) = 0;
    virtual bool automaticallyDownloads() const = 0;
    virtual void setAutomaticallyDownloads(bool on) = 0;
    // Whether an update run (a check, a download, an install) is under way.
    virtual bool sessionInProgress() const = 0;
    virtual std::optional<Date> lastCheck() const = 0;
    // Whether a check can start now; the observer hears the current value
    // at once and then every change.
    virtual bool canCheck() const = 0;
    [[nodiscard]] virtual Connection observeCanCheck(std::function<void(bool)> observer) = 0;

    // The user-defaults key of the automatic-download setting: the same one
    // the app model reads for whether updates install by themselves.
    static constexpr const char* automaticDownloadsKey = "SUAutomaticallyUpdate";

    // The framework of this build: it can never check, has automatic checks
    // off, never finds an update, and keeps its automatic-download setting
    // in `defaults` (on unless the user turned it off).
    static std::shared_ptr<UpdateFramework> none(std::shared_ptr<UserDefaults> defaults);
};

}  // namespace tolvane
