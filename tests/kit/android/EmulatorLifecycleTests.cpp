// The emulator lifecycle: its texts and command line on their own, its
// start, boot wait and shutdown against scripted tools, and the whole road
// against the stand-in SDK's emulator and Debian's real adb server.
#include <csignal>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>

#include "AdbClient.h"
#include "HeldPort.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "StandInEmulator.h"
#include "TestSupport.h"
#include "android/ADBServer.h"
#include "android/AndroidRepository.h"
#include "android/EmulatorEndpoint.h"
#include "android/EmulatorLifecycle.h"
#include "androidengine/EmulatorScreen.h"
#include "platform/Shell.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Turns how the body ends into text, so a test can check a failure with one string comparison. An
// exception of another kind comes back with the prefix "other error: ", so it can't pass for an
// expected message, and a body that throws nothing gives "no error".
std::string messageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const TolvaneError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return std::string("other error: ") + error.what();
    }
    return "no error";
}

// A lifecycle whose preparation and repository must not be asked.
EmulatorLifecycle lifecycleWith(EmulatorLifecycle::Locate locate) {
    // ADD_FAILURE marks the test failed but lets the call go on, so an unexpected preparation or
    // fetch shows up beside whatever the test itself finds.
    return EmulatorLifecycle([](const AndroidSDK&, const std::function<AndroidRepository()>&) {
        ADD_FAILURE() << "the SDK is prepared already";
    }, [] {
        ADD_FAILURE() << "no repository is fetched";
        // The callback still has to return a value after recording the failure: an empty index
        // lets the caller carry on.
        return AndroidRepository();
    }, std::move(locate));
}

// The SDK is looked up when the lifecycle asks, not when it is built, so the lookup sees the
// environment as it is at that moment.
EmulatorLifecycle realLifecycle() { return lifecycleWith([] { return AndroidSDK::locate(); }); }

// The body with its waits on a clock that moves only as they wait: the
// lifecycle's rules of seconds hold whatever the real clock does meanwhile.
template <class T>
T onManualClock(const std::function<T()>& body) {
    // The clock has to be in place before the task is spawned, or the body's first waits could
    // land on the real one. Declared first, it also outlives the task.
    ScopedManualClock clock;
    auto running = Task<T>::spawn(body);
    // Asks without blocking whether the body has ended, and moves the clock a quarter of a second
    // only while something sleeps on it. Work done between two sleeps therefore costs no manual
    // time: a wait of 20 seconds takes 80 steps, however slow the machine is. The loop has no
    // limit of its own, so the body must be one that ends.
    while (!running.waitFor(std::chrono::milliseconds(0)))
        if (clock->waitForSleepers(1, std::chrono::milliseconds(100))) clock->advance(std::chrono::milliseconds(250));
    return running.value();
}

// The start's watch is over before anything the emulator does by the real clock.
bool startOnManualClock(EmulatorLifecycle& lifecycle, const std::string& avd) {
    return onManualClock<bool>([&] { return lifecycle.start(avd); });
}

// Writes a shell script with its parent folders and makes it executable, so it can stand where the
// lifecycle expects a tool. The path is returned so that it can go straight into an AndroidSDK
// field.
std::filesystem::path scriptAt(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

TEST(EmulatorLifecycle, LaunchArgumentsLeaveTheGPUToTheAVDOnlyWhenItNamesAMode) {
    const std::vector<std::string> host{"-avd", "Pixel_9", "-qt-hide-window", "-gpu", "host", "-grpc-use-token"};
    const std::vector<std::string> own{"-avd", "Pixel_9", "-qt-hide-window", "-grpc-use-token"};
    // An unset mode and "auto" both leave the choice open, so "-gpu host" is added. The comparison
    // minds case: "Auto" counts as a named mode and gets no flag. Neither does "host", since the
    // AVD already says it.
    const std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> cases{
        {std::nullopt, host}, {"", host}, {"auto", host}, {"lavapipe", own}, {"Auto", own}, {"host", own}};
    for (const auto& [mode, expected] : cases)
        EXPECT_EQ(EmulatorLifecycle::launchArguments("Pixel_9", mode), expected) << mode.value_or("(none)");
}

TEST(EmulatorLifecycle, LaunchEnvironmentNamesTheSDKTwoLevelsAboveTheEmulator) {
    // The SDK root is the parent of the emulator's folder: /opt/sdk/emulator/emulator gives
    // /opt/sdk. It replaces an ANDROID_HOME that points elsewhere and is added as
    // ANDROID_SDK_ROOT, while unrelated variables such as PATH pass through unchanged.
    const auto env = EmulatorLifecycle::launchEnvironment(
        "/opt/sdk/emulator/emulator", {{"ANDROID_HOME", "/elsewhere"}, {"PATH", "/usr/bin"}});
    EXPECT_EQ(env, (std::map<std::string, std::string>{
                       {"ANDROID_HOME", "/opt/sdk"}, {"ANDROID_SDK_ROOT", "/opt/sdk"}, {"PATH", "/usr/bin"}}));
}

TEST(EmulatorLifecycle, FailureMessagesComeFromTheLogsLastErrorLine) {
    // The cases fix an order of precedence. A hanging main loop wins even over a FATAL line; then
    // comes the last ERROR or FATAL line, wherever it stands, without its level; then the last
    // line that isn't blank, trimmed but with its INFO kept; and a log of nothing but whitespace
    // gives the bare sentence. Underscores in the AVD's name are shown as spaces.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"INFO    | Android emulator version 35.2.10\r\nERROR   | x86_64 emulation currently requires hardware "
         "acceleration!\nINFO    | shutting down\n",
         "The emulator Pixel 7 API 31 couldn't start: x86_64 emulation currently requires hardware acceleration!"},
        {"FATAL   | Cannot find AVD system path\nERROR | later failure\n",
         "The emulator Pixel 7 API 31 couldn't start: later failure"},
        {"INFO | one\n  \t\nINFO | the last words  \n\n",
         "The emulator Pixel 7 API 31 couldn't start: INFO | the last words"},
        {"FATAL | x\ndetected a hanging thread 'QEMU2 main loop'\n",
         "The emulator Pixel 7 API 31 hung while starting. Android 12L and older images do this on newer Macs: "
         "create one with Android 13 or newer."},
        {"", "The emulator Pixel 7 API 31 couldn't start."},
        {"\n \t \n", "The emulator Pixel 7 API 31 couldn't start."},
    };
    for (const auto& [log, expected] : cases)
        EXPECT_EQ(EmulatorLifecycle::failureMessage("Pixel_7_API_31", log), expected) << log;
}

// An emulator killed while it starts leaves a log of ordinary lines: the
// cause is how it ended, with the step that starts it again; an error line
// of its own still says why, and a plain exit keeps the last line.
TEST(EmulatorLifecycle, AnEmulatorEndedByASignalWhileStartingSaysSoAndHowToStartItAgain) {
    const std::string ordinary = "INFO | Started GRPC server at 127.0.0.1:41571, security: Token\n";
    // A wait status keeps the ending signal in its low seven bits and the exit code in the byte
    // above. SIGKILL alone is thus the whole status, 9, and exit(1) is 1 << 8, or 256.
    const int killed = SIGKILL;            // waitpid's status of a process SIGKILL ended
    const int exitedWithOne = 1 << 8;      // ... and of one that called exit(1)
    struct Case {
        std::string log;
        // The raw wait status, not an exit code: passing a plain 1 here would read as signal 1.
        std::optional<int> ending;
        std::string expected;
    };
    // In the third case the ERROR line comes before the ordinary one and the process was killed as
    // well: the log's own reason is still found and outranks the signal.
    const std::vector<Case> cases{
        {ordinary, killed,
         "The emulator Pixel 9 API 35 stopped while starting: it was ended by a signal (SIGKILL), from outside "
         "Tolvane. Call start_simulator (simulator=\"Pixel 9 API 35\") to start it again."},
        {ordinary, SIGTERM,
         "The emulator Pixel 9 API 35 stopped while starting: it was ended by a signal (SIGTERM), from outside "
         "Tolvane. Call start_simulator (simulator=\"Pixel 9 API 35\") to start it again."},
        {"ERROR | no room for the userdata image\n" + ordinary, killed,
         "The emulator Pixel 9 API 35 couldn't start: no room for the userdata image"},
        {ordinary, exitedWithOne,
         "The emulator Pixel 9 API 35 couldn't start: INFO | Started GRPC server at 127.0.0.1:41571, security: Token"},
    };
    for (const auto& c : cases) EXPECT_EQ(EmulatorLifecycle::failureMessage("Pixel_9_API_35", c.log, c.ending), c.expected);
}

TEST(EmulatorLifecycle, ErrorLinesLoseTheirLevelAndSeparatorOnce) {
    // Leading spaces, the level and a single separator, either a bar or a colon, are removed.
    // "ERROR | | twice" therefore keeps its second bar, and the colon in "Emulator: GPU not found"
    // belongs to the message. "FATAL ERROR" goes as one level, and a line of another level stays
    // whole.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ERROR   | Emulator: GPU not found", "Emulator: GPU not found"},
        {"FATAL: no image", "no image"},
        {"  ERROR | | twice", "| twice"},
        {"INFO | kept", "INFO | kept"},
        {"FATAL ERROR | both", "both"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(EmulatorLifecycle::errorLine(line), expected) << line;
}

TEST(EmulatorLifecycle, TheLogLivesInTheUsersCacheFolder) {
    TempDir cache;
    ScopedEnv env("XDG_CACHE_HOME", cache.path().string());
    EXPECT_EQ(EmulatorLifecycle::logURL("Pixel_9"), cache / "Tolvane/Emulators/Pixel_9.log");
    // The test made only the cache folder itself, so asking for the log's path is what created the
    // folders below it. The emulator's output can then be written there at once.
    EXPECT_TRUE(std::filesystem::is_directory(cache / "Tolvane/Emulators"));
}

TEST(EmulatorLifecycle, MissingToolsStopEveryOperationBeforeItRunsAnything) {
    // An SDK with no tools set. The callbacks of lifecycleWith would fail the test if the start
    // went on to prepare it, so the check for tools must come before the preparation.
    auto noTools = lifecycleWith([] { return AndroidSDK(); });
    EXPECT_EQ(messageOf([&] { noTools.start("Pixel_9"); }), AndroidSDK::missingMessage());
    EXPECT_EQ(messageOf([&] { noTools.restartADB(); }), AndroidSDK::missingMessage());

    TempDir folder;
    // Here adb is present and only the emulator is missing, which has a message of its own that
    // says how to install it.
    auto adbOnly = lifecycleWith([&] { return scriptedADB(folder, "exit 0"); });
    EXPECT_EQ(messageOf([&] { adbOnly.start("Pixel_9"); }),
              "The Android Emulator isn't installed. Tolvane installs it with a new emulator (the + button › New "
              "Emulator…), or add it in Android Studio's SDK Manager.");
    // The scripted adb has recorded no call: the missing emulator is noticed before adb is asked
    // about running ones.
    EXPECT_EQ(callsMatching(folder, ""), 0u);
}

TEST(EmulatorLifecycle, ANameThatCouldLeaveItsFolderOrReadAsAnOptionStartsNothing) {
    TempDir folder;
    TempDir cache;
    ScopedEnv caches("XDG_CACHE_HOME", cache.path().string());
    auto sdk = scriptedADB(folder, "exit 0");
    sdk.avdHome = folder / "avd";
    // Inside the script $0 is its own path, so a launch would leave a ".calls" file beside it.
    // That file's absence below shows the emulator didn't run.
    sdk.emulator = scriptAt(folder / "sdk/emulator/emulator", "echo launched >> \"$0.calls\"").string();
    auto lifecycle = lifecycleWith([&] { return sdk; });
    // The names climb out of the AVD folder, read as a command-line option, hold a path separator
    // or break a line. The AVD folder isn't created here, but that isn't the cause: a plain name
    // without files does reach the emulator in the test of the incomplete SDK further down. The
    // refusal comes from the name itself.
    for (const std::string avd : {"../../x", "-wipe-data", "a/b", "..", "bad\nline", ""})
        EXPECT_EQ(messageOf([&] { lifecycle.start(avd); }),
                  "Couldn't find " + avd + "'s files in " + sdk.avdHome.string() + ".")
            << avd;
    EXPECT_EQ(callsMatching(folder, ""), 0u);
    EXPECT_FALSE(std::filesystem::exists(*sdk.emulator + ".calls"));
    // Asking for a log's path creates this folder, so its absence shows that the name is refused
    // before it becomes part of any log path.
    EXPECT_FALSE(std::filesystem::exists(cache.path() / "Tolvane"));
}

TEST(EmulatorLifecycle, ABootWaitWithNoTimeAskedGivesUpAtOnce) {
    TempDir folder;
    auto lifecycle = lifecycleWith([&] { return scriptedADB(folder, "exit 0"); });
    // A limit of zero or less is over before the first look, so the wait ends without a call to
    // adb.
    EXPECT_EQ(messageOf([&] { lifecycle.waitUntilBooted("Pixel_9", 0); }),
              "Pixel 9 didn't finish starting within 0 seconds.");
    // The message cuts the fraction off towards zero: -3.7 is shown as -3, not -4.
    EXPECT_EQ(messageOf([&] { lifecycle.waitUntilBooted("Pixel_9", -3.7); }),
              "Pixel 9 didn't finish starting within -3 seconds.");
    EXPECT_EQ(callsMatching(folder, ""), 0u);
}

TEST(EmulatorLifecycle, AShutdownOfAnEmulatorNobodyKnowsAsksToTryAgainLater) {
    TempDir run;
    // An empty runtime folder hides any emulator the machine running the tests may have, so no
    // discovery file can supply the serial that isn't given.
    ScopedEnv runtime("XDG_RUNTIME_DIR", run.path().string());
    TempDir folder;
    auto lifecycle = lifecycleWith([&] { return scriptedADB(folder, "exit 0"); });
    EXPECT_EQ(messageOf([&] { lifecycle.shutdown("Pixel_9", std::nullopt); }),
              "adb doesn't list Pixel 9 yet: try again once it shows as starting.");
    EXPECT_EQ(callsMatching(folder, ""), 0u);
}

TEST(EmulatorLifecycle, TheRepositoryIndexIsFetchedAgainOnlyAfterAnHour) {
    // The cache's age is measured on this clock, so an hour passes in two steps without waiting.
    ScopedManualClock clock;
    int fetches = 0;
    bool failing = false;
    EmulatorLifecycle lifecycle([](const AndroidSDK&, const std::function<AndroidRepository()>&) {},
                                [&] {
                                    if (failing) throw TolvaneError("offline");
                                    AndroidRepository lists;
                                    // The number of the fetch travels in the licence text: reading
                                    // "1" or "2" back tells which fetch an index came from. The
                                    // throw above comes before the count, so a failed fetch isn't
                                    // counted.
                                    lists.licenses["android-sdk-license"] = std::to_string(++fetches);
                                    return lists;
                                },
                                [] { return AndroidSDK(); });
    EXPECT_EQ(lifecycle.cachedRepository().licenses.at("android-sdk-license"), "1");
    // One second short of the hour the first index still serves; the further second below makes it
    // exactly 3600, and that is already too old. The limit itself counts as expired.
    clock->advance(std::chrono::seconds(3599));
    // A copy shares the cache.
    auto copy = lifecycle;
    EXPECT_EQ(copy.cachedRepository().licenses.at("android-sdk-license"), "1");
    clock->advance(std::chrono::seconds(1));
    failing = true;
    // Once the index has expired, a failed fetch reaches the caller as an error instead of falling
    // back to the old index.
    EXPECT_EQ(messageOf([&] { lifecycle.cachedRepository(); }), "offline");
    failing = false;
    // The failure wasn't remembered: the next call fetches again at the same moment of the clock
    // and gets the second index.
    EXPECT_EQ(lifecycle.cachedRepository().licenses.at("android-sdk-license"), "2");
    EXPECT_EQ(fetches, 2);
}

// An SDK without its platforms folder, whose emulator fails as it starts:
// the preparation runs first, with the cached index, and the failure is
// read from the emulator's log.
TEST(EmulatorLifecycle, AStartPreparesAnIncompleteSDKAndReportsTheEmulatorsOwnError) {
    TempDir folder;
    TempDir cache;
    ScopedEnv caches("XDG_CACHE_HOME", cache.path().string());
    TempDir run;
    ScopedEnv runtime("XDG_RUNTIME_DIR", run.path().string());
    // The test holds this port itself, so no adb server can answer on it and the start has to try
    // launching one. Without it, a server already running on the machine could answer and change
    // the result.
    HeldPort nobody;
    ScopedEnv port("ANDROID_ADB_SERVER_PORT", nobody.text());
    // adb also takes its server's address from this variable. It is cleared so that the port set
    // above is the one that counts.
    ScopedEnv socket("ADB_SERVER_SOCKET", nullptr);
    auto sdk = scriptedADB(folder, "exit 0");
    sdk.installRoot = folder / "sdk";
    sdk.avdHome = folder / "avd";
    std::filesystem::create_directories(sdk.installRoot / "platform-tools");
    // The script prints its SDK root and arguments to standard output, its error to standard
    // error, and an ordinary line last. The checks below need the first two from the same log, so
    // both streams must be captured, and the error must be found although it isn't the last line.
    sdk.emulator = scriptAt(sdk.installRoot / "emulator/emulator",
                            "echo \"$ANDROID_SDK_ROOT $*\"\n"
                            "echo 'ERROR   | x86_64 emulation currently requires hardware acceleration!' >&2\n"
                            "echo 'INFO    | shutting down'\nexit 1")
                       .string();
    std::vector<std::string> prepared;
    int fetches = 0;
    EmulatorLifecycle lifecycle(
        [&](const AndroidSDK& given, const std::function<AndroidRepository()>& repository) {
            prepared.push_back(given.installRoot.string());
            // The preparation asks for the index twice. The single fetch counted below shows that
            // both requests go through the lifecycle's cache.
            repository();
            repository();
        },
        [&] {
            ++fetches;
            return AndroidRepository();
        },
        [&] { return sdk; });

    EXPECT_EQ(messageOf([&] { lifecycle.start("Pixel_7_API_31"); }),
              "The emulator Pixel 7 API 31 couldn't start: x86_64 emulation currently requires hardware acceleration!");
    EXPECT_EQ(prepared, std::vector<std::string>{sdk.installRoot.string()});
    EXPECT_EQ(fetches, 1);
    // No server answered: adb start-server ran once, and the start went on.
    EXPECT_EQ(callsMatching(folder, "start-server"), 1u);
    const auto log = readFile(cache / "Tolvane/Emulators/Pixel_7_API_31.log");
    // The first line the script logged shows the environment and the full command line the launch
    // really used. No AVD files name a GPU mode here, so "-gpu host" is among the arguments.
    EXPECT_NE(log.find(sdk.installRoot.string() + " -avd Pixel_7_API_31 -qt-hide-window -gpu host -grpc-use-token"),
              std::string::npos)
        << log;
    // A launch that failed must not stay on the watch list, where it would pass for an emulator
    // still starting.
    EXPECT_FALSE(lifecycle.isWatching("Pixel_7_API_31"));
}

// ---- The stand-in SDK and Debian's adb server

TEST(EmulatorLifecycle, AnEmulatorStartsBootsAndShutsDownThroughADB) {
    EmulatorMachine machine;
    const auto folder = machine.writeAVD();
    auto lifecycle = realLifecycle();

    // True means that this call launched the emulator. The second start further down returns false
    // because the emulator is already listed.
    EXPECT_TRUE(lifecycle.start("Pixel_9_API_35"));
    EXPECT_TRUE(lifecycle.isWatching("Pixel_9_API_35"));
    const auto serial = lifecycle.waitUntilBooted("Pixel_9_API_35", 120);
    ASSERT_TRUE(serial.starts_with("emulator-")) << serial;
    // The watch covers the time until the boot is done: the wait that saw it finish also ends it.
    EXPECT_FALSE(lifecycle.isWatching("Pixel_9_API_35"));
    EXPECT_EQ(machine.adb.stateOf(serial), "device");
    EXPECT_EQ(machine.adb.run({"-s", serial, "shell", "getprop", "sys.boot_completed"}).out, "1\n");
    EXPECT_EQ(machine.adb.run({"-s", serial, "shell", "getprop", "ro.build.version.sdk"}).out, "35\n");
    const auto log = readFile(machine.logOf("Pixel_9_API_35"));
    EXPECT_NE(log.find("Boot completed"), std::string::npos) << log;

    // What a running emulator leaves for others to find it.
    const auto running = EmulatorEndpoint::running(machine.discoveryFolder());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].avd, "Pixel_9_API_35");
    // A serial is "emulator-" followed by the console port, so the discovery file and adb must
    // agree on it. A missing port becomes 0 and fails the comparison instead of throwing.
    EXPECT_EQ("emulator-" + std::to_string(running[0].console.value_or(0)), serial);
    const auto endpoint = EmulatorEndpoint::forSerial(serial, machine.discoveryFolder());
    ASSERT_TRUE(endpoint);
    EXPECT_TRUE(std::holds_alternative<EmulatorEndpoint::Token>(endpoint->auth));
    EXPECT_TRUE(endpoint->otherFlags.empty());
    // The process id is read from two places, the AVD folder and the discovery file, and both must
    // name the same process.
    EXPECT_EQ(AVDFiles::runningPID(folder), running[0].pid);
    EXPECT_EQ(AVDFiles::runningGPUMode(folder), "host");
    EXPECT_TRUE(EmulatorLifecycle::isRunning("Pixel_9_API_35", machine.avdHome()));
    EXPECT_EQ(EmulatorLifecycle::runningSerial("Pixel_9_API_35", AndroidSDK::locate()), serial);

    // Its screen comes through its own gRPC service, with its token.
    {
        // The screen has its own scope so that its connection is over before the emulator is shut
        // down.
        EmulatorScreen screen(machine.discoveryFolder());
        // Atomic because frames can arrive on another thread while this one polls. The counter is
        // declared after the screen and so is destroyed first, which is why stop() is called
        // explicitly while it still exists.
        std::atomic<int> frames{0};
        screen.start(serial, [&](const EmulatorFrame& frame) { frames += frame.picture ? 1 : 0; }, [](const std::string&) {});
        EXPECT_TRUE(waitUntil([&] { return frames > 0; }, std::chrono::seconds(30)));
        screen.stop();
    }

    // A second start finds it listed and launches nothing.
    writeFile(machine.logOf("Pixel_9_API_35"), "kept");
    EXPECT_FALSE(lifecycle.start("Pixel_9_API_35"));
    // A launch would have put the emulator's output in this file, so the planted text surviving
    // shows that nothing was started.
    EXPECT_EQ(readFile(machine.logOf("Pixel_9_API_35")), "kept");

    lifecycle.shutdown("Pixel_9_API_35", serial);
    // Signal 0 delivers nothing and only asks whether the process exists. A process that ended but
    // wasn't reaped still counts as existing, so this also needs the lifecycle to have collected
    // its child.
    EXPECT_NE(::kill(running[0].pid, 0), 0);
    EXPECT_EQ(machine.adb.stateOf(serial), "");
    EXPECT_TRUE(std::filesystem::is_empty(machine.discoveryFolder()));
    EXPECT_FALSE(std::filesystem::exists(folder / "hardware-qemu.ini.lock"));
    EXPECT_FALSE(std::filesystem::exists(folder / "hardware-qemu.ini"));
    EXPECT_FALSE(EmulatorLifecycle::isRunning("Pixel_9_API_35", machine.avdHome()));
}

// qemu ends a while after its console and adb transport are gone: "shut
// down" is answered only once its process has ended too.
TEST(EmulatorLifecycle, AShutdownWaitsForAProcessThatOutlivesItsSerial) {
    EmulatorMachine machine;
    emulator::StandInAVD avd;
    avd.extra = {{"tolvane.exit.seconds", "1"}};
    const auto folder = machine.writeAVD(avd);
    auto lifecycle = realLifecycle();
    ASSERT_TRUE(lifecycle.start("Pixel_9_API_35"));
    const auto serial = lifecycle.waitUntilBooted("Pixel_9_API_35", 120);
    // Read before the shutdown, because the lock that names the process goes away with the
    // emulator.
    const auto pid = AVDFiles::runningPID(folder);
    ASSERT_TRUE(pid);

    lifecycle.shutdown("Pixel_9_API_35", serial);
    // Checked once, without polling: the process must be gone by the time shutdown returns,
    // although it lives on for a second after adb has lost it.
    EXPECT_NE(::kill(*pid, 0), 0) << "the emulator's process still runs";
    EXPECT_EQ(machine.adb.stateOf(serial), "");
    EXPECT_FALSE(EmulatorLifecycle::isRunning("Pixel_9_API_35", machine.avdHome()));
}

TEST(EmulatorLifecycle, AStartThatCantFindTheSystemImageFailsWithTheEmulatorsLine) {
    EmulatorMachine machine;
    emulator::StandInAVD avd;
    avd.imageFolder = "system-images/android-99/google_apis/x86_64/";
    machine.writeAVD(avd);
    auto lifecycle = realLifecycle();
    EXPECT_EQ(messageOf([&] { lifecycle.start("Pixel_9_API_35"); }),
              "The emulator Pixel 9 API 35 couldn't start: Cannot find AVD system path. Please define ANDROID_SDK_ROOT");
    // This AVD was never written. Its name is acceptable, so the emulator is launched all the
    // same, and the message is its own complaint rather than the lifecycle's refusal of a name.
    EXPECT_EQ(messageOf([&] { lifecycle.start("Nothing_Here"); }),
              "The emulator Nothing Here couldn't start: HOME is defined but there is no file Nothing_Here.ini in " +
                  machine.avdHome().string());
}

TEST(EmulatorLifecycle, ABootThatFailsAfterTheWatchIsReadFromTheLogByTheWait) {
    EmulatorMachine machine;
    emulator::StandInAVD avd;
    avd.extra = {{"tolvane.boot.seconds", "2"}, {"tolvane.boot.failure", "Emulator: GPU not found"}};
    machine.writeAVD(avd);
    auto lifecycle = realLifecycle();
    // The boot fails after two real seconds. With the start's waits on the manual clock, the start
    // returns before that, which leaves the failure for the boot wait to find; on the real clock
    // the start might report it itself.
    ASSERT_TRUE(startOnManualClock(lifecycle, "Pixel_9_API_35"));
    EXPECT_EQ(messageOf([&] { lifecycle.waitUntilBooted("Pixel_9_API_35", 120); }),
              "The emulator Pixel 9 API 35 couldn't start: Emulator: GPU not found");
    EXPECT_FALSE(lifecycle.isWatching("Pixel_9_API_35"));
}

// An emulator ended before it booted ends the wait: through its console it
// shut down; killed from outside, its log ends in ordinary lines, and the
// wait says how it ended and what starts it again.
TEST(EmulatorLifecycle, AnEmulatorEndedBeforeItBootedEndsTheWaitSayingHow) {
    struct Case {
        const char* how;
        // Each way of ending gets the machine, the serial and the process id, and uses what it
        // needs. The function returns void, as ASSERT_EQ requires, and a failed assertion inside
        // it leaves only that function, not the test.
        std::function<void(EmulatorMachine&, const std::string& serial, std::int32_t pid)> end;
        std::string said;
    };
    const std::vector<Case> cases{
        {"through its console",
         [](EmulatorMachine& machine, const std::string& serial, std::int32_t) {
             EXPECT_EQ(machine.adb.run({"-s", serial, "emu", "kill"}).status, 0);
         },
         "Pixel 9 API 35 shut down before it finished starting."},
        {"killed", [](EmulatorMachine&, const std::string&, std::int32_t pid) { ASSERT_EQ(::kill(pid, SIGKILL), 0); },
         "The emulator Pixel 9 API 35 stopped while starting: it was ended by a signal (SIGKILL), from outside "
         "Tolvane. Call start_simulator (simulator=\"Pixel 9 API 35\") to start it again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        EmulatorMachine machine;
        emulator::StandInAVD avd;
        // The boot never completes, so within its 120 seconds the wait can end only because the
        // emulator did.
        avd.extra = {{"tolvane.boot.seconds", "never"}};
        const auto folder = machine.writeAVD(avd);
        auto lifecycle = realLifecycle();
        ASSERT_TRUE(lifecycle.start("Pixel_9_API_35"));
        // The wait runs as a task so that the test can end the emulator while it is under way.
        auto waiting =
            Task<std::string>::spawn([&] { return messageOf([&] { lifecycle.waitUntilBooted("Pixel_9_API_35", 120); }); });
        // The wait reads the lifecycle, which goes with the test: it ends
        // first, however the test ends.
        struct EndsWithTheTest {
            const Task<std::string>& task;
            // Locals are destroyed in reverse order, so this runs before the task and the
            // lifecycle go, even when a failed ASSERT leaves the loop early. Cancelling first
            // keeps the wait from running on to its full limit.
            ~EndsWithTheTest() {
                task.cancel();
                task.wait();
            }
        } ending{waiting};
        std::string serial;
        ASSERT_TRUE(waitUntil(
            [&] {
                // The emulator shows up some time after the start, so an absent serial is read as
                // "not yet" and asked for again.
                serial = EmulatorLifecycle::runningSerial("Pixel_9_API_35", AndroidSDK::locate()).value_or("");
                return !serial.empty();
            },
            std::chrono::seconds(60)));
        // Asked again, as the serial is: one look at the folder's lock can
        // come before it names an emulator that runs.
        std::optional<std::int32_t> pid;
        ASSERT_TRUE(
            waitUntil([&] { return (pid = AVDFiles::runningPID(folder)).has_value(); }, std::chrono::seconds(30)));
        // Both values are certain here: the assertions above leave the test if the serial or the
        // process id didn't appear in time.
        c.end(machine, serial, *pid);
        EXPECT_EQ(within(waiting), c.said);
    }
}

TEST(EmulatorLifecycle, AShutdownWithoutASerialEndsTheLaunchedEmulator) {
    EmulatorMachine machine;
    const auto folder = machine.writeAVD();
    auto lifecycle = realLifecycle();
    ASSERT_TRUE(lifecycle.start("Pixel_9_API_35"));
    const auto pid = AVDFiles::runningPID(folder);
    ASSERT_TRUE(pid);
    // Called straight after the start, with no serial to go by: the lifecycle has to reach the
    // emulator through what it remembers of its own launch.
    lifecycle.shutdown("Pixel_9_API_35", std::nullopt);
    EXPECT_FALSE(lifecycle.isWatching("Pixel_9_API_35"));
    // Polled, unlike after a shutdown by serial: this test allows the process some time to end
    // after the call returns.
    EXPECT_TRUE(waitUntil([&] { return ::kill(*pid, 0) != 0; }, std::chrono::seconds(30)));
    EXPECT_FALSE(std::filesystem::exists(folder / "hardware-qemu.ini.lock"));
    EXPECT_TRUE(std::filesystem::is_empty(machine.discoveryFolder()));
}

TEST(EmulatorLifecycle, AShutdownWithoutASerialReachesAnEmulatorItDidntLaunchThroughItsDiscoveryFile) {
    EmulatorMachine machine;
    machine.writeAVD();
    StandInEmulator running(machine);
    // The emulator is the test's child: reaped as it ends, as a user's
    // emulator is by whoever started it.
    auto reaped = Task<bool>::spawn([&] { return running.process().waitForEnd(std::chrono::seconds(60)).has_value(); });
    auto lifecycle = realLifecycle();
    // The task that reaps the emulator is spawned before this call. Left unreaped, the ended
    // process would still answer to its id, and a shutdown that waits for the process would go on
    // seeing it.
    lifecycle.shutdown("Pixel_9_API_35", std::nullopt);
    EXPECT_TRUE(within(reaped));
    EXPECT_FALSE(std::filesystem::exists(running.discoveryFile()));
}

// The start gives up after its 40 checks, the boot wait after 20 seconds.
TEST(EmulatorLifecycle, AnEmulatorThatAdbNeverListsEndsTheStartAndTheBootWaitWithTheReason) {
    EmulatorMachine machine;
    emulator::StandInAVD avd;
    avd.extra = {{"tolvane.adb", "unregistered"}};
    machine.writeAVD(avd);
    StandInEmulator running(machine, "Pixel_9_API_35", false);
    auto lifecycle = realLifecycle();
    // The message names the server that was really asked and the serial it lacks. The test's
    // server has a port of its own, so the text also says how a shell, which uses 5037 by default,
    // can reach the same one.
    const auto expected = "Pixel 9 API 35 is running, but the adb server on 127.0.0.1:" +
                          std::to_string(machine.adb.port()) + " doesn't list it (" + running.serial() +
                          "), and adb in a shell uses port 5037 unless ANDROID_ADB_SERVER_PORT=" +
                          std::to_string(machine.adb.port()) + " is set there. Tolvane reaches emulators through adb: restart adb (Restart adb in Tolvane, or `adb "
                          "kill-server` then `adb start-server`), then try again.";
    EXPECT_EQ(messageOf([&] { lifecycle.start("Pixel_9_API_35"); }), expected);
    // The emulator was already running and this start launched nothing, so there is nothing for
    // the lifecycle to watch.
    EXPECT_FALSE(lifecycle.isWatching("Pixel_9_API_35"));
    // The caller allows 300 seconds, but the wait ends well before that with the same reason the
    // start gave. The manual clock lets those seconds pass quickly.
    EXPECT_EQ(onManualClock<std::string>(
                  [&] { return messageOf([&] { lifecycle.waitUntilBooted("Pixel_9_API_35", 300); }); }),
              expected);
}

TEST(EmulatorLifecycle, RestartingADBBringsTheEmulatorBack) {
    EmulatorMachine machine;
    machine.writeAVD();
    StandInEmulator running(machine);
    const auto sdk = AndroidSDK::locate();
    // In place before the restart, so that the server restartADB leaves behind is ended even if a
    // check fails.
    RestartedServerKiller killServer{sdk};
    realLifecycle().restartADB();
    // The new server has to find the emulator again, which takes a moment, so its state is polled.
    EXPECT_TRUE(waitUntil([&] { return machine.adb.stateOf(running.serial()) == "device"; }, std::chrono::seconds(60)));
}

TEST(EmulatorLifecycle, AStartCancelledDuringItsWatchLeavesTheEmulatorRunningAndWatched) {
    EmulatorMachine machine;
    machine.writeAVD();
    auto lifecycle = realLifecycle();
    {
        // The watch's sleeps wait on a clock that doesn't move: the
        // cancellation surely comes during the watch.
        ScopedManualClock clock;
        auto starting = Task<bool>::spawn([&] { return lifecycle.start("Pixel_9_API_35"); });
        // The emulator is on the watch list while start is still running, which is how the test
        // knows the launch has happened before it cancels.
        ASSERT_TRUE(waitUntil([&] { return lifecycle.isWatching("Pixel_9_API_35"); }, std::chrono::seconds(60)));
        starting.cancel();
        EXPECT_THROW(within(starting), CancellationError);
    }
    // Cancelling gives up the caller's wait, not the emulator. The manual clock is gone by now, so
    // the boot wait below runs in real time and can finish normally.
    EXPECT_TRUE(lifecycle.isWatching("Pixel_9_API_35"));
    EXPECT_TRUE(lifecycle.runsAsLaunched("Pixel_9_API_35"));
    const auto serial = lifecycle.waitUntilBooted("Pixel_9_API_35", 120);
    EXPECT_EQ(machine.adb.stateOf(serial), "device");
    lifecycle.shutdown("Pixel_9_API_35", serial);
    EXPECT_EQ(machine.adb.stateOf(serial), "");
    EXPECT_FALSE(lifecycle.runsAsLaunched("Pixel_9_API_35"));
}

TEST(EmulatorLifecycle, AnUnlistedEmulatorThatEndsDuringTheChecksIsStartedAfresh) {
    EmulatorMachine machine;
    emulator::StandInAVD avd;
    avd.extra = {{"tolvane.adb", "unregistered"}};
    const auto folder = machine.writeAVD(avd);
    // Held by pointer so that the test can end this emulator in the middle of the start with
    // reset().
    auto first = std::make_unique<StandInEmulator>(machine, "Pixel_9_API_35", false);
    const auto firstPid = first->process().pid();
    auto lifecycle = realLifecycle();
    {
        // The start's waits move only with this clock.
        ScopedManualClock clock;
        auto starting = Task<bool>::spawn([&] { return lifecycle.start("Pixel_9_API_35"); });
        // The start waits for adb to list the running emulator…
        ASSERT_TRUE(clock->waitForSleepers(1, std::chrono::seconds(60)));
        EXPECT_FALSE(lifecycle.isWatching("Pixel_9_API_35"));
        // …which ends meanwhile: the start launches one of its own and
        // watches it.
        first.reset();
        // The same stepping as onManualClock, written out here because the first emulator has to
        // end after the start's first sleep and before the clock first moves.
        while (!starting.waitFor(std::chrono::milliseconds(0))) {
            if (clock->waitForSleepers(1, std::chrono::milliseconds(100))) clock->advance(std::chrono::milliseconds(250));
        }
        EXPECT_TRUE(starting.value());
    }
    ASSERT_TRUE(lifecycle.isWatching("Pixel_9_API_35"));
    std::optional<std::int32_t> second;
    ASSERT_TRUE(waitUntil([&] { return (second = AVDFiles::runningPID(folder)).has_value(); }, std::chrono::seconds(60)));
    // A different process id shows that the folder's lock now belongs to the newly launched
    // emulator, not to the one that ended.
    EXPECT_NE(*second, firstPid);
    // The AVD's settings keep the second emulator off adb's list as well, so there is no serial to
    // pass.
    lifecycle.shutdown("Pixel_9_API_35", std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return ::kill(*second, 0) != 0; }, std::chrono::seconds(30)));
}

// An emulator of the same AVD name runs from another AVD home (another
// HOME, runtime folder and AVD folder), started before or after the user's
// own. The user's AVD isn't running until its own emulator starts; the start
// launches it, the boot wait and the serial look-up find it alone, and its
// shutdown leaves the other running.
TEST(EmulatorLifecycle, AnEmulatorOfTheSameNameFromAnotherAVDHomeIsLeftAlone) {
    for (const bool otherFirst : {true, false}) {
        SCOPED_TRACE(otherFirst ? "the other started first" : "the user's started first");
        EmulatorMachine machine;
        const auto folder = machine.writeAVD();
        TempDir other;
        const auto otherAVDs = other / "home/.android/avd";
        std::filesystem::create_directories(otherAVDs);
        std::filesystem::create_directories(other / "run");
        emulator::writeAVD(otherAVDs, {});
        // Empty at first, so that the other emulator can be started before or after the user's own
        // and still live to the end of the round.
        std::optional<StandInEmulator> theirs;
        const auto startTheirs = [&] {
            // These variables last only for the launch: the child keeps the environment it was
            // started with, and afterwards the lifecycle looks in the user's folders again.
            ScopedEnv home("HOME", (other / "home").string());
            ScopedEnv avds("ANDROID_AVD_HOME", otherAVDs.string());
            ScopedEnv runtime("XDG_RUNTIME_DIR", (other / "run").string());
            theirs.emplace(machine, "Pixel_9_API_35", true, StandInEmulator::appsFlags(), other / "run/avd/running");
        };
        auto lifecycle = realLifecycle();
        if (otherFirst) {
            startTheirs();
            // adb already lists an emulator of this name, so the name alone isn't enough: both
            // look-ups must tie it to the user's AVD home.
            EXPECT_FALSE(EmulatorLifecycle::isRunning("Pixel_9_API_35", machine.avdHome()));
            EXPECT_EQ(EmulatorLifecycle::runningSerial("Pixel_9_API_35", AndroidSDK::locate()), std::nullopt);
        }
        EXPECT_TRUE(lifecycle.start("Pixel_9_API_35"));
        const auto serial = lifecycle.waitUntilBooted("Pixel_9_API_35", 120);
        const auto own = AVDFiles::runningPID(folder);
        ASSERT_TRUE(own);
        if (!otherFirst) startTheirs();
        ASSERT_NE(serial, theirs->serial());
        EXPECT_EQ(EmulatorLifecycle::runningSerial("Pixel_9_API_35", AndroidSDK::locate()), serial);
        EXPECT_FALSE(lifecycle.start("Pixel_9_API_35"));  // listed: nothing launched

        lifecycle.shutdown("Pixel_9_API_35", serial);
        EXPECT_NE(::kill(*own, 0), 0);
        EXPECT_EQ(machine.adb.stateOf(serial), "");
        // A wait of zero only asks: an empty answer means that the other emulator's process hasn't
        // ended.
        EXPECT_FALSE(theirs->process().waitForEnd(std::chrono::milliseconds(0)));
        EXPECT_EQ(machine.adb.stateOf(theirs->serial()), "device");
        EXPECT_FALSE(EmulatorLifecycle::isRunning("Pixel_9_API_35", machine.avdHome()));
        // Without a serial the shutdown by name finds nothing of the user's.
        EXPECT_EQ(messageOf([&] { lifecycle.shutdown("Pixel_9_API_35", std::nullopt); }),
                  "adb doesn't list Pixel 9 API 35 yet: try again once it shows as starting.");
        EXPECT_FALSE(theirs->process().waitForEnd(std::chrono::milliseconds(0)));
    }
}
