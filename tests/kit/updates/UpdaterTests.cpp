// The update controller around a framework the test plays: what it asks of
// the framework, what it makes of the framework's calls, and when a
// downloaded update installs by itself. Minutes pass on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/Analytics.h"
#include "foundation/Branding.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "support/LoggedErrors.h"
#include "support/PlayedUpdateFramework.h"
#include "support/LoopbackWebServer.h"
#include "support/TestSupport.h"
#include "updates/Updater.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using State = HeadlessEvent::UpdateState;
using Stage = UpdateFramework::Stage;

namespace {

// Puts a controller between a played framework, a manual clock and settings held in memory. A test
// calls the framework's delegates or moves the clock, then compares what was recorded: the hooks
// in calls, the log in logged, and the features as the loopback server received them. The
// controller doesn't exist until make(), so a test can first set what it should find at its start.
struct UpdaterFixture : ::testing::Test {
    TempDir dir;
    LoopbackWebServer server;
    // Analytics has its own settings store, so nothing it keeps there shows up among the
    // controller's settings, and its wall clock stands still at the epoch.
    std::shared_ptr<Analytics> analytics = Analytics::create(
        UserDefaults::inMemory(), dir / "pending.json", URLLoading::load, [] { return Clock::WallTime{}; });
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<PlayedUpdateFramework> framework = std::make_shared<PlayedUpdateFramework>();
    LoggedInfo logged;

    // What goes on in the app, and when this computer last had input (none:
    // its idle time can't be read).
    AutomaticInstall::Activity activity;
    // Tells a minute's check that stopped before looking at the activity from one that looked and
    // found a reason to wait.
    int activityReads = 0;
    // An hour without input is well past the ten minutes needed, so unless a test says otherwise a
    // ready update installs at the first minute.
    std::optional<Clock::WallTime> lastInput = clock->now() - 1h;
    // Worked out from the manual clock at each call, so every minute that minutes() passes adds 60
    // s to the idle time.
    std::function<std::optional<double>()> macIdle = [this]() -> std::optional<double> {
        if (!lastInput) return std::nullopt;
        return std::chrono::duration<double>(clock->now() - *lastInput).count();
    };

    // The owner's hooks and the framework's install action, in the order called.
    std::vector<std::string> calls;
    std::shared_ptr<Updater> updater;

    void SetUp() override {
        MainQueue::resetForTesting();
        analytics->start({server.url("/api/analytics/events"), "production", "1", "1", "12.0", "x86_64"},
                         false);
    }
    void TearDown() override {
        // The controller goes while the members its hooks reach through this are still alive, and
        // before the main queue is reset.
        updater.reset();
        MainQueue::resetForTesting();
    }

    // The hooks are set before the queue is drained, so what create() queued runs with them in
    // place and is done when the test goes on. A second call in the same test replaces the earlier
    // controller.
    void make() {
        updater = Updater::create(analytics, {framework, defaults, clock, [this] { return macIdle(); }});
        updater->activity = [this] {
            ++activityReads;
            return activity;
        };
        updater->onUpdateFound = [this](const std::string& version, State state) {
            calls.push_back("found " + version + " " + std::string(rawValue(state)));
        };
        updater->willInstall = [this](const std::string& version) {
            calls.push_back("willInstall " + version);
        };
        updater->showInstallPrompt = [this](const std::string& version) {
            calls.push_back("prompt " + version);
        };
        updater->openURL = [this](const std::string& url) { calls.push_back("open " + url); };
        MainQueue::drain();
    }

    // The framework's news that the downloaded update installs on quit.
    void ready(const std::string& version) {
        // An ASSERT in a helper ends the helper and not the test, which goes on with the failure
        // recorded.
        ASSERT_TRUE(
            framework->delegates.willInstallOnQuit(version, [this] { calls.push_back("installNow"); }));
        // Takes out the note of the find and empties the log, so a test compares only what happens
        // after the update became ready. A test about the news itself calls the delegate directly.
        calls.erase(std::remove(calls.begin(), calls.end(), "found " + version + " downloaded"), calls.end());
        logged.clear();
    }

    // One minute on the clock: the install timer wakes, queues its check
    // before it sleeps again, and the check runs here.
    void minutes(int count) {
        for (int i = 0; i < count; ++i) {
            // The timer must be asleep before the clock moves, or the minute could pass without
            // waking it. This needs a ready update: without one no timer sleeps and the wait
            // fails.
            ASSERT_TRUE(clock->waitForSleepers(1));
            clock->advance(60s);
            ASSERT_TRUE(clock->waitForSleepers(1));
            MainQueue::drain();
        }
    }

    // Keeps the lines that start with "update: "; rfind with position 0 looks at the start alone.
    std::vector<std::string> updateLines() const {
        std::vector<std::string> lines;
        for (const auto& line : logged.lines())
            if (line.rfind("update: ", 0) == 0) lines.push_back(line);
        return lines;
    }

    // How often each feature was reported, as the web service received them.
    std::map<std::string, int> features() {
        // Flushed first so that events still pending reach the server. Counts are summed over all
        // requests since the test began, so two idle installs give 2 even when they came in
        // separate batches.
        analytics->flush();
        std::map<std::string, int> counts;
        for (const auto& request : server.requests()) {
            const auto batch = nlohmann::json::parse(request.body);
            for (const auto& event : batch["events"])
                if (event["name"] == "feature_used")
                    counts[event["properties"]["feature"].get<std::string>()] += event["count"].get<int>();
        }
        return counts;
    }
};

const std::string downloadedLine =
    "update: 2.1 is downloaded; it installs once Tolvane and this computer are idle, or on quit";
// The words in brackets tell an idle install from one the user asked for, which logs "(asked
// for)".
const std::string idleInstallLine = "update: installing 2.1 (Tolvane and this computer were idle)";

}  // namespace

TEST_F(UpdaterFixture, StartsTheFrameworkOnceAndChecksOnComingToTheFrontWhenTheLastCheckIsOld) {
    make();
    EXPECT_EQ(framework->starts, 1);
    EXPECT_EQ(framework->backgroundChecks, 1);  // automatic checks are on

    struct Case {
        const char* what;
        std::optional<Clock::WallTime> lastCheck;
        bool session;
        bool automaticChecks;
        bool checks;
    };
    // The last two rows have a check 24 hours old, which is due by age, so what stops them is the
    // run under way or the setting.
    const Case cases[] = {
        {"never checked", std::nullopt, false, true, true},
        {"12 hours ago", clock->now() - 12h, false, true, true},
        {"an hour ago", clock->now() - 1h, false, true, false},
        {"a run under way", clock->now() - 24h, true, true, false},
        {"automatic checks off", clock->now() - 24h, false, false, false},
    };
    for (const auto& c : cases) {
        framework->last = c.lastCheck;
        framework->session = c.session;
        framework->checks = c.automaticChecks;
        // The framework's count runs on from row to row and already holds the check made at the
        // start, so each row compares the difference.
        const int before = framework->backgroundChecks;
        NotificationCenter::defaultCenter().post(std::string(Updater::becameActiveNotification));
        MainQueue::drain();
        EXPECT_EQ(framework->backgroundChecks - before, c.checks ? 1 : 0) << c.what;
    }
    EXPECT_EQ(framework->starts, 1);

    // Once the controller is gone, coming to the front asks nothing.
    framework->last.reset();
    framework->checks = true;
    framework->session = false;
    const int before = framework->backgroundChecks;
    // The framework is now as in the "never checked" row, which did bring a check, so an unchanged
    // count shows that the controller no longer listens.
    updater.reset();
    NotificationCenter::defaultCenter().post(std::string(Updater::becameActiveNotification));
    MainQueue::drain();
    EXPECT_EQ(framework->backgroundChecks, before);
}

TEST_F(UpdaterFixture, AStartWithAutomaticChecksOffAsksForNoCheck) {
    // Set before make(), since the first check is asked for while the controller starts.
    framework->checks = false;
    make();
    EXPECT_EQ(framework->starts, 1);
    EXPECT_EQ(framework->backgroundChecks, 0);
}

TEST_F(UpdaterFixture, TheCheckCommandIsEnabledWhenACheckCanStartOrAnUpdateIsReady) {
    make();
    std::vector<bool> seen;
    // The list is declared before the connection, so it outlives the callback that writes to it.
    auto watch = updater->canCheckForUpdates().changed().connect([&](const bool& on) { seen.push_back(on); });
    EXPECT_FALSE(updater->canCheckForUpdates().get());
    EXPECT_FALSE(updater->checkCommandEnabled());

    framework->setCanCheck(true);
    EXPECT_FALSE(updater->canCheckForUpdates().get());  // copied on the main loop
    MainQueue::drain();
    EXPECT_TRUE(updater->canCheckForUpdates().get());
    EXPECT_TRUE(updater->checkCommandEnabled());
    framework->setCanCheck(false);
    MainQueue::drain();
    EXPECT_FALSE(updater->checkCommandEnabled());
    // One entry for each change; the false it started with is not announced.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));

    // A ready update keeps it enabled, and it opens the install prompt
    // rather than a check.
    ready("2.1");
    // The framework's flag is false at this point, so the ready update alone enables the command.
    EXPECT_TRUE(updater->checkCommandEnabled());
    updater->checkForUpdates();
    EXPECT_EQ(framework->userChecks, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"prompt 2.1"}));
    // The command is reported as used even though it opened the prompt and no check ran.
    EXPECT_EQ(features(), (std::map<std::string, int>{{"check_for_updates", 1}}));
}

TEST_F(UpdaterFixture, TheCanCheckFlagStartsAsTheFrameworkHasIt) {
    // Set before the controller exists, so there is no change to hear of: the value has to be read
    // at the start.
    framework->setCanCheck(true);
    make();
    EXPECT_TRUE(updater->canCheckForUpdates().get());
    updater->checkForUpdates();
    EXPECT_EQ(framework->userChecks, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(features(), (std::map<std::string, int>{{"check_for_updates", 1}}));
}

TEST_F(UpdaterFixture, AnUpdateFoundInTheBackgroundIsOfferedAndOneTheUserAskedForIsNot) {
    make();
    std::vector<UpdateReminder> seen;
    auto watch = updater->reminder().changed().connect([&](const UpdateReminder& r) { seen.push_back(r); });

    // The last argument says whether the user asked for the check; false means that the framework
    // found the update on its own schedule.
    framework->delegates.willShowUpdate("2.1", Stage::notDownloaded, false);
    EXPECT_EQ(updater->reminder().get().available, (AvailableUpdate{"2.1", false, true}));
    // Changed behind the controller's back. The state given to the owner follows it at once and
    // becomes automatic_off, while the last flag of the reminder stays true.
    framework->downloads = false;
    framework->delegates.willShowUpdate("2.2", Stage::downloaded, false);
    EXPECT_EQ(updater->reminder().get().available, (AvailableUpdate{"2.2", true, true}));
    EXPECT_EQ(calls, (std::vector<std::string>{"found 2.1 needs_you", "found 2.2 automatic_off"}));

    // The user's own check shows the update in the framework's window: the
    // toolbar's reminder clears and the owner hears nothing.
    calls.clear();
    framework->delegates.willShowUpdate("2.2", Stage::notDownloaded, true);
    EXPECT_FALSE(updater->reminder().get().available);
    framework->delegates.willShowUpdate("2.2", Stage::downloaded, true);
    EXPECT_FALSE(updater->reminder().get().available);
    EXPECT_TRUE(calls.empty());
    // The three are the offers of 2.1 and 2.2 and the first clearing.
    EXPECT_EQ(seen.size(), 3u);  // the second clearing changed nothing

    // Turning to the update, or the run's end, clears the reminder.
    framework->delegates.willShowUpdate("2.2", Stage::notDownloaded, false);
    // The update is offered again before each of the two calls, so that each has a reminder to
    // clear.
    framework->delegates.userTurnedToUpdate();
    EXPECT_FALSE(updater->reminder().get().available);
    framework->delegates.willShowUpdate("2.2", Stage::notDownloaded, false);
    framework->delegates.updateRunWillFinish();
    EXPECT_FALSE(updater->reminder().get().available);
}

TEST_F(UpdaterFixture, AReadyUpdateIsRemindedOfAndReportedAndReplacesAnEarlierTimer) {
    make();
    std::vector<std::optional<std::string>> versions;
    auto watch = updater->readyVersion().changed().connect(
        [&](const std::optional<std::string>& v) { versions.push_back(v); });
    // Called directly and not through ready(), which would drop the log line and the found note
    // compared below. True tells the framework that the controller takes on the install.
    EXPECT_TRUE(framework->delegates.willInstallOnQuit("2.1", [this] { calls.push_back("installNow"); }));
    EXPECT_EQ(updateLines(), (std::vector<std::string>{downloadedLine}));
    EXPECT_EQ(updater->readyVersion().get(), "2.1");
    EXPECT_EQ(updater->reminder().get().available, (AvailableUpdate{"2.1", true, true}));
    EXPECT_EQ(calls, (std::vector<std::string>{"found 2.1 downloaded"}));
    EXPECT_TRUE(clock->waitForSleepers(1));

    // A later update puts its own timer in place of the first.
    EXPECT_TRUE(framework->delegates.willInstallOnQuit("2.2", [this] { calls.push_back("installNow 2.2"); }));
    EXPECT_EQ(versions, (std::vector<std::optional<std::string>>{"2.1", "2.2"}));
    // The first timer ends on its own time, so its leaving is waited for; minutes() could
    // otherwise take the old sleeper for the new one.
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 1; }));
    calls.clear();
    minutes(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"willInstall 2.2", "installNow 2.2"}));
    // One read for one minute: a first timer still running would have made a second check.
    EXPECT_EQ(activityReads, 1);
}

TEST_F(UpdaterFixture, ARecentToolCallAndRecentInputHoldTheInstallUntilBothAreTenMinutesOld) {
    make();
    // Both ages grow by a minute with each check. The call goes from 7 minutes to 10 at the third
    // check and the input from 5 to 10 at the fifth, so the reason changes once before the
    // install.
    activity.lastToolCall = clock->now() - 7min;
    lastInput = clock->now() - 5min;
    ready("2.1");

    minutes(2);  // the call 8 and 9 minutes ago
    // Two checks found the same reason, and it was logged once.
    EXPECT_EQ(updateLines(),
              (std::vector<std::string>{
                  "update: 2.1 waits to install: an agent used Tolvane in the last 10 minutes"}));
    minutes(2);  // the call 10 minutes ago; input 8 and 9 minutes ago
    EXPECT_TRUE(calls.empty());
    minutes(1);  // input 10 minutes ago
    EXPECT_EQ(updateLines(), (std::vector<std::string>{
                                 "update: 2.1 waits to install: an agent used Tolvane in the last 10 minutes",
                                 "update: 2.1 waits to install: someone used this computer in the last 10 minutes",
                                 idleInstallLine,
                             }));
    EXPECT_EQ(calls, (std::vector<std::string>{"willInstall 2.1", "installNow"}));
    EXPECT_EQ(features(), (std::map<std::string, int>{{"install_update_automatically", 1}}));
}

TEST_F(UpdaterFixture, AReasonIsLoggedWhenItChangesAndOnceHoweverLongItLasts) {
    make();
    ready("2.1");
    activity.mirrorOnScreen = true;
    minutes(5);
    // The mirror stays on screen, but a running tool call comes earlier in the order and takes its
    // place as the reason. When the call ends the mirror is named again, so ten held minutes give
    // three lines.
    activity.toolsRunning = 1;
    minutes(3);
    activity.toolsRunning = 0;
    minutes(2);
    activity.mirrorOnScreen = false;
    minutes(1);
    EXPECT_EQ(updateLines(), (std::vector<std::string>{
                                 "update: 2.1 waits to install: a mirror is on screen",
                                 "update: 2.1 waits to install: a tool call is running",
                                 "update: 2.1 waits to install: a mirror is on screen",
                                 idleInstallLine,
                             }));
    EXPECT_EQ(calls, (std::vector<std::string>{"willInstall 2.1", "installNow"}));
}

TEST_F(UpdaterFixture, AnIdleTimeThatCantBeReadHoldsNothingBack) {
    struct Case {
        const char* what;
        std::function<std::optional<double>()> idle;
        bool installs;
    };
    // The login manager can't be asked over a bus that isn't there.
    const std::string noBus = "unix:path=" + (dir / "no-bus").string();
    // The first row makes a real attempt to reach the bus and gets no value, which doesn't hold
    // the install. The second gives a known 60 s, short of the 600 needed, and does.
    const Case cases[] = {
        {"no bus to ask", [noBus] { return MacIdle::seconds(noBus); }, true},
        {"input a minute ago", [] { return std::optional<double>(60.0); }, false},
    };
    for (const auto& c : cases) {
        macIdle = c.idle;
        calls.clear();
        // Each row has a new controller, so an attempt or a logged reason from the row before
        // doesn't carry over.
        make();
        ready("2.1");
        minutes(1);
        EXPECT_EQ(calls, c.installs ? (std::vector<std::string>{"willInstall 2.1", "installNow"})
                                    : std::vector<std::string>{})
            << c.what;
    }
}

TEST_F(UpdaterFixture, WithAutomaticDownloadsTurnedOffTheMinuteChecksDoNothing) {
    make();
    ready("2.1");
    updater->setDownloadsAutomatically(false);
    EXPECT_FALSE(framework->downloads);
    EXPECT_FALSE(updater->installsWhenIdle().get());
    // Longer than both ten-minute limits, so neither recent use nor a pause after an attempt can
    // explain that nothing installs.
    minutes(15);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(updateLines().empty());
    // The check ends at the setting, before it asks what goes on in the app, so no reason is
    // logged either.
    EXPECT_EQ(activityReads, 0);
    EXPECT_TRUE(features().empty());
    EXPECT_EQ(updater->readyVersion().get(), "2.1");  // it installs on quit

    // The checks went on all the while.
    updater->setDownloadsAutomatically(true);
    EXPECT_TRUE(updater->installsWhenIdle().get());
    // The timer wasn't stopped, so the next minute installs without fresh news from the framework.
    minutes(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"willInstall 2.1", "installNow"}));
}

TEST_F(UpdaterFixture, AfterAnAttemptTheNextTenMinutesTryNothing) {
    make();
    ready("2.1");
    minutes(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"willInstall 2.1", "installNow"}));
    // The install didn't happen: the app is still here.
    calls.clear();
    // These are minutes 1 to 9 after the attempt, with nothing else in the way, so the pause alone
    // holds the install.
    minutes(9);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(features(), (std::map<std::string, int>{{"install_update_automatically", 1}}));
    // A reason to wait is still told meanwhile, and told again when it
    // comes back after a minute without one.
    activity.recordings = 1;
    // Ten minutes after the attempt the pause is over, and now the recording alone holds the
    // update.
    minutes(1);
    activity.recordings = 0;
    EXPECT_TRUE(calls.empty());
    minutes(1);  // 11 minutes after the attempt
    EXPECT_EQ(calls, (std::vector<std::string>{"willInstall 2.1", "installNow"}));
    calls.clear();
    activity.recordings = 1;
    // One minute after the second attempt: the pause already rules out an install, yet the reason
    // is still worked out and logged.
    minutes(1);
    EXPECT_TRUE(calls.empty());
    // The recording appears twice because the check between the two found no reason and installed;
    // an unbroken one would be logged once.
    EXPECT_EQ(updateLines(), (std::vector<std::string>{
                                 idleInstallLine,
                                 "update: 2.1 waits to install: a recording is under way",
                                 idleInstallLine,
                                 "update: 2.1 waits to install: a recording is under way",
                             }));
    EXPECT_EQ(features(), (std::map<std::string, int>{{"install_update_automatically", 2}}));
}

// The ten minutes count on the monotonic clock: a day's step of the wall
// clock either way, as setting it makes, brings no attempt sooner.
TEST_F(UpdaterFixture, AfterAnAttemptASetWallClockBringsTheNextNoSooner) {
    make();
    ready("2.1");
    minutes(1);
    // The minutes below are counted from this attempt, so without it the test can't go on.
    ASSERT_EQ(calls, (std::vector<std::string>{"willInstall 2.1", "installNow"}));
    // The second step is two days back, which leaves the wall clock a day behind where it began,
    // after having been a day ahead.
    for (const auto step : {24h, -48h}) {
        calls.clear();
        clock->stepWall(step);
        // Moved along with the wall clock, because the fixture works out the idle time from it.
        // Left alone, the step back would put the last input in the future, and a negative idle
        // time would hold the install in place of the pause under test.
        lastInput = clock->now() - 1h;  // the idle time is read off the monotonic clock
        minutes(4);
        EXPECT_TRUE(calls.empty()) << "after a step of " << step.count() << " h";
    }
    // The two rounds passed eight minutes, so this is the ninth and the pause still holds.
    minutes(1);
    EXPECT_TRUE(calls.empty());
    minutes(1);  // ten minutes after the attempt
    EXPECT_EQ(calls, (std::vector<std::string>{"willInstall 2.1", "installNow"}));
}

TEST_F(UpdaterFixture, TheInstallPromptsAnswers) {
    make();
    // With no version ready this calls neither the hook nor an install action.
    updater->installAndRelaunch();  // nothing ready
    EXPECT_TRUE(calls.empty());
    ready("2.1");

    updater->whatsNew();
    // Putting the prompt off forgets nothing: the version stays ready and can still be installed
    // below.
    updater->later();
    EXPECT_EQ(calls, (std::vector<std::string>{"open " + std::string(Branding::changelog)}));
    EXPECT_EQ(updater->readyVersion().get(), "2.1");

    calls.clear();
    updater->installAndRelaunch();
    // The owner hears of the install before the framework's action runs, so it can prepare while
    // the app is still up. The same order holds for an idle install.
    EXPECT_EQ(calls, (std::vector<std::string>{"willInstall 2.1", "installNow"}));
    EXPECT_EQ(updateLines(), (std::vector<std::string>{"update: installing 2.1 (asked for)"}));
    EXPECT_TRUE(features().empty());  // only idle installs are reported
}

TEST_F(UpdaterFixture, TheFrameworkIsToldWhatTheAppAllows) {
    make();
    struct Case {
        const char* what;
        std::optional<bool> beta;
        std::set<std::string> channels;
    };
    const Case cases[] = {
        {"absent", std::nullopt, {}},
        {"false", false, {}},
        {"true", true, {"beta"}},
    };
    // The rows share one settings store, so the absent row has to remove the key. The same
    // controller answers each row, which shows that the setting is read when the framework asks
    // and not once at the start.
    for (const auto& c : cases) {
        if (c.beta)
            defaults->set(Updater::betaUpdatesKey, *c.beta);
        else
            defaults->remove(Updater::betaUpdatesKey);
        EXPECT_EQ(framework->delegates.allowedChannels(), c.channels) << c.what;
    }
    EXPECT_TRUE(framework->delegates.supportsGentleReminders());
    EXPECT_FALSE(framework->delegates.showsScheduledUpdateItself());
}

TEST_F(UpdaterFixture, TheSettingsAreTheFrameworksAndInstallsWhenIdleFollowsDownloads) {
    framework->downloads = false;
    make();
    EXPECT_FALSE(updater->installsWhenIdle().get());
    // Turning automatic installing on: checks first, then downloads.
    framework->checks = false;
    updater->setChecksAutomatically(true);
    EXPECT_TRUE(framework->checks);
    // Automatic checks alone don't make updates install when idle; that follows the download
    // setting.
    EXPECT_FALSE(updater->installsWhenIdle().get());
    updater->setDownloadsAutomatically(true);
    EXPECT_TRUE(framework->downloads);
    EXPECT_TRUE(updater->installsWhenIdle().get());
    // A change the framework made itself shows at the next write.
    framework->downloads = false;
    // Writing one setting reads the other again too, so the change to downloads shows although the
    // checks were what was set.
    updater->setChecksAutomatically(false);
    EXPECT_FALSE(framework->checks);
    EXPECT_FALSE(updater->installsWhenIdle().get());
}

TEST_F(UpdaterFixture, TheFrameworksCallsAndTheTimerDoNothingOnceTheControllerIsGone) {
    make();
    ready("2.1");
    // The timer is known to be asleep before the controller goes, so the drop to zero sleepers
    // below is its end and not a late start.
    EXPECT_TRUE(clock->waitForSleepers(1));
    // A copy, so the calls the framework holds can still be made after the controller is gone.
    auto delegates = framework->delegates;
    updater.reset();
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
    // False tells the framework that nobody takes on this install, and the action passed along is
    // never called.
    EXPECT_FALSE(delegates.willInstallOnQuit("2.2", [this] { calls.push_back("installNow"); }));
    delegates.willShowUpdate("2.2", Stage::notDownloaded, false);
    delegates.updateRunWillFinish();
    // An hour is far more than the timer's minute, so a check left behind would have had its
    // chance to run.
    clock->advance(1h);
    MainQueue::drain();
    EXPECT_TRUE(calls.empty());
}

TEST_F(UpdaterFixture, ThisBuildsFrameworkNeverChecksAndKeepsTheDownloadSetting) {
    // Shares the settings store with the controller, so a choice made through one can be read
    // through the other. make() isn't used, as it would put in the played framework.
    auto none = UpdateFramework::none(defaults);
    updater = Updater::create(analytics, {none, defaults, clock, [this] { return macIdle(); }});
    MainQueue::drain();
    EXPECT_FALSE(updater->canCheckForUpdates().get());
    EXPECT_FALSE(updater->checkCommandEnabled());
    EXPECT_FALSE(none->automaticallyChecks());
    updater->setChecksAutomatically(true);
    EXPECT_FALSE(none->automaticallyChecks());

    // Downloads are on until the user turns them off, in the setting the
    // app model reads too.
    EXPECT_TRUE(updater->installsWhenIdle().get());
    // Nothing is stored yet, and still the value reads as true: it comes from a default, and a
    // stored false below overrides it.
    EXPECT_FALSE(defaults->contains(UpdateFramework::automaticDownloadsKey));
    EXPECT_EQ(defaults->boolean(UpdateFramework::automaticDownloadsKey), true);
    updater->setDownloadsAutomatically(false);
    EXPECT_FALSE(updater->installsWhenIdle().get());
    EXPECT_EQ(defaults->boolean(UpdateFramework::automaticDownloadsKey), false);
    // A second framework over the same store starts with downloads off, so the choice lives in the
    // settings and not in the first object.
    EXPECT_FALSE(UpdateFramework::none(defaults)->automaticallyDownloads());

    updater->checkForUpdates();
    NotificationCenter::defaultCenter().post(std::string(Updater::becameActiveNotification));
    MainQueue::drain();
    EXPECT_FALSE(updater->readyVersion().get());
    EXPECT_FALSE(updater->reminder().get().available);
    // The install timer starts with a ready update, and none ever comes here.
    EXPECT_EQ(clock->sleepers(), 0);
}
