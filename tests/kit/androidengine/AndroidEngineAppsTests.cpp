// The Android engine's app actions: the package check, the launch
// arguments it takes, the written-out adb failure, the screen watch on a
// manual clock; with a scripted adb the device's error answers; end to end
// through Debian's adb server on the virtual phone, judged by its activity
// manager, package list, log and per-app languages.
#include <gtest/gtest.h>

#include <atomic>

#include "AndroidEngineOnPhone.h"
#include "AndroidEngineThroughAdb.h"
#include "GrayBuffers.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "androidengine/AndroidEngine.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "mirror/SampleBufferSurface.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::AndroidEngineOnPhone;
using tolvane::testing::AndroidEngineOnTestApp;
using tolvane::testing::ScriptedAndroidEngine;
using tolvane::testing::testAppPackage;
using tolvane::testing::callsMatching;
using tolvane::testing::ManualClockRunner;
using tolvane::testing::plainFailure;
using tolvane::testing::refusalMessage;
using tolvane::testing::scriptedADB;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::TempDir;

namespace {

// Checks the engine's app actions on three levels: pure functions for package names, launch
// arguments and error text; an engine whose adb is a shell script; and an engine connected to the
// virtual phone. The scripted tests choose their answers by matching the command line and then
// count the recorded calls, so they prove both what was sent and what wasn't. The screen watch is
// timed on a manual clock, with frames put into the engine's video by hand through picture(). The
// engine made here has no other parts than its adb, which is enough for those watch tests.
std::shared_ptr<AndroidEngine> idleEngine(const TempDir& folder) {
    return AndroidEngine::make(DeviceRecord("R5CT1", "Work Phone"),
                              AndroidEngine::Parts{nullptr, nullptr, nullptr, scriptedADB(folder, "")});
}

std::shared_ptr<const PixelBuffer> picture() {
    return tolvane::testing::grayBuffer(16, 16, 0x80);
}

}  // namespace

TEST(AndroidEngineApps, PackageNames) {
    // At least two parts joined by dots, each beginning with a letter; capitals, digits and
    // underscores may follow.
    for (const char* good : {"com.example.app", "a.b", "A_1.b_2"})
        EXPECT_NO_THROW(AndroidEngine::requirePackageName(good)) << good;
    // Besides malformed names, the list has a shell separator, a space and a trailing line break,
    // since a package name becomes part of a shell command on the phone. The line break also shows
    // that the whole string must match, not just its first line.
    for (const char* bad : {"com", ".a.b", "1a.b", "a..b", "a.b.", "a.b-c", "", "a.b\n", "a.b;reboot", "a.b c"})
        EXPECT_EQ(plainFailure([&] { AndroidEngine::requirePackageName(bad); }),
                  "\"" + std::string(bad) + "\" isn't an Android package name (like com.example.app)")
            << bad;
}

TEST(AndroidEngineApps, LaunchArgumentsCarryOnlyALanguage) {
    using Args = std::vector<std::string>;
    struct Case {
        Args arguments;
        std::optional<std::string> locale;
        Args others;
    };
    // A language beats a locale wherever it stands, and of two languages the later one counts.
    // "fr_CA" becomes "fr-CA", the form Android's locale command takes. A key at the very end has
    // no value to take, so it is passed on as an ordinary argument, and the order of the others is
    // kept.
    const Case cases[] = {
        {{"-AppleLanguages", "(fr)"}, "fr", {}},
        {{"-AppleLocale", "fr_CA"}, "fr-CA", {}},
        {{"-AppleLocale", "fr_CA", "-AppleLanguages", "(de)"}, "de", {}},
        {{"-AppleLanguages", "(fr)", "-AppleLanguages", "(it)"}, "it", {}},
        {{"-AppleLanguages"}, std::nullopt, {"-AppleLanguages"}},
        {{"--verbose", "-AppleLocale", "pt_BR", "x"}, "pt-BR", {"--verbose", "x"}},
    };
    for (const auto& c : cases) {
        const auto split = AndroidEngine::splitLaunchArguments(c.arguments);
        EXPECT_EQ(split.locale, c.locale) << c.arguments.front();
        EXPECT_EQ(split.others, c.others) << c.arguments.front();
    }
    EXPECT_EQ(AndroidEngine::launchLocale({"-AppleLanguages", "(fr)"}, {}), "fr");
    EXPECT_EQ(AndroidEngine::launchLocale({}, {}), std::nullopt);
    // The lone key sets no language and is left over as an unknown argument, and a leftover
    // argument refuses the launch.
    EXPECT_EQ(plainFailure([] { AndroidEngine::launchLocale({"-AppleLanguages"}, {}); }),
              "Android apps take no launch arguments; language and locale work (they set the app's own language)");
    // The environment is refused before the arguments are looked at.
    EXPECT_EQ(plainFailure([] { AndroidEngine::launchLocale({"--other"}, {{"DEBUG", "1"}}); }),
              "Android apps take no environment variables at launch");
}

TEST(AndroidEngineApps, AFailedCommandIsWrittenOutWhole) {
    EXPECT_EQ(AndroidEngine::writtenOut("adb shell failed (1)", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n"),
              "Failure(message: \"adb shell failed (1)\", output: \"Failure [DELETE_FAILED_INTERNAL_ERROR]\\n\")");
    EXPECT_EQ(AndroidEngine::writtenOut("it's \"x\"\\", "a\tb\rc\x1b"),
              "Failure(message: \"it\\'s \\\"x\\\"\\\\\", output: \"a\\tb\\rc\\u{1B}\")");
}

TEST(AndroidEngineApps, WatchingTheScreen) {
    TempDir folder;
    const auto engine = idleEngine(folder);
    ScopedManualClock clock;
    ManualClockRunner runner(clock.get());
    // The waiting happens on this thread, so the runner is told to follow it.
    runner.followThisThread();

    // No frame: false once the settle time has passed since the command.
    double ran = 0;
    // The time is noted inside the command, because the settle time counts from there and not from
    // the call to the watch. The upper bound of 2.3 allows for a last step of waiting.
    EXPECT_FALSE(engine->watchingScreen(2.0, [&] { ran = hostMediaTime(); }));
    EXPECT_GE(hostMediaTime() - ran, 2.0);
    EXPECT_LT(hostMediaTime() - ran, 2.3);

    // A frame after the command: true once the picture stood still 0.3 s.
    const double before = hostMediaTime();
    EXPECT_TRUE(engine->watchingScreen(2.0, [&] {
        ran = hostMediaTime();
        // The clock moves on by 20 ms before the frame arrives, so the frame is clearly later than
        // the command and can't share its time.
        clock->advance(std::chrono::milliseconds(20));
        engine->video()->enqueue(picture(), std::nullopt);
    }));
    // With a frame, 0.3 s of stillness is enough. The upper bound of 1.0 proves that the watch
    // didn't wait out the full 2 s.
    EXPECT_GE(hostMediaTime() - ran, 0.3);
    EXPECT_LT(hostMediaTime() - ran, 1.0);
    EXPECT_GE(ran, before);

    // A failing command fails the watch at once.
    const double failedAt = hostMediaTime();
    EXPECT_THROW(engine->watchingScreen(2.0, [] { throw TolvaneError("no"); }), TolvaneError);
    // Less than the settle time of 2 s, so the error came through without waiting for it.
    EXPECT_LT(hostMediaTime() - failedAt, 1.6);
    // adb names its device with "-s", so a count of zero means the watch itself sent nothing to
    // the phone.
    EXPECT_EQ(callsMatching(folder, "-s"), 0u);
}

TEST(AndroidEngineApps, WatchingTheScreenRunsToItsLimitInACancelledTask) {
    TempDir folder;
    const auto engine = idleEngine(folder);
    ScopedManualClock clock;
    ManualClockRunner runner(clock.get());
    // Atomic because the task sets it while this thread reads it.
    std::atomic<bool> ran{false};
    auto watch = Task<double>::spawn([&] {
        double at = 0;
        engine->watchingScreen(1.0, [&] {
            at = hostMediaTime();
            ran = true;
        });
        return hostMediaTime() - at;
    });
    // The cancellation must fall inside the watch, so the test waits until the command has run.
    // Cancelling earlier might stop the task before the watch began.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return ran.load(); }));
    watch.cancel();
    // The full second passed in spite of the cancellation: the wait isn't cut short. Waiting for
    // the result also keeps the engine and the clock alive for as long as the task uses them.
    EXPECT_GE(tolvane::testing::within(watch), 1.0);
}

TEST(AndroidEngineApps, RefusalsSendNothing) {
    // The script says "Success" to everything, so a command that slipped through wouldn't fail by
    // itself; the count at the end would show it.
    ScriptedAndroidEngine phone("echo Success");
    EXPECT_THROW(phone.engine->launchApp("com.example.app;reboot"), TolvaneError);
    // A relaunch stops the app first, so this also proves that the arguments are checked before
    // the stop is sent.
    EXPECT_THROW(phone.engine->launchApp("com.example.app", {"--x"}, {}, true), TolvaneError);
    EXPECT_THROW(phone.engine->terminateApp("$(reboot).a"), TolvaneError);
    EXPECT_THROW(phone.engine->uninstallApp("a.b && rm -rf /"), TolvaneError);
    EXPECT_THROW(phone.engine->openSystemSettings("android.settings.APPLICATION_DETAILS_SETTINGS", "a.b'c"),
                 TolvaneError);
    EXPECT_EQ(phone.calls(), 0u);
}

TEST(AndroidEngineApps, DeviceAnswersBecomeItsErrors) {
    // The shell takes the first pattern that fits, so the missing app must stand before the
    // general resolve-activity line. That line prints a second, indented row with spaces at its
    // end, from which the component has to be picked out. Several answers report an error while
    // the command itself ends with success, so the text must be read as well as the status.
    ScriptedAndroidEngine phone(
        "case \"$*\" in\n"
        "  *resolve-activity*com.example.gone*) echo 'No activity found';;\n"
        "  *resolve-activity*) printf 'priority=0 preferredOrder=0 match=0x108000\\n  com.example.app/.Main  \\n';;\n"
        "  *\"-n 'com.example.app/.Main'\"*) echo 'Error: Activity class {com.example.app/.Main} does not exist.';;\n"
        "  *VIEW*) printf 'Starting: Intent { act=android.intent.action.VIEW }\\nError: Activity not started, "
        "unable to resolve Intent\\n';;\n"
        "  *android.settings.NOPE*) echo 'Error: Activity not started' >&2; exit 1;;\n"
        "esac");
    EXPECT_EQ(plainFailure([&] { phone.engine->launchApp("com.example.app"); }),
              "Error: Activity class {com.example.app/.Main} does not exist.");
    EXPECT_EQ(callsMatching(phone.folder, "-n 'com.example.app/.Main'"), 1u);
    EXPECT_EQ(plainFailure([&] { phone.engine->launchApp("com.example.gone"); }),
              "No app com.example.gone on Work Phone has a launcher icon. Call list_apps for the installed apps.");
    // Just the "Error:" line is quoted in the message; the "Starting:" line before it is left out.
    EXPECT_EQ(refusalMessage([&] { phone.engine->openURL("myapp://x?a='b'"); }, ToolErrorCode::notFound),
              "Work Phone has no app for myapp://x?a='b' (Error: Activity not started, unable to resolve Intent). "
              "Check the URL's scheme, or install the app that declares it (list_apps lists what is installed), "
              "then call open_url again.");
    // The URL goes in single quotes, and each quote inside it becomes '\'' : the first is closed,
    // an escaped one added and a new one opened. The phone's shell then sees a='b' as it was
    // given.
    EXPECT_EQ(callsMatching(phone.folder, "shell am start -a android.intent.action.VIEW -d 'myapp://x?a='\\''b'\\'''"),
              1u);
    // A phone that says it with a failing status is understood alike.
    EXPECT_EQ(plainFailure([&] { phone.engine->openSystemSettings("android.settings.NOPE", std::nullopt); }),
              "Work Phone has no such settings screen (Error: Activity not started)");
}

TEST(AndroidEngineApps, LaunchLanguageIsQuotedAndRelaunchStopsFirst) {
    ScriptedAndroidEngine phone(
        "case \"$*\" in\n"
        "  *resolve-activity*) echo com.example.app/.Main;;\n"
        "esac");
    // The locale has a quote in it to prove that it is quoted for the shell like a URL, even
    // though no real language looks like this.
    phone.engine->launchApp("com.example.app", {"-AppleLocale", "x'y"}, {}, true);
    EXPECT_EQ(callsMatching(phone.folder, "shell cmd locale set-app-locales com.example.app --locales 'x'\\''y'"), 1u);
    EXPECT_EQ(callsMatching(phone.folder, "shell am force-stop com.example.app"), 1u);
    EXPECT_EQ(callsMatching(phone.folder, "-f 0x10200000 -n 'com.example.app/.Main'"), 1u);
    // The stop came first.
    const auto calls = tolvane::testing::readFile(phone.folder / "calls");
    // The recorded calls are in the order they were sent, so the earlier position in the text is
    // the earlier command.
    EXPECT_LT(calls.find("force-stop"), calls.find("resolve-activity"));
}

TEST(AndroidEngineApps, UninstallAnswers) {
    // Removed: the app list is dropped.
    {
        ScriptedAndroidEngine phone("echo Success");
        phone.engine->uninstallApp("com.example.app");
        EXPECT_EQ(callsMatching(phone.folder, "shell pm uninstall com.example.app"), 1u);
        // A success is believed as it is; the package isn't looked up again.
        EXPECT_EQ(callsMatching(phone.folder, "pm path"), 0u);
    }
    // Refused while the package stays installed.
    {
        // After a failure, "pm path" decides which error is told. Here it still finds the package,
        // so the phone's own refusal is passed on, written out whole.
        ScriptedAndroidEngine phone(
            "case \"$*\" in\n"
            "  *uninstall*) echo 'Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]'; exit 1;;\n"
            "  *'pm path'*) echo package:/data/app/base.apk;;\n"
            "esac");
        const auto message = plainFailure([&] { phone.engine->uninstallApp("com.example.admin"); });
        EXPECT_EQ(message.rfind("Couldn't uninstall com.example.admin: Failure(message: ", 0), 0u) << message;
        EXPECT_NE(message.find("DELETE_FAILED_DEVICE_POLICY_MANAGER"), std::string::npos) << message;
    }
    // Not installed at all.
    {
        // The failure arrives with status 0 this time and is recognised by its text. The lookup
        // then fails, which means there is no such app, and the message says so and leaves the
        // phone's internal error out.
        ScriptedAndroidEngine phone("case \"$*\" in *uninstall*) echo 'Failure [DELETE_FAILED_INTERNAL_ERROR]';; *) exit 1;; esac");
        EXPECT_EQ(plainFailure([&] { phone.engine->uninstallApp("com.example.none"); }),
                  "No app com.example.none on Work Phone. Call list_apps for the installed apps.");
    }
}

TEST(AndroidEngineApps, OnTheVirtualPhone) {
    AndroidEngineOnPhone on;
    auto& engine = *on.engine;

    engine.launchApp(testAppPackage);
    EXPECT_EQ(on.resumed(), testAppPackage);
    // Counts the phone's own log lines about stopping the app. The search goes on one character
    // after each hit, and the log isn't cleared, so the numbers add up over the test.
    const auto stops = [&] {
        const auto log = on.answer("logcat -d");
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find("Force stopping " + testAppPackage, at)) != std::string::npos; ++at) ++count;
        return count;
    };
    engine.launchApp(testAppPackage, {}, {}, false);
    // Covers both launches so far: the default one and the one with relaunch off leave a running
    // app alone.
    EXPECT_EQ(stops(), 0u);
    engine.launchApp(testAppPackage, {"-AppleLanguages", "(fr)"}, {}, true);
    EXPECT_EQ(stops(), 1u);
    EXPECT_EQ(on.resumed(), testAppPackage);
    // Asked from the phone after the relaunch, so the language was really stored and not merely
    // sent.
    EXPECT_EQ(on.answer("cmd locale get-app-locales " + testAppPackage), "Locales for " + testAppPackage + " for user 0 are [fr]");

    engine.terminateApp(testAppPackage);
    EXPECT_EQ(on.resumed(), "com.google.android.apps.nexuslauncher");

    // The quotes in the query go through a real shell here, and the right app in front shows they
    // did no harm to the command.
    engine.openURL("https://example.com/a?b='c'");
    EXPECT_EQ(on.resumed(), "com.android.chrome");
    engine.openSystemSettings("android.settings.APPLICATION_DETAILS_SETTINGS", testAppPackage);
    EXPECT_EQ(on.resumed(), "com.android.settings");

    // A system app stays, and the phone's refusal is told.
    const auto refused = plainFailure([&] { engine.uninstallApp("com.android.chrome"); });
    EXPECT_EQ(refused.rfind("Couldn't uninstall com.android.chrome: Failure(message: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("DELETE_FAILED_INTERNAL_ERROR"), std::string::npos) << refused;
    EXPECT_EQ(on.answer("pm list packages com.android.chrome"), "package:com.android.chrome");

    // This must come last, since the steps above need the app. The two refusals after it rely on
    // the app being gone.
    engine.uninstallApp(testAppPackage);
    EXPECT_EQ(on.answer("pm list packages " + testAppPackage), "");
    EXPECT_EQ(plainFailure([&] { engine.uninstallApp(testAppPackage); }),
              "No app " + testAppPackage + " on Test Pixel. Call list_apps for the installed apps.");
    EXPECT_EQ(plainFailure([&] { engine.launchApp(testAppPackage); }),
              "No app " + testAppPackage + " on Test Pixel has a launcher icon. Call list_apps for the installed apps.");
}

// A live mirror shows the screen change an intent brings.
TEST_F(AndroidEngineOnTestApp, OpeningALinkOrASettingsScreenShowsTheChange) {
    // Waits for the first frame, because the calls below return true when the picture changes
    // after the command, and a mirror that isn't running yet would have nothing to show.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return mirror->video()->lastFrame() > 0; }, std::chrono::seconds(30)));
    const auto resumed = [&] { return shell("dumpsys activity activities | grep mResumedActivity"); };
    EXPECT_TRUE(mirror->openURL("https://example.com/"));
    // The slash ends the package name, so another package whose name merely begins the same way
    // doesn't match.
    EXPECT_NE(resumed().find("com.android.chrome/"), std::string::npos) << resumed();
    EXPECT_TRUE(mirror->openSystemSettings("android.settings.SETTINGS", std::nullopt));
    EXPECT_NE(resumed().find("com.android.settings/"), std::string::npos) << resumed();
}

TEST(AndroidEngineApps, ALockedPhoneRefusesLaunchesAndLinksOnly) {
    ScriptedAndroidEngine phone(
        "case \"$*\" in\n"
        "  *trust*) echo ' User \"Owner\" (id=0, flags=0x13) (current): trusted=false, deviceLocked=1';;\n"
        "  *resolve-activity*) echo com.example.app/.Main;;\n"
        "esac");
    // The script would answer resolve-activity, so a launch that skipped the lock check would get
    // further and show up in the count of calls.
    EXPECT_THROW(phone.engine->launchApp("com.example.app"), DeviceLockedError);
    EXPECT_THROW(phone.engine->launchApp("com.example.app", {}, {}, true), DeviceLockedError);
    EXPECT_THROW(phone.engine->openURL("https://example.com"), DeviceLockedError);
    // Only the lock state was asked.
    EXPECT_EQ(phone.calls(), 3u);
    EXPECT_EQ(phone.calls("dumpsys trust"), 3u);

    // Stopping an app and opening settings work on a locked phone and don't ask for its state, so
    // the count of lock queries stays at three.
    phone.engine->terminateApp("com.example.app");
    phone.engine->openSystemSettings("android.settings.SETTINGS", std::nullopt);
    EXPECT_EQ(phone.calls("dumpsys trust"), 3u);
    EXPECT_EQ(phone.calls("force-stop com.example.app"), 1u);
    // Caught by hand and not with EXPECT_THROW, because the device name and the system in the
    // error are checked too. The line after the launch reports a failure if nothing was thrown.
    try {
        phone.engine->launchApp("com.example.app");
        ADD_FAILURE() << "launched on a locked phone";
    } catch (const DeviceLockedError& error) {
        EXPECT_EQ(error.deviceName(), "Work Phone");
        EXPECT_EQ(error.system(), "Android");
    }
}
