#include "updates/Updater.h"

#include <set>

#include "analytics/Analytics.h"
#include "analytics/AnalyticsEvent.h"
#include "foundation/Branding.h"
#include "foundation/MainQueue.h"
#include "foundation/MainQueueTimer.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"

namespace tolvane {

namespace {

// After an idle install was tried, the next try waits this long, so an
// install that didn't happen isn't asked for again every minute.
constexpr std::chrono::seconds attemptInterval{600};

}  // namespace


std::shared_ptr<Updater> Updater::create(std::shared_ptr<Analytics> analytics, Services services) {
    std::shared_ptr<Updater> updater(new Updater(std::move(analytics), std::move(services)));
    updater->setUp();
    return updater;
}

Updater::Updater(std::shared_ptr<Analytics> analytics, Services services)
    : defaults_(services.defaults ? std::move(services.defaults) : UserDefaults::standard()),
      clock_(services.clock ? std::move(services.clock) : Clock::shared()),
      macIdle_(services.macIdle ? std::move(services.macIdle) : [] { return MacIdle::seconds(); }),
      analytics_(std::move(analytics)) {
    controller_ = services.framework ? std::move(services.framework) : UpdateFramework::none(defaults_);
}

Updater::~Updater() = default;

void Updater::setUp() {
    std::weak_ptr<Updater> weak = weak_from_this();

    UpdateFramework::Delegates delegates;
    delegates.allowedChannels = [defaults = defaults_] {
        if (defaults->boolean(betaUpdatesKey).value_or(false)) return std::set<std::string>{"beta"};
        return std::set<std::string>{};
    };
    delegates.willInstallOnQuit = [weak](const std::string& version, std::function<void()> installNow) {
        auto self = weak.lock();
        if (!self) return false;
        self->readyToInstall(version, std::move(installNow));
        return true;
    };
    delegates.supportsGentleReminders = [] { return true; };
    // The toolbar's reminder shows it instead.
    delegates.showsScheduledUpdateItself = [] { return false; };
    delegates.willShowUpdate = [weak](const std::string& version, UpdateFramework::Stage stage,
                                      bool userInitiated) {
        if (auto self = weak.lock())
            self->found(AvailableUpdate{version, stage != UpdateFramework::Stage::notDownloaded, true},
                        userInitiated);
    };
    delegates.userTurnedToUpdate = [weak] {
        if (auto self = weak.lock()) self->dismissed();
    };
    delegates.updateRunWillFinish = [weak] {
        if (auto self = weak.lock()) self->dismissed();
    };
    controller_->setDelegates(std::move(delegates));

    observation_ = controller_->observeCanCheck([weak](bool canCheck) {
        MainQueue::post([weak, canCheck] {
            if (auto self = weak.lock()) self->canCheckForUpdates_.value_.set(canCheck);
        });
    });

    auto becameActive = [weak](const Notification&) {
        MainQueue::post([weak] {
            if (auto self = weak.lock()) self->activationCheck();
        });
    };
    activation_ = NotificationCenter::defaultCenter().addObserver(std::string(becameActiveNotification),
                                                                  std::move(becameActive));

    installsWhenIdle_.value_.set(controller_->automaticallyDownloads());
    start();
}

void Updater::start() {
    if (started_) return;
    started_ = true;
    controller_->start();
    if (controller_->automaticallyChecks()) controller_->checkInBackground();
}

void Updater::activationCheck() {
    if (!started_) return;
    if (UpdateReminder::checksOnActivation(controller_->automaticallyChecks(),
                                           controller_->sessionInProgress(), controller_->lastCheck(),
                                           clock_->now()))
        controller_->checkInBackground();
}

void Updater::checkForUpdates() {
    analytics_->track(AnalyticsEvent::featureUsed(AnalyticsFeature::checkForUpdates));
    if (const auto& version = readyVersion_.get()) {
        if (showInstallPrompt) showInstallPrompt(*version);
        return;
    }
    controller_->checkStartedByUser();
}

bool Updater::checkCommandEnabled() const {
    return canCheckForUpdates_.get() || readyVersion_.get().has_value();
}

void Updater::setChecksAutomatically(bool on) {
    controller_->setAutomaticallyChecks(on);
    installsWhenIdle_.value_.set(controller_->automaticallyDownloads());
}

void Updater::setDownloadsAutomatically(bool on) {
    controller_->setAutomaticallyDownloads(on);
    installsWhenIdle_.value_.set(controller_->automaticallyDownloads());
}

void Updater::installAndRelaunch() {
    const auto version = readyVersion_.get();
    if (!installNow_ || !version) return;
    install(*version, "asked for");
}

void Updater::whatsNew() {
    if (openURL) openURL(std::string(Branding::changelog));
}

void Updater::found(const AvailableUpdate& update, bool userInitiated) {
    auto reminder = reminder_.get();
    reminder.found(update, userInitiated);
    reminder_.value_.set(std::move(reminder));
    // The framework's own window shows what the user asked for.
    if (userInitiated || !onUpdateFound) return;
    onUpdateFound(update.version, controller_->automaticallyDownloads()
                                      ? HeadlessEvent::UpdateState::needsYou
                                      : HeadlessEvent::UpdateState::automaticOff);
}

void Updater::dismissed() {
    // Dismissed, the reminder holds no update (a new value rather than the
    // old one changed: g++ 12 at -O2 takes the copied optional for unset).
    reminder_.value_.set(UpdateReminder{});
}

void Updater::readyToInstall(const std::string& version, std::function<void()> action) {
    Log::info("update: " + version +
              " is downloaded; it installs once Tolvane and this computer are idle, or on quit");
    readyVersion_.value_.set(version);
    installNow_ = std::move(action);
    reminder_.value_.set(UpdateReminder{AvailableUpdate{version, true, true}});
    if (onUpdateFound) onUpdateFound(version, HeadlessEvent::UpdateState::downloaded);
    installTimer_.reset();
    std::weak_ptr<Updater> weak = weak_from_this();
    installTimer_ = std::make_unique<MainQueueTimer>(
        clock_, AutomaticInstall::recheckInterval, std::weak_ptr<int>{},
        [weak] {
            if (auto self = weak.lock()) self->idleInstallCheck();
        },
        "tolvane.update-timer");
}

void Updater::idleInstallCheck() {
    const auto version = readyVersion_.get();
    // With automatic downloads off the update waits for the quit.
    if (!version || !controller_->automaticallyDownloads()) return;
    auto current = activity ? activity() : AutomaticInstall::Activity{};
    current.macIdle = macIdle_();
    const auto date = clock_->now();
    if (const auto reason = AutomaticInstall::wait(current, date)) {
        if (lastWait_ != reason)
            Log::info("update: " + *version + " waits to install: " + std::string(rawValue(*reason)));
        lastWait_ = reason;
        return;
    }
    lastWait_.reset();
    // The time between attempts counts on the monotonic clock: setting the
    // wall clock neither hurries nor holds the next one.
    const auto attemptAt = clock_->monotonic();
    if (lastAttempt_ && attemptAt - *lastAttempt_ < attemptInterval) return;
    lastAttempt_ = attemptAt;
    analytics_->track(AnalyticsEvent::featureUsed(AnalyticsFeature::installUpdateAutomatically));
    if (installNow_) install(*version, "Tolvane and this computer were idle");
}

void Updater::install(const std::string& version, std::string_view why) {
    Log::info("update: installing " + version + " (" + std::string(why) + ")");
    if (willInstall) willInstall(version);
    installNow_();
}

}  // namespace tolvane
