// The emulator half of the Android device source: the AVD home, adb's
// emulators put on their AVDs, and running emulators adb doesn't list.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <sstream>

#include "FakeADBHostServer.h"
#include "HeldPort.h"
#include "LoggedErrors.h"
#include "RunningEmulator.h"
#include "ScriptedADB.h"
#include "ScopedManualClock.h"
#include "StandInEmulator.h"
#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "android/ADBAndroidSource.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"
#include "platform/ProcessList.h"
#include "platform/UserAccount.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::AdbServerProcess;
using tolvane::testing::EmulatorLikeProcess;
using tolvane::testing::TempDir;
using tolvane::testing::VirtualAndroidPhone;
using tolvane::testing::writeDiscoveryFile;
using tolvane::testing::writeFile;
using State = AndroidEmulator::State;

namespace {

// An AVD home, a discovery folder and the source that reads them, with the
// adb server at `server` (a port where nobody listens unless told).
struct EmulatorSource {
    TempDir root;
    std::filesystem::path home = root / "avd";
    std::filesystem::path running = root / "running";
    tolvane::testing::HeldPort nobody;
    std::atomic<int> locates{0};
    std::atomic<std::uint16_t> serverPort;  // where the source finds the adb server, as a test moves it
    AndroidSDK sdk;
    std::shared_ptr<ADBAndroidSource> source;

    explicit EmulatorSource(std::optional<std::uint16_t> serverPort = std::nullopt, bool withADB = true) {
        std::filesystem::create_directories(home);
        if (withADB) sdk.adb = "/usr/bin/adb";
        sdk.avdHome = home;
        ADBAndroidSource::Environment environment;
        environment.locateSDK = [this] {
            ++locates;
            return sdk;
        };
        this->serverPort = serverPort.value_or(nobody.port());
        environment.server = [this] { return ADBServer{"127.0.0.1", this->serverPort.load()}; };
        environment.defaults = UserDefaults::inMemory();
        environment.wifiRunner = [](const std::vector<std::string>&, const std::optional<std::string>&) {
            return std::string();
        };
        ADBLocalNetwork network;
        network.reach = [](const std::string&, std::uint16_t) { return ADBLocalNetwork::Reach::unreachable; };
        network.restartServer = [] {};
        network.serverInUse = [] { return false; };
        environment.network = network;
        environment.discoveryFolders = [this](const EmulatorEndpoint::Folders&) { return EmulatorEndpoint::Folders{running}; };
        source = ADBAndroidSource::create(nullptr, environment);
    }

    // An AVD "<name>.ini" pointing at "<name>.avd" with the config.
    std::filesystem::path addAVD(const std::string& name, const std::string& config = "hw.device.name=pixel_9\n") {
        const auto folder = home / (name + ".avd");
        std::filesystem::create_directories(folder);
        writeFile(folder / "config.ini", config);
        writeFile(home / (name + ".ini"), "path=" + folder.string() + "\ntarget=android-35\n");
        return folder;
    }
};

const AndroidEmulator* named(const AndroidList& list, const std::string& avd) {
    for (const auto& emulator : list.emulators)
        if (emulator.avdName == avd) return &emulator;
    return nullptr;
}

}  // namespace

TEST(ADBAndroidSourceEmulators, InstalledAVDsSortedAndReadAgainWhenTheHomeChanges) {
    tolvane::testing::ScopedManualClock clock;
    EmulatorSource s;
    s.addAVD("Pixel_10");
    const auto two = s.addAVD("Pixel_2");
    auto list = s.source->list();
    ASSERT_EQ(list.emulators.size(), 2u);
    EXPECT_EQ(list.emulators[0].name, "Pixel 2");  // digits by their value
    EXPECT_EQ(list.emulators[1].name, "Pixel 10");
    EXPECT_TRUE(list.hasADB);
    EXPECT_FALSE(list.canStartEmulators);
    EXPECT_EQ(list.emulators[0].state, State::shutdown);
    EXPECT_EQ(list.emulators[0].folder, two);

    // A new AVD changes the home: seen at once. (The file system's clock
    // may not have moved since the first read: the home is dated after it.)
    s.addAVD("Nexus");
    timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, s.home.c_str(), later, 0), 0);
    EXPECT_EQ(s.source->list().emulators.size(), 3u);
    // A config edited inside its folder leaves the home as it was: seen once
    // the list is 10 seconds old.
    writeFile(two / "config.ini", "avd.ini.displayname=Renamed\n");
    EXPECT_FALSE(named(s.source->list(), "Pixel_2")->name == "Renamed");
    clock->advance(10s);
    EXPECT_EQ(named(s.source->list(), "Pixel_2")->name, "Renamed");
}

TEST(ADBAndroidSourceEmulators, WithoutAdbNoEmulatorsAndTheSDKLocatedEveryTime) {
    EmulatorSource s(std::nullopt, false);
    s.addAVD("Pixel_9");
    for (int refresh = 1; refresh <= 2; ++refresh) {
        auto list = s.source->list();
        EXPECT_TRUE(list.emulators.empty());
        EXPECT_FALSE(list.hasADB);
        EXPECT_EQ(s.locates, refresh);
    }
}

TEST(ADBAndroidSourceEmulators, ARunningEmulatorUnlistedByAdbShowsStartingThenWhy) {
    tolvane::testing::ScopedManualClock clock;
    tolvane::testing::LoggedInfo logged;
    // The server answers, but lists none of them (yet).
    tolvane::testing::FakeADBHostServer adb;
    adb.setList("List of devices attached\n");
    EmulatorSource s(adb.port());
    s.addAVD("Pixel_9");
    const auto locked = s.addAVD("Locked_Tablet");
    s.addAVD("Stopped");
    EmulatorLikeProcess discovered, holding;
    writeDiscoveryFile(s.running, discovered.pid(), {{"avd.id", "Pixel_9"}, {"port.serial", "5554"}});
    writeFile(locked / "hardware-qemu.ini.lock", std::to_string(holding.pid()));

    auto list = s.source->list();
    EXPECT_EQ(named(list, "Pixel_9")->state, State::booting);
    EXPECT_EQ(named(list, "Pixel_9")->notInADB, std::nullopt);
    EXPECT_EQ(named(list, "Locked_Tablet")->state, State::booting);
    EXPECT_EQ(named(list, "Stopped")->state, State::shutdown);

    clock->advance(20s);
    list = s.source->list();
    const auto server = "127.0.0.1:" + std::to_string(adb.port());
    // The test's server isn't on adb's own port, as a shell's would be.
    const auto shells = ", and adb in a shell uses port 5037 unless ANDROID_ADB_SERVER_PORT=" +
                        std::to_string(adb.port()) + " is set there";
    EXPECT_EQ(named(list, "Pixel_9")->notInADB,
              "the adb server on " + server + " doesn't list it (emulator-5554)" + shells);
    EXPECT_EQ(named(list, "Locked_Tablet")->notInADB, "the adb server on " + server + " doesn't list it" + shells);
    const auto restart = "ANDROID_ADB_SERVER_PORT=" + std::to_string(adb.port());
    EXPECT_EQ(named(list, "Pixel_9")->restartADB, restart + " adb kill-server, then " + restart + " adb start-server");
    EXPECT_EQ(named(list, "Stopped")->notInADB, std::nullopt);
    clock->advance(2s);
    s.source->list();
    auto lines = logged.lines();
    const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("running, but adb doesn't list it: the adb server on") != std::string::npos;
    });
    EXPECT_EQ(said, 2);  // once for each AVD, not again while the reason stays

    // It stops: back to shut down, and the bookkeeping starts afresh.
    discovered.end();
    list = s.source->list();
    EXPECT_EQ(named(list, "Pixel_9")->state, State::shutdown);
    EXPECT_EQ(named(list, "Pixel_9")->notInADB, std::nullopt);
}

// With no adb server answering, an emulator that has run for a long time
// is no emulator starting: that adb can't reach it is known at the first
// look, also for one adb listed a moment before it went away.
TEST(ADBAndroidSourceEmulators, ARunningEmulatorNoAdbServerAnswersForIsToldAtOnce) {
    tolvane::testing::ScopedManualClock clock;
    for (const bool listedBefore : {false, true}) {
        SCOPED_TRACE(listedBefore ? "listed before the server went" : "never listed");
        tolvane::testing::FakeADBHostServer adb;
        adb.setList("List of devices attached\nemulator-5554          device transport_id:1\n");
        EmulatorSource s(listedBefore ? std::optional<std::uint16_t>(adb.port()) : std::nullopt);
        TempDir tools;
        s.sdk.adb = tolvane::testing::scriptedADB(tools, "echo 1").adb;
        const auto folder = s.addAVD("Pixel_9");
        EmulatorLikeProcess emulator;
        writeDiscoveryFile(s.running, emulator.pid(),
                           {{"avd.id", "Pixel_9"}, {"avd.dir", folder.string()}, {"port.serial", "5554"}});
        const std::string server = "127.0.0.1:" + std::to_string(s.nobody.port());
        if (listedBefore) {
            ASSERT_EQ(named(s.source->list(), "Pixel_9")->serial, "emulator-5554");
            // The server goes: nothing answers where the source looks.
            s.serverPort = s.nobody.port();
            clock->advance(2s);
        }
        const auto list = s.source->list();
        EXPECT_EQ(named(list, "Pixel_9")->state, State::booting);
        EXPECT_EQ(named(list, "Pixel_9")->notInADB,
                  "no adb server answers on " + server + ", and adb in a shell uses port 5037 unless "
                  "ANDROID_ADB_SERVER_PORT=" + std::to_string(s.nobody.port()) + " is set there");
        EXPECT_EQ(named(list, "Pixel_9")->restartADB,
                  "ANDROID_ADB_SERVER_PORT=" + std::to_string(s.nobody.port()) + " adb start-server");
    }
}

TEST(ADBAndroidSourceEmulators, AnEmulatorAdbListedMomentsAgoIsLeftAsItWas) {
    tolvane::testing::ScopedManualClock clock;
    EmulatorSource s;
    const auto folder = s.addAVD("Pixel_7");
    EmulatorLikeProcess emulator;
    writeDiscoveryFile(s.running, emulator.pid(),
                       {{"avd.id", "Pixel_7"}, {"avd.dir", folder.string()}, {"port.serial", "5554"}});
    // adb lists it offline: named by its discovery file, starting, and no
    // shell command is run on it.
    auto [sdk, installed] = s.source->installedAVDs();
    auto merge = s.source->mergeEmulators({{"emulator-5554", "offline", {}, {}, "7", {}}}, installed, sdk);
    ASSERT_EQ(merge.emulators.size(), 1u);
    EXPECT_EQ(merge.emulators[0].serial, "emulator-5554");
    EXPECT_EQ(merge.emulators[0].state, State::booting);
    EXPECT_EQ(merge.seen, std::set<std::string>{"emulator-5554 7"});

    // Five seconds on, adb doesn't list it: left unchanged, shut down.
    clock->advance(5s);
    merge = s.source->mergeEmulators({}, installed, sdk);
    s.source->markUnlisted(merge.emulators, merge.running, ADBServer{}, true, {}, clock->monotonic());
    EXPECT_EQ(merge.emulators[0].state, State::shutdown);
    // Twenty seconds after the last listing the grace is over.
    clock->advance(16s);
    s.source->markUnlisted(merge.emulators, merge.running, ADBServer{}, true, {}, clock->monotonic());
    EXPECT_EQ(merge.emulators[0].state, State::booting);
}

TEST(ADBAndroidSourceEmulators, AnOfflineSerialShowsStartingOnlyWhileAnEmulatorRunsBehindIt) {
    // What tells that an emulator runs behind "emulator-5554": its discovery
    // file (by the console port), else the lock in its AVD's folder.
    struct Case {
        const char* what;
        bool discoveryFile;
        bool lock;
        bool ended;
        State shown;
    };
    const std::vector<Case> cases{
        {"discovery file of a live emulator", true, false, false, State::booting},
        {"lock of a live emulator", false, true, false, State::booting},
        {"discovery file and lock left by one that ended", true, true, true, State::shutdown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tolvane::testing::FakeADBHostServer server;
        server.setList("List of devices attached\nemulator-5554          offline transport_id:4\n");
        EmulatorSource s(server.port());
        TempDir tools;
        const auto folder = s.addAVD("Pixel_9");
        // Its console names the AVD and its folder when no discovery file
        // does (as the source's cache would, for an emulator it listed
        // before).
        s.sdk.adb = tolvane::testing::scriptedADB(
                        tools, "case \"$*\" in *path*) echo '" + folder.string() + "';; *) echo Pixel_9;; esac; echo OK")
                        .adb;
        EmulatorLikeProcess emulator;
        if (c.discoveryFile)
            writeDiscoveryFile(s.running, emulator.pid(),
                               {{"avd.id", "Pixel_9"}, {"avd.dir", folder.string()}, {"port.serial", "5554"}});
        if (c.lock) writeFile(folder / "hardware-qemu.ini.lock", std::to_string(emulator.pid()));
        if (c.ended) emulator.end();

        const auto list = s.source->list();
        ASSERT_EQ(list.emulators.size(), 1u);
        EXPECT_EQ(list.emulators[0].state, c.shown);
        EXPECT_EQ(list.emulators[0].serial.has_value(), c.shown == State::booting);
        EXPECT_EQ(tolvane::testing::callsMatching(tools, "shell"), 0u);  // offline: no boot question
    }
}

TEST(ADBAndroidSourceEmulators, AnUnnamedEmulatorIsSaidOnceUntilItLeavesAdbsList) {
    tolvane::testing::LoggedInfo logged;
    tolvane::testing::FakeADBHostServer server;
    EmulatorSource s(server.port());
    TempDir tools;
    // A console that answers every question with a bare "OK".
    s.sdk.adb = tolvane::testing::scriptedADB(tools, "echo OK").adb;
    const std::string listed = "List of devices attached\nemulator-5554          offline transport_id:1\n";
    // What is left of one that ended, which adb lists offline for a while,
    // is no emulator: nothing of it runs.
    server.setList(listed);
    EXPECT_TRUE(s.source->list().emulators.empty());
    // Its process runs, and tells no AVD.
    EmulatorLikeProcess running;
    writeDiscoveryFile(s.running, running.pid(), {{"port.serial", "5554"}});
    auto said = [&] {
        auto lines = logged.lines();
        return std::count(lines.begin(), lines.end(),
                          "adb: emulator-5554 (offline): its console didn't say which AVD it runs: no answer");
    };

    server.setList(listed);
    // Nothing names its AVD: listed under its serial, running, saying why,
    // and not to be used.
    const auto list = s.source->list();
    ASSERT_EQ(list.emulators.size(), 1u);
    const auto& unread = list.emulators[0];
    EXPECT_EQ(unread.avdName, "emulator-5554");
    EXPECT_EQ(unread.name, "emulator-5554");
    EXPECT_EQ(unread.state, State::booting);
    EXPECT_EQ(unread.serial, std::nullopt);
    EXPECT_EQ(unread.unidentified,
              "adb lists emulator-5554, but its console didn't say which AVD it runs (no answer) and neither did its "
              "process. An emulator started by another user or with another HOME answers only to that HOME's "
              "console token: start it again from this account to use it here.");
    const DeviceRecord record(unread);
    EXPECT_TRUE(record.isRunning());
    EXPECT_FALSE(record.isConnected());
    ASSERT_TRUE(record.issue(false));
    EXPECT_EQ(record.issue(false)->notReadyText(record), "emulator-5554 isn't ready: " + *unread.unidentified);
    s.source->list();
    EXPECT_EQ(said(), 1);
    // Once for what was left of the ended one, twice for the running one.
    EXPECT_EQ(tolvane::testing::callsMatching(tools, "-s emulator-5554 emu avd name"), 3u);
    EXPECT_EQ(tolvane::testing::callsMatching(tools, "shell"), 0u);  // offline: no boot question

    // Gone from adb's list, then back: said again.
    server.setList("List of devices attached\n");
    s.source->list();
    server.setList(listed);
    s.source->list();
    EXPECT_EQ(said(), 2);
}

// An emulator started with another AVD home and runtime folder: its
// discovery file lies where the app doesn't look and its AVD isn't in the
// app's AVD home. With this HOME its console names the AVD; with another
// HOME it answers only to that HOME's token, but its process names the AVD.
// Either way it is listed by its AVD, with the model its files give, and by
// its serial: the bare AVD name, which no AVD of the user's has, isn't its.
TEST(ADBAndroidSourceEmulators, AnEmulatorOfAnotherHomeIsNamedAndDescribedByItsConsoleOrProcess) {
    for (const bool otherHome : {false, true}) {
        SCOPED_TRACE(otherHome ? "another HOME" : "this HOME");
        tolvane::testing::EmulatorMachine machine;
        TempDir other;
        const auto otherAVDs = other / "home/.android/avd";
        std::filesystem::create_directories(otherAVDs);
        std::filesystem::create_directories(other / "run");
        tolvane::emulator::writeAVD(otherAVDs, {});
        std::optional<tolvane::testing::StandInEmulator> emulator;
        {
            std::optional<tolvane::testing::ScopedEnv> home;
            if (otherHome) home.emplace("HOME", (other / "home").string());
            tolvane::testing::ScopedEnv avds("ANDROID_AVD_HOME", otherAVDs.string());
            tolvane::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (other / "run").string());
            emulator.emplace(machine, "Pixel_9_API_35", false, tolvane::testing::StandInEmulator::appsFlags(),
                             other / "run/avd/running");
        }
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return machine.adb.stateOf(emulator->serial()) == "device"; },
                                                std::chrono::seconds(60)));
        const auto asked = machine.adb.run({"-s", emulator->serial(), "emu", "avd", "name"});
        ASSERT_EQ(asked.out.find("Pixel_9_API_35") == std::string::npos, otherHome) << asked.out;

        ADBAndroidSource::Environment environment;
        environment.defaults = UserDefaults::inMemory();
        auto source = ADBAndroidSource::create(nullptr, environment);
        const auto list = source->list();
        ASSERT_EQ(list.emulators.size(), 1u);
        const auto& pixel = list.emulators[0];
        EXPECT_EQ(pixel.avdName, "Pixel_9_API_35 (" + emulator->serial() + ")");
        EXPECT_EQ(pixel.name, "Pixel 9 API 35 (another AVD home)");
        EXPECT_EQ(pixel.serial, emulator->serial());
        EXPECT_EQ(pixel.unidentified, std::nullopt);
        EXPECT_EQ(pixel.deviceName, "pixel_9");
        EXPECT_EQ(pixel.apiLevel, 35);
        EXPECT_EQ(pixel.folder, otherAVDs / "Pixel_9_API_35.avd");
        EXPECT_EQ(DeviceRecord(pixel).productType, "pixel_9");
    }
}

// Two emulators: the user's, and one of another AVD home on the lower
// console port, of the same AVD name or of one the user has no AVD of.
// Whatever order adb lists them in, the user's AVD carries its own
// emulator's serial, and the other is marked as of another AVD home (by its
// serial, by name too when it has the user's AVD's name), with its own folder. With
// only the other running, the user's AVD is shut down: nothing of the
// other's shows on it.
TEST(ADBAndroidSourceEmulators, TheUsersAVDGoesOnlyToTheEmulatorOfItsFolder) {
    struct Case {
        const char* what;
        const char* listed;
    };
    const std::vector<Case> cases{
        {"the other folder's listed first",
         "emulator-5554          device transport_id:1\nemulator-5556          device transport_id:2\n"},
        {"the user's listed first",
         "emulator-5556          device transport_id:2\nemulator-5554          device transport_id:1\n"},
        {"only the other folder's runs", "emulator-5554          device transport_id:1\n"},
    };
    struct Other {
        std::string avd;
        std::string listedAs, name;
    };
    const std::vector<Other> others{
        {"Pixel_9", "Pixel_9 (emulator-5554)", "Pixel 9 (emulator-5554, another AVD home)"},
        {"Users_B", "Users_B (emulator-5554)", "Users B (another AVD home)"},
    };
    for (const auto& c : cases)
        for (const auto& o : others) {
            SCOPED_TRACE(std::string(c.what) + ", the other runs " + o.avd);
            tolvane::testing::FakeADBHostServer adb;
            adb.setList(std::string("List of devices attached\n") + c.listed);
            EmulatorSource s(adb.port());
            TempDir tools;
            s.sdk.adb = tolvane::testing::scriptedADB(tools, "echo 1").adb;
            const auto own = s.addAVD("Pixel_9", "hw.device.name=pixel_9\n");
            TempDir other;
            const auto otherFolder = other / (o.avd + ".avd");
            std::filesystem::create_directories(otherFolder);
            writeFile(otherFolder / "config.ini", "hw.device.name=pixel_9_pro\n");
            EmulatorLikeProcess ownProcess, otherProcess;
            writeDiscoveryFile(s.running, otherProcess.pid(),
                               {{"avd.id", o.avd}, {"avd.dir", otherFolder.string()}, {"port.serial", "5554"}});
            const bool ownRuns = std::string(c.listed).find("5556") != std::string::npos;
            if (ownRuns)
                writeDiscoveryFile(s.running, ownProcess.pid(),
                                   {{"avd.id", "Pixel_9"}, {"avd.dir", own.string()}, {"port.serial", "5556"}});

            const auto list = s.source->list();
            ASSERT_EQ(list.emulators.size(), 2u);
            const auto* users = named(list, "Pixel_9");
            ASSERT_TRUE(users);
            EXPECT_EQ(users->name, "Pixel 9");
            EXPECT_EQ(users->folder, own);
            EXPECT_EQ(users->serial, ownRuns ? std::optional<std::string>("emulator-5556") : std::nullopt);
            EXPECT_EQ(users->state, ownRuns ? State::booted : State::shutdown);
            const auto* theirs = named(list, o.listedAs);
            ASSERT_TRUE(theirs);
            EXPECT_EQ(theirs->name, o.name);
            EXPECT_EQ(DeviceRecord(*theirs).name, o.name) << "as the device list shows it";
            EXPECT_EQ(theirs->serial, "emulator-5554");
            EXPECT_EQ(theirs->folder, otherFolder);
            EXPECT_EQ(theirs->deviceName, "pixel_9_pro");

            // An agent naming the user's AVD gets the user's own emulator.
            std::vector<DeviceRecord> records;
            for (const auto& emulator : list.emulators) records.emplace_back(emulator);
            const auto meant = DeviceName::device("Pixel 9", records);
            ASSERT_TRUE(meant);
            EXPECT_EQ(meant->androidSerial(), users->serial);
            // Theirs by the name it is listed by, never by its bare AVD name.
            const auto listed = DeviceName::device(o.name, records);
            ASSERT_TRUE(listed);
            EXPECT_EQ(listed->androidSerial(), "emulator-5554");
            EXPECT_FALSE(DeviceName::device("Users B", records));
        }
}

namespace {

// A live process whose program this user can't read, as the whole machine
// shows it: a kernel thread, or a process of root's or another user's.
std::optional<std::int32_t> processWithUnreadableProgram() {
    const auto all = ProcessList("/proc").all();
    if (!all) return std::nullopt;
    for (const auto& process : *all)
        if (process.executablePath.empty() && !process.ended && process.pid != ::getpid()) return process.pid;
    return std::nullopt;
}

}  // namespace

// A crashed emulator of the user's AVD leaves its discovery file behind,
// naming the user's folder for a console port another home's emulator of
// that AVD name now runs on, its own file where the app doesn't look. The
// dead emulator's file is no word of the live one, nor is it when its id
// went on to a process whose program can't be read: the user's AVD stays
// shut down, and the other is listed by its serial.
TEST(ADBAndroidSourceEmulators, ADeadEmulatorsDiscoveryFileGivesTheUsersAVDToNoOther) {
    const auto unreadable = processWithUnreadableProgram();
    struct Case {
        const char* what;
        bool namesFolder;
        std::optional<std::int32_t> reused;  // a dead emulator's id now another's
    };
    std::vector<Case> cases = {{"its console names its folder", true, std::nullopt},
                               {"its console names no folder", false, std::nullopt}};
    if (unreadable) {
        cases.push_back({"its console names its folder, an id reused", true, unreadable});
        cases.push_back({"its console names no folder, an id reused", false, unreadable});
    }
    for (const auto& [what, namesFolder, reused] : cases) {
        SCOPED_TRACE(what);
        tolvane::testing::FakeADBHostServer adb;
        adb.setList("List of devices attached\nemulator-5554          device transport_id:1\n");
        EmulatorSource s(adb.port());
        const auto own = s.addAVD("Pixel_9", "hw.device.name=pixel_9\n");
        TempDir other;
        const auto otherFolder = other / "Pixel_9.avd";
        std::filesystem::create_directories(otherFolder);
        writeFile(otherFolder / "config.ini", "hw.device.name=pixel_9_pro\n");
        EmulatorLikeProcess otherProcess;
        writeDiscoveryFile(other / "running", otherProcess.pid(),
                           {{"avd.id", "Pixel_9"}, {"avd.dir", otherFolder.string()}, {"port.serial", "5554"}});
        TempDir tools;
        s.sdk.adb = tolvane::testing::scriptedADB(
                        tools, "case \"$*\" in *'avd name'*) echo Pixel_9; echo OK;; *'avd path'*) " +
                                   (namesFolder ? "echo '" + otherFolder.string() + "'; echo OK"
                                                : std::string("echo 'KO: unknown command'")) +
                                   ";; *) echo 1;; esac")
                        .adb;
        // The user's crashed emulators' files: their processes have ended.
        for (int i = 0; i < 10; ++i) {
            EmulatorLikeProcess crashed;
            crashed.end();
            writeDiscoveryFile(s.running, crashed.pid(),
                               {{"avd.id", "Pixel_9"}, {"avd.dir", own.string()}, {"port.serial", "5554"}});
        }
        if (reused)
            writeDiscoveryFile(s.running, *reused,
                               {{"avd.id", "Pixel_9"}, {"avd.dir", own.string()}, {"port.serial", "5554"}});

        const auto list = s.source->list();
        ASSERT_EQ(list.emulators.size(), 2u);
        const auto* users = named(list, "Pixel_9");
        ASSERT_TRUE(users);
        EXPECT_EQ(users->serial, std::nullopt);
        EXPECT_EQ(users->state, State::shutdown);
        EXPECT_EQ(users->notInADB, std::nullopt) << "not running, so nothing to say of adb";
        const auto* theirs = named(list, "Pixel_9 (emulator-5554)");
        ASSERT_TRUE(theirs);
        EXPECT_EQ(theirs->serial, "emulator-5554");
        if (namesFolder) {
            EXPECT_EQ(theirs->name, "Pixel 9 (emulator-5554, another AVD home)");
            EXPECT_EQ(theirs->deviceName, "pixel_9_pro");
        }
    }
    if (!unreadable) GTEST_SKIP() << "no process here whose program can't be read";
}

// An emulator of another user, as adb's server lists every local emulator:
// its console answers only that user's token and its process can't be
// looked at, but its console's listener says whose it is. Listed by its
// serial as that user's, with nothing to reach it by, and asked nothing.
TEST(ADBAndroidSourceEmulators, AnotherUsersEmulatorIsListedAsTheirsAndLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
    constexpr uid_t nobody = 65534;
    int ports[2];
    ASSERT_EQ(::pipe2(ports, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its console: a listener of that user's on a port the system picks,
        // handed on to a program started with the test's environment, so
        // that the test's look at the machine sees it.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(1);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0)
            ::_exit(1);
        const std::uint16_t port = ntohs(where.sin_port);
        if (::write(ports[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) ::_exit(1);
        ::execle("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr), environ);
        ::_exit(1);
    }
    ::close(ports[1]);
    std::uint16_t port = 0;
    const auto got = ::read(ports[0], &port, sizeof port);
    ::close(ports[0]);
    struct Ended {
        pid_t pid;
        ~Ended() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } ended{child};
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof port));

    const auto serial = "emulator-" + std::to_string(port);
    auto user = UserAccount::of(nobody).userName;
    if (user.empty()) user = std::to_string(nobody);
    // What its console answers: only that user's token, or (a console
    // that lets anyone ask) the AVD it runs, even the user's own AVD and
    // folder. However well its AVD is known, it is that user's.
    const auto answering = [](const std::string& path) {
        return "case \"$*\" in *'avd name'*) echo Pixel_9; echo OK;; *'avd path'*) echo '" + path +
               "'; echo OK;; *) echo 'KO: authentication required';; esac";
    };
    const std::vector<std::pair<const char*, int>> kinds = {
        {"its console asks for that user's token", 0}, {"its console names the AVD", 1},
        {"its console names the user's AVD and folder", 2}};
    for (const auto& [what, kind] : kinds) {
        SCOPED_TRACE(what);
        tolvane::testing::FakeADBHostServer adb;
        adb.setList("List of devices attached\n" + serial + "          device transport_id:1\n");
        EmulatorSource s(adb.port());
        TempDir tools;
        const auto own = s.addAVD("Pixel_9");
        s.sdk.adb = tolvane::testing::scriptedADB(tools, kind == 0   ? std::string("echo 'KO: authentication required'")
                                                         : kind == 1 ? answering("unknown")
                                                                     : answering(own.string()))
                        .adb;
        const auto list = s.source->list();
        ASSERT_EQ(list.emulators.size(), 2u);
        const std::string listedAs = kind == 0 ? serial : "Pixel_9 (" + serial + ")";
        const auto* theirs = named(list, listedAs);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(theirs->name, kind == 0 ? serial + " (" + user + "'s)" : "Pixel 9 (" + serial + ", " + user + "'s)");
        EXPECT_EQ(theirs->serial, std::nullopt);
        EXPECT_EQ(theirs->unidentified, "adb lists " + serial + ", an emulator of another user (" + user + ")" +
                                            (kind == 0 ? "" : " running Pixel_9") +
                                            ". Tolvane lists it but doesn't mirror, drive or stop another user's "
                                            "emulator.");
        EXPECT_EQ(named(list, "Pixel_9")->serial, std::nullopt) << "the user's AVD isn't theirs";
        EXPECT_EQ(tolvane::testing::callsMatching(tools, "shell"), 0u);
        // Named as listed, it is refused as not ready, with why.
        std::vector<DeviceRecord> records;
        for (const auto& emulator : list.emulators) records.emplace_back(emulator);
        const auto meant = DeviceName::device(listedAs, records);
        ASSERT_TRUE(meant);
        EXPECT_FALSE(meant->isConnected());
        ASSERT_TRUE(meant->issue(false));
        EXPECT_EQ(meant->issue(false)->notReadyText(*meant), theirs->name + " isn't ready: " + *theirs->unidentified);
    }
}

TEST(ADBAndroidSourceEmulators, EmulatorsAdbListsThroughTheRealServer) {
    tolvane::testing::LoggedInfo logged;
    AdbServerProcess adb;
    tolvane::testing::ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    tolvane::testing::ScopedEnv socket("ADB_SERVER_SOCKET", nullptr);
    tolvane::testing::ScopedEnv address("ANDROID_ADB_SERVER_ADDRESS", nullptr);
    VirtualAndroidPhone first, second;
    EmulatorLikeProcess firstProcess, secondProcess;
    tolvane::testing::HeldPort firstGRPC, secondGRPC;  // their gRPC ports, handed out by the system

    EmulatorSource s(adb.port());
    const auto folder = s.addAVD("Pixel_9", "hw.device.name=pixel_9\nhw.gpu.mode=auto\n");
    writeFile(folder / "hardware-qemu.ini", "hw.gpu.mode=swiftshader_indirect\n");
    const auto firstSerial = tolvane::testing::registerEmulatorWithADB(adb, first.port());
    const auto secondSerial = tolvane::testing::registerEmulatorWithADB(adb, second.port());
    writeDiscoveryFile(s.running, firstProcess.pid(),
                       {{"avd.dir", folder.string()},
                        {"port.serial", std::to_string(first.port() - 1)},
                        {"grpc.port", firstGRPC.text()},
                        {"grpc.token", "secret"},
                        {"cmdline", "\"/sdk/emulator/emulator\" \"-avd\" \"Pixel_9\" \"-grpc-use-token\""}});

    // The first runs the installed AVD; nothing names the second's AVD (its
    // console doesn't answer), so it is listed under its serial, unusable,
    // and said so once.
    auto list = s.source->list();
    ASSERT_EQ(list.emulators.size(), 2u);
    ASSERT_TRUE(named(list, secondSerial));
    EXPECT_TRUE(named(list, secondSerial)->unidentified);
    const auto& pixel = *named(list, "Pixel_9");
    EXPECT_EQ(pixel.serial, firstSerial);
    EXPECT_EQ(pixel.state, State::booted);
    EXPECT_EQ(pixel.osVersion, "15");
    EXPECT_EQ(pixel.slowMirror, "it draws in software (swiftshader_indirect)");
    EXPECT_EQ(pixel.notInADB, std::nullopt);
    EXPECT_TRUE(list.phones.empty());  // emulators never become phones
    s.source->list();
    auto lines = logged.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.starts_with("adb: " + secondSerial +
                                                        " (device): its console didn't say which AVD it runs: ");
                            }),
              1);

    // A second emulator of the same AVD gets an entry of its own; whichever
    // adb lists first keeps the installed one.
    writeDiscoveryFile(s.running, secondProcess.pid(),
                       {{"avd.id", "Pixel_9"},
                        {"port.serial", std::to_string(second.port() - 1)},
                        {"grpc.port", secondGRPC.text()}});
    list = s.source->list();
    ASSERT_EQ(list.emulators.size(), 2u);
    const auto* installed = named(list, "Pixel_9");
    ASSERT_TRUE(installed && installed->serial);
    EXPECT_EQ(installed->folder, folder);
    const auto other = *installed->serial == firstSerial ? secondSerial : firstSerial;
    const auto* extra = named(list, "Pixel_9 (" + other + ")");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->name, "Pixel 9 (" + other + ")");
    EXPECT_EQ(extra->serial, other);
    EXPECT_EQ(extra->state, State::booted);
    EXPECT_EQ(extra->osVersion, "15");
    EXPECT_EQ(extra->slowMirror, std::nullopt);
    EXPECT_EQ(extra->folder, std::nullopt);
}

TEST(ADBAndroidSourceEmulators, TheStandInSDKsEmulatorShowsBootedOnItsAVD) {
    tolvane::testing::EmulatorMachine machine;
    const auto folder = machine.writeAVD();
    tolvane::testing::StandInEmulator emulator(machine);
    ASSERT_TRUE(emulator.waitForBoot());

    // Everything as on a user's machine: the SDK, the adb server and the
    // discovery folder found from the environment.
    ADBAndroidSource::Environment environment;
    environment.defaults = UserDefaults::inMemory();
    auto source = ADBAndroidSource::create(nullptr, environment);
    const auto list = source->list();
    EXPECT_TRUE(list.canStartEmulators);
    ASSERT_EQ(list.emulators.size(), 1u);
    const auto& pixel = list.emulators[0];
    EXPECT_EQ(pixel.avdName, "Pixel_9_API_35");
    EXPECT_EQ(pixel.name, "Pixel 9 API 35");
    EXPECT_EQ(pixel.serial, emulator.serial());
    EXPECT_EQ(pixel.state, State::booted);
    EXPECT_EQ(pixel.folder, folder);
    EXPECT_EQ(pixel.apiLevel, 35);
    EXPECT_EQ(pixel.slowMirror, std::nullopt);  // started as the app starts it: gRPC on, a window, the host's GPU
    EXPECT_EQ(pixel.notInADB, std::nullopt);
    EXPECT_TRUE(EmulatorEndpoint::forSerial(emulator.serial(), EmulatorEndpoint::discoveryFolder()));

    // It ends: shut down again, with no serial.
    emulator.process().signal(SIGTERM);
    ASSERT_TRUE(emulator.process().waitForEnd(std::chrono::seconds(30)));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !source->list().emulators[0].serial; },
                                            std::chrono::seconds(30)));
    EXPECT_EQ(source->list().emulators[0].state, State::shutdown);
}

TEST(ADBAndroidSourceEmulators, AnEmulatorThatEndedShowsShutDownWhileAdbStillListsItOffline) {
    struct Case {
        const char* how;
        std::function<void(tolvane::testing::EmulatorMachine&, tolvane::testing::StandInEmulator&)> end;
    };
    const std::vector<Case> cases{
        {"killed",
         [](auto&, auto& emulator) { emulator.process().signal(SIGKILL); }},
        {"quit through its console",
         [](auto& machine, auto& emulator) { machine.adb.run({"-s", emulator.serial(), "emu", "kill"}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        tolvane::testing::EmulatorMachine machine;
        machine.writeAVD();
        tolvane::testing::StandInEmulator emulator(machine);
        ASSERT_TRUE(emulator.waitForBoot());
        // What the adb server lists once an emulator's transport has broken,
        // for as long as a test needs it: the serial, offline, under the
        // transport id it had.
        tolvane::testing::FakeADBHostServer lingering;
        std::atomic<bool> throughLingering{false};
        ADBAndroidSource::Environment environment;
        environment.defaults = UserDefaults::inMemory();
        environment.server = [&] { return throughLingering ? lingering.server() : ADBServer::current(); };
        auto source = ADBAndroidSource::create(nullptr, environment);
        const auto shown = [&] { return source->list().emulators.at(0); };
        ASSERT_EQ(shown().state, State::booted);

        std::string transport;
        {
            std::istringstream listed(machine.adb.run({"devices", "-l"}).out);
            for (std::string line; std::getline(listed, line);)
                if (line.starts_with(emulator.serial() + " ")) transport = line.substr(line.rfind("transport_id:"));
        }
        ASSERT_FALSE(transport.empty());
        lingering.setList("List of devices attached\n" + emulator.serial() + "         offline " + transport + "\n");

        // Offline while its process runs: starting (again).
        throughLingering = true;
        EXPECT_EQ(shown().state, State::booting);
        EXPECT_EQ(shown().serial, emulator.serial());

        throughLingering = false;
        c.end(machine, emulator);
        ASSERT_TRUE(emulator.process().waitForEnd(std::chrono::seconds(30)));
        throughLingering = true;
        auto ended = shown();
        EXPECT_EQ(ended.state, State::shutdown);
        EXPECT_EQ(ended.serial, std::nullopt);
        EXPECT_EQ(ended.notInADB, std::nullopt);

        // The real server, until it lets the serial go: never starting.
        throughLingering = false;
        int startingWhileListed = 0;
        ASSERT_TRUE(tolvane::testing::waitUntil(
            [&] {
                const auto state = machine.adb.stateOf(emulator.serial());
                if (shown().state == State::booting) ++startingWhileListed;
                return state.empty();
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(startingWhileListed, 0);
        EXPECT_EQ(shown().state, State::shutdown);
    }
}
