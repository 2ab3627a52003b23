#pragma once
// The app's controller around its software-update framework, one per
// process. The framework finds, downloads and installs new versions; the
// controller starts it and asks for a check when the app comes to the front
// and the last check is old, keeps the framework's state observable for the
// views, installs a downloaded update by itself only once the app and the
// computer are idle (looking once a minute; otherwise the framework installs
// it when the app quits), offers the install prompt when the user asks for a
// downloaded update, and tells its owner of found and installing updates.
//
// Everything runs on the main thread: calls, the framework's calls, the
// observers and the hooks. Every closure handed to the framework, the
// timer, the notification centre or the main queue holds the controller
// weakly.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/Clock.h"
#include "foundation/Signal.h"
#include "headless/HeadlessEvent.h"
#include "updates/UpdateFramework.h"
#include "updates/UpdateTiming.h"

namespace tolvane {

class Analytics;
class UserDefaults;
class MainQueueTimer;

class Updater : public std::enable_shared_from_this<Updater> {
  public:
    // One observed value of the controller: views read and watch it; only
    // the controller assigns it.
    template <class T>
    class Property {
      public:
        explicit Property(T initial = T{}) : value_(std::move(initial)) {}
        const T& get() const { return value_.get(); }
        operator const T&() const { return value_.get(); }
        // Watching changes nothing of the value.
        Signal<T>& changed() const { return const_cast<Observable<T>&>(value_).changed; }

      private:
        friend class Updater;
        Observable<T> value_;
    };

    struct Services {
        // None: the framework of this build (UpdateFramework::none), not
        // started yet.
        std::shared_ptr<UpdateFramework> framework;
        // None: the standard user defaults.
        std::shared_ptr<UserDefaults> defaults;
        // None: the process clock.
        std::shared_ptr<Clock> clock;
        // Seconds since the last keyboard or pointer input, none when they
        // can't be read. None: MacIdle::seconds.
        std::function<std::optional<double>()> macIdle;
    };

    // Posted on the default notification centre when the app comes to the
    // front.
    static constexpr std::string_view becameActiveNotification = "TolvaneAppBecameActive";
    // Whether updates may come from the beta channel (false when absent);
    // nothing in the app writes it.
    static constexpr const char* betaUpdatesKey = "betaUpdates";

    // Sets the framework up and starts it; on the main thread.
    static std::shared_ptr<Updater> create(std::shared_ptr<Analytics> analytics, Services services = {});
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The user's request to check ("Check for Updates…", the About window,
    // the toolbar's "Install Update"): with an update ready, the install
    // prompt; else a check in the framework's own windows.
    void checkForUpdates();
    // Whether "Check for Updates…" is enabled: a check can start, or an
    // update is ready (the command then opens the install prompt).
    bool checkCommandEnabled() const;
    // Write the framework's setting, then take its automatic-download
    // setting into installsWhenIdle. Turning automatic installing on sets
    // automatic checks on first (when off), then automatic downloads.
    void setChecksAutomatically(bool on);
    void setDownloadsAutomatically(bool on);
    // The update framework the controller wraps, from its creation on: its
    // automatic-check and automatic-download settings and its last check.
    const std::shared_ptr<UpdateFramework>& controller() const { return controller_; }

    // The install prompt's answers.
    // "Install and Relaunch": installs the ready update now and opens the
    // app again.
    void installAndRelaunch();
    // "What's New": opens the release notes; the update stays ready.
    // Whatever openURL throws reaches the caller.
    void whatsNew();
    // "Later": the update stays ready.
    void later() {}

    // Whether a check can start now.
    Property<bool>& canCheckForUpdates() { return canCheckForUpdates_; }
    const Property<bool>& canCheckForUpdates() const { return canCheckForUpdates_; }
    // The update the toolbar reminds of.
    Property<UpdateReminder>& reminder() { return reminder_; }
    const Property<UpdateReminder>& reminder() const { return reminder_; }
    // The version of the downloaded update that is ready to install; once
    // set it stays set.
    Property<std::optional<std::string>>& readyVersion() { return readyVersion_; }
    const Property<std::optional<std::string>>& readyVersion() const { return readyVersion_; }
    // Whether updates download, and so install, by themselves.
    Property<bool>& installsWhenIdle() { return installsWhenIdle_; }
    const Property<bool>& installsWhenIdle() const { return installsWhenIdle_; }

    // The owner's hooks.
    // What goes on right now (the app model's activity); none: nothing.
    std::function<AutomaticInstall::Activity()> activity;
    // An update found by a check the user didn't start, or ready to install
    // (set by the headless mode).
    std::function<void(const std::string& version, HeadlessEvent::UpdateState state)> onUpdateFound;
    // Right before an install starts (set by the headless mode).
    std::function<void(const std::string& version)> willInstall;
    // Shows the install prompt for the ready version (set by the windowed
    // app); its buttons call installAndRelaunch, whatsNew and later.
    std::function<void(const std::string& version)> showInstallPrompt;
    // Opens an address with the desktop's browser (the app model's openURL).
    std::function<void(const std::string& url)> openURL;

  private:

    Updater(std::shared_ptr<Analytics> analytics, Services services);
    void setUp();
    void start();
    void activationCheck();
    void found(const AvailableUpdate& update, bool userInitiated);
    void dismissed();
    void readyToInstall(const std::string& version, std::function<void()> action);
    void idleInstallCheck();
    void install(const std::string& version, std::string_view why);

    std::shared_ptr<UpdateFramework> controller_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<Clock> clock_;
    std::function<std::optional<double>()> macIdle_;
    Connection observation_;
    Connection activation_;
    std::shared_ptr<Analytics> analytics_;
    bool started_ = false;
    Property<bool> canCheckForUpdates_{false};
    Property<UpdateReminder> reminder_;
    Property<std::optional<std::string>> readyVersion_;
    std::function<void()> installNow_;
    std::unique_ptr<MainQueueTimer> installTimer_;
    std::optional<AutomaticInstall::Wait> lastWait_;
    std::optional<Clock::Instant> lastAttempt_;  // monotonic
    Property<bool> installsWhenIdle_{false};
};

}  // namespace tolvane
