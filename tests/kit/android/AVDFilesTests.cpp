/*
 * Tests what is read from AVD folders and running emulators without changing either. It goes from
 * parsing key-value text, through finding an AVD's folder and building records from a whole home,
 * to deciding which process holds an AVD. The later tests cover the explanations built on these
 * facts: why mirroring is slow, why adb doesn't list an emulator and how to restart its server.
 * Processes are either real ones with an emulator's name or entries in a fake /proc folder, so
 * results don't depend on what else runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "FakeEmulatorConsole.h"
#include "FakeProcFolder.h"
#include "HeldPort.h"
#include "RunningEmulator.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "android/ADB.h"
#include "android/ADBServer.h"
#include "android/AVDFiles.h"
#include "android/EmulatorEndpoint.h"
#include "platform/ProcessList.h"

using namespace tolvane;
using tolvane::testing::EmulatorLikeProcess;
using tolvane::testing::HeldPort;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;
using Values = AVDFiles::Values;

TEST(AVDFiles, ParseINI) {
    struct Row {
        std::string text;
        Values values;
    };
    // The first equals sign splits the line, so the value of "a=b=c" is "b=c". Lines without a
    // key, without an equals sign or starting with # are dropped, and of repeated keys the last
    // one wins. Every Unicode line break ends a line, and "\r\n" counts as one.
    const Row rows[] = {
        {"a=b=c", {{"a", "b=c"}}},
        {"  hw.lcd.width \t=  1080  ", {{"hw.lcd.width", "1080"}}},
        {"empty=", {{"empty", ""}}},
        {"=orphan\n# comment=1\n #also=2\nno equals sign\n\n", {}},
        {"a=1\r\nb=2\rc=3\nd=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"a=1\vb=2\fc=3\u0085d=4\u2028e=5\u2029f=6",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}}},
        {"key=first\nkey=second", {{"key", "second"}}},
        {"\u00a0name\u3000=\u2003value\u00a0", {{"name", "value"}}},  // Unicode blanks trimmed too
        {"path=/Users/me/.android/avd/Pixel 9.avd", {{"path", "/Users/me/.android/avd/Pixel 9.avd"}}},
        {"", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(AVDFiles::parseINI(row.text), row.values) << row.text;

    TempDir folder;
    // A missing file, text that isn't UTF-8 and a folder all give an absent result, which callers
    // can tell from a readable file without keys.
    EXPECT_EQ(AVDFiles::readINI(folder / "missing.ini"), std::nullopt);
    writeFile(folder / "latin1.ini", "name=caf\xe9\n");
    EXPECT_EQ(AVDFiles::readINI(folder / "latin1.ini"), std::nullopt);  // not UTF-8
    EXPECT_EQ(AVDFiles::readINI(folder.path()), std::nullopt);           // a folder
}

TEST(AVDFiles, EmulatorProcessesByTheirProgramName) {
    EmulatorLikeProcess qemu("qemu-system-aarch64");
    EmulatorLikeProcess emulator("emulator");
    // A process of the same kind with an ordinary name shows that the name decides, not the way
    // these helpers are started.
    EmulatorLikeProcess other("sleep");
    EXPECT_TRUE(AVDFiles::isEmulatorProcess(qemu.pid()));
    EXPECT_TRUE(AVDFiles::isEmulatorProcess(emulator.pid()));
    EXPECT_FALSE(AVDFiles::isEmulatorProcess(other.pid()));
    // Ids that kill() reads as process groups are no process.
    EXPECT_FALSE(AVDFiles::isEmulatorProcess(0));
    EXPECT_FALSE(AVDFiles::isEmulatorProcess(-1));
    // The process has ended but its id is still known here; an id without a live process has to be
    // refused.
    qemu.end();
    EXPECT_FALSE(AVDFiles::isEmulatorProcess(qemu.pid()));

    // A live process whose program can't be read counts as an emulator.
    tolvane::testing::FakeProcFolder proc;
    // The process is really alive, but the fake /proc gives it no executable. The same process was
    // refused above when its program could be read, so the changed answer comes from the
    // unreadable program alone.
    proc.setProcess(other.pid(), 100);
    EXPECT_TRUE(AVDFiles::isEmulatorProcess(other.pid(), proc.processes()));
}

// What a discovery file may name: the user's own emulator, its program read.
TEST(AVDFiles, TheUsersOwnEmulatorProcesses) {
    EmulatorLikeProcess qemu("qemu-system-aarch64");
    EmulatorLikeProcess emulator("emulator");
    EmulatorLikeProcess other("sleep");
    EmulatorLikeProcess ended;
    ended.end();
    // This check is stricter than isEmulatorProcess: it needs a live process of this user whose
    // program can be read and is an emulator.
    const std::pair<std::int32_t, bool> live[] = {
        {qemu.pid(), true}, {emulator.pid(), true}, {other.pid(), false}, {ended.pid(), false}, {0, false}, {-1, false}};
    for (const auto& [pid, own] : live) EXPECT_EQ(AVDFiles::isOwnEmulatorProcess(pid), own) << pid;

    // Processes as /proc shows them, whatever runs here.
    tolvane::testing::FakeProcFolder proc;
    const auto me = static_cast<std::uint32_t>(::getuid());
    struct Row {
        const char* what;
        std::uint32_t uid;
        // An unreadable program means no here, while isEmulatorProcess takes it for an emulator.
        // One avoids disturbing an AVD that may be in use, the other avoids trusting a process
        // nobody can identify.
        std::optional<std::string> program;  // none: it can't be read
        char state;
        bool own;
    };
    const Row rows[] = {
        {"the user's emulator", me, "/sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64", 'S', true},
        {"its program can't be read (a kernel thread)", me, std::nullopt, 'S', false},
        {"another user's emulator", me + 1, "/sdk/emulator/emulator", 'S', false},
        {"another user's, its program unread", me + 1, std::nullopt, 'S', false},
        {"the user's emulator, ended and not reaped", me, "/sdk/emulator/emulator", 'Z', false},
        {"the user's other program", me, "/usr/bin/sleep", 'S', false},
    };
    std::int32_t pid = 100;
    TempDir avd;
    for (const auto& row : rows) {
        // Each row gets a process id of its own, from 101 up, so that it can't inherit the
        // executable set for an earlier row.
        ++pid;
        proc.setProcess(pid, 100, row.state);
        // The user id and the state are written here; the state has to match the one given to
        // setProcess, or the two fake entries would disagree about a process that has ended.
        proc.setStatus(pid, 1, row.uid, 0, row.state);
        if (row.program) proc.setExecutable(pid, *row.program);
        EXPECT_EQ(AVDFiles::isOwnEmulatorProcess(pid, proc.processes()), row.own) << row.what;
        // The AVD folder's lock naming it: running as the user's only then.
        std::ofstream(avd.path() / "hardware-qemu.ini.lock", std::ios::trunc) << pid;
        // The same six cases again, reached through the lock file: a lock that names a process is
        // not enough unless that process passes the check for the user's own emulator.
        EXPECT_EQ(AVDFiles::ownRunningPID(avd.path(), proc.processes()).has_value(), row.own) << row.what;
    }
}

TEST(AVDFiles, ALiveProcessOfAnotherUserCountsAsAlive) {
    // Root's signal probe would not be refused, so the case this test is about can't arise for
    // root.
    if (::geteuid() == 0) GTEST_SKIP() << "root may signal every process";
    // Process 1 belongs to root: the probe is refused, and its program
    // (unreadable, or init's) decides.
    EXPECT_EQ(AVDFiles::isEmulatorProcess(1), !tolvane::ProcessList::machine().executablePath(1).has_value());
}

TEST(AVDFiles, TheProcessHoldingAnAVDFolder) {
    TempDir avd;
    EmulatorLikeProcess emulator;
    EmulatorLikeProcess other("sleep");
    const auto pid = std::to_string(emulator.pid());
    struct Row {
        std::string lock;
        std::optional<std::int32_t> pid;
    };
    // Zero bytes and blanks around the number are trimmed and a plus sign is accepted. Then the
    // whole text has to be a positive number, so "12ab" is refused and not read as 12, and
    // 99999999999 fails because it doesn't fit in 32 bits.
    const Row rows[] = {
        {pid, emulator.pid()},
        {pid + std::string("\0\0\n", 3), emulator.pid()},
        {std::string("\0 \n", 3) + pid + std::string(" \0", 2), emulator.pid()},
        {"+" + pid, emulator.pid()},
        {std::to_string(other.pid()), std::nullopt},  // alive, but no emulator
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"12ab", std::nullopt},
        {"", std::nullopt},
        {"99999999999", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    EXPECT_EQ(AVDFiles::runningPID(avd.path()), std::nullopt);  // no lock file
    for (const auto& row : rows) {
        writeFile(avd / "hardware-qemu.ini.lock", row.lock);
        EXPECT_EQ(AVDFiles::runningPID(avd.path()), row.pid) << row.lock;
    }
    writeFile(avd / "hardware-qemu.ini.lock", pid + "\n");
    // The lock file still names the process after it has ended; a stale lock must not make the AVD
    // look busy.
    emulator.end();
    EXPECT_EQ(AVDFiles::runningPID(avd.path()), std::nullopt);
}

namespace {

// An AVD home in a temporary folder: "<name>.ini" files and AVD folders.
struct AVDHome {
    // The home is one level below this folder because path.rel is resolved against the home's
    // parent; tests put folders beside the home to check that.
    TempDir root;
    std::filesystem::path home = root / "avd";
    AVDHome() { std::filesystem::create_directories(home); }

    // Takes a path relative to root, not to home, so AVDs inside the home need the "avd/" prefix.
    // It writes a config.ini each time because a folder without one doesn't count as an AVD.
    std::filesystem::path folder(const std::string& relative, const std::string& config = "hw.device.name=pixel_9\n") {
        auto path = root / relative;
        std::filesystem::create_directories(path);
        writeFile(path / "config.ini", config);
        return path;
    }
    void ini(const std::string& name, const std::string& text) { writeFile(home / (name + ".ini"), text); }
};

void touch(const std::filesystem::path& file, std::time_t seconds) {
    writeFile(file, "");
    // The first entry is the access time and the second the modification time. Whole seconds let a
    // test compare the result exactly.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace

TEST(AVDFiles, TheFolderRule) {
    AVDHome avds;
    const auto byPath = avds.folder("elsewhere/ByPath.avd");
    const auto byRelative = avds.folder("avd-rel/ByRelative.avd");
    const auto byName = avds.folder("avd/ByName.avd");
    // This folder exists but has no config.ini, which makes it a false match that the rule has to
    // pass over.
    std::filesystem::create_directories(avds.root / "empty/NoConfig.avd");

    struct Row {
        std::string id;
        Values ini;
        std::optional<std::filesystem::path> folder;
    };
    // The order is "path", then "path.rel", then the folder named after the id inside the home. A
    // candidate that doesn't qualify passes the search on to the next, so a stale "path" doesn't
    // hide an AVD that can still be found by name.
    const Row rows[] = {
        {"ByPath", {{"path", byPath.string()}, {"path.rel", "avd-rel/ByRelative.avd"}}, byPath},
        // "path" names a folder without config.ini: "path.rel" is next.
        {"X", {{"path", (avds.root / "empty/NoConfig.avd").string()}, {"path.rel", "avd-rel/ByRelative.avd"}},
         byRelative},
        {"ByName", {}, byName},
        {"ByName", {{"path", "/nowhere/at/all.avd"}}, byName},
        {"Nothing", {{"path", "/nowhere/at/all.avd"}}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(AVDFiles::avdFolder(row.id, row.ini, avds.home), row.folder);
        // A home written with a trailing separator has the same parent.
        EXPECT_EQ(AVDFiles::avdFolder(row.id, row.ini, avds.home / ""), row.folder ? std::optional(*row.folder) : std::nullopt);
    }

    // By name, from the AVD's ini file in the home; a missing one counts as
    // one without keys.
    avds.ini("Moved", "path.rel=avd-rel/ByRelative.avd\n");
    EXPECT_EQ(AVDFiles::folder("Moved", avds.home), byRelative);
    // ByName has no ini file at all in this home, so only its folder name can lead to it.
    EXPECT_EQ(AVDFiles::folder("ByName", avds.home), byName);
    EXPECT_EQ(AVDFiles::folder("Unknown", avds.home), std::nullopt);
}

TEST(AVDFiles, TheAVDHomeReadIntoRecords) {
    AVDHome avds;
    const auto pixel = avds.folder("avd/Pixel_9_API_35.avd",
                                   "hw.device.name=pixel_9\nimage.sysdir.1=system-images/android-35/google_apis/x86_64/\n"
                                   "hw.gpu.mode=auto\nhw.lcd.width=1080\nhw.lcd.height=2424\nhw.lcd.density=420\n");
    avds.ini("Pixel_9_API_35", "avd.ini.encoding=UTF-8\npath=" + pixel.string() + "\ntarget=android-35\n");
    // Two files record use; this one is 100 seconds newer, and the later time is the one expected
    // below.
    touch(pixel / "hardware-qemu.ini", 1'700'000'100);
    touch(pixel / "emulator-user.ini", 1'700'000'000);

    const auto watch = avds.folder("avd/Watch.avd", "tag.ids=android-wear\nhw.device.name=wearos_large_round\n");
    // There is no path line, so the folder has to be found by its name inside the home.
    avds.ini("Watch", "target=android-34\n");
    touch(watch / "emulator-user.ini", 1'700'000'500);

    avds.ini("Lost", "path=/nowhere/Lost.avd\n");  // no folder: left out
    std::filesystem::create_directories(avds.home / "Broken.avd/config.ini");  // config.ini can't be read
    avds.ini("Broken", "");
    avds.folder("avd/Shouting.avd");
    avds.ini("Shouting", "");
    std::filesystem::rename(avds.home / "Shouting.ini", avds.home / "Shouting.INI");  // not an ini file
    avds.ini("Latin", "path=caf\xe9\n");  // not UTF-8

    auto found = AVDFiles::installed(avds.home);
    // Sorting by name makes the positions below certain, because the test relies on no order from
    // installed().
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.avdName < b.avdName; });
    // Six AVDs were written and four of them are unusable, each for another reason. One bad entry
    // must neither appear nor keep the others from being listed.
    ASSERT_EQ(found.size(), 2u);
    const auto& phone = found[0];
    EXPECT_EQ(phone.avdName, "Pixel_9_API_35");
    // The config has no display name, so the name is made from the id with its underscores shown
    // as blanks.
    EXPECT_EQ(phone.name, "Pixel 9 API 35");
    EXPECT_EQ(phone.apiLevel, 35);
    EXPECT_EQ(phone.osVersion, "15");
    EXPECT_EQ(phone.gpuMode, "auto");
    EXPECT_EQ(phone.folder, pixel);
    EXPECT_EQ(phone.lastUsedAt, Clock::WallTime(std::chrono::seconds(1'700'000'100)));  // the later of the two
    EXPECT_FALSE(phone.isTablet());

    const auto& wear = found[1];
    EXPECT_EQ(wear.avdName, "Watch");
    EXPECT_TRUE(wear.isWearOS && wear.hasRoundScreen);
    EXPECT_EQ(wear.folder, watch);
    EXPECT_EQ(wear.lastUsedAt, Clock::WallTime(std::chrono::seconds(1'700'000'500)));

    // This folder holds neither of the two files that record use, so there is no time to report.
    EXPECT_EQ(AVDFiles::lastUsed(avds.root.path()), std::nullopt);
    // A home that doesn't exist gives an empty list and no error.
    EXPECT_TRUE(AVDFiles::installed(avds.root / "missing").empty());
}

TEST(AVDFiles, RunningGPUModeAndSlowMirrorReasons) {
    TempDir avd;
    EXPECT_EQ(AVDFiles::runningGPUMode(avd.path()), std::nullopt);
    writeFile(avd / "hardware-qemu.ini", "hw.cpu.ncore = 4\nhw.gpu.mode = swiftshader_indirect\n");
    EXPECT_EQ(AVDFiles::runningGPUMode(avd.path()), "swiftshader_indirect");

    HeldPort grpc;  // a port the system hands out
    EmulatorEndpoint windowed;
    windowed.port = grpc.port();
    auto headless = windowed;
    headless.headless = true;
    // Copied from the headless endpoint, so it differs only in its extra flags, and the row using
    // it shows what those flags change.
    auto ownFlags = headless;
    ownFlags.otherFlags = {"-memory", "4096"};
    using O = std::optional<std::string>;
    struct Row {
        std::optional<EmulatorEndpoint> endpoint;
        O running, configured, reason;
    };
    // A missing endpoint is reported before anything else. Then an emulator started with flags of
    // its own gives no reason, even without a window and drawing in software. After that comes the
    // missing window, and last a software renderer, unless the AVD's own setting names the same
    // one; "auto", an empty setting and none at all don't count as such a choice.
    const Row rows[] = {
        {std::nullopt, "host", "host", "its gRPC service is off"},
        {std::nullopt, std::nullopt, std::nullopt, "its gRPC service is off"},
        {ownFlags, "swiftshader_indirect", std::nullopt, std::nullopt},
        {headless, "host", std::nullopt, "it runs without a window"},
        {windowed, "swiftshader_indirect", "swiftshader_indirect", std::nullopt},  // chosen by the AVD
        {windowed, "swiftshader_indirect", "auto", "it draws in software (swiftshader_indirect)"},
        {windowed, "swiftshader_indirect", "", "it draws in software (swiftshader_indirect)"},
        {windowed, "guest", std::nullopt, "it draws in software (guest)"},
        {windowed, "SwiftShader", std::nullopt, std::nullopt},  // names compare exactly
        {windowed, "host", std::nullopt, std::nullopt},
        {windowed, std::nullopt, std::nullopt, std::nullopt},
    };
    // The row number is printed on failure because several rows expect the same reason and
    // couldn't be told apart by it.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(AVDFiles::slowMirrorReason(rows[i].endpoint, rows[i].running, rows[i].configured), rows[i].reason)
            << i;
}

TEST(AVDFiles, WhyAdbDoesNotListARunningEmulator) {
    const ADBServer server{"127.0.0.1", 5037};
    // When no server answers, that is the whole reason; the console port and the listed serials no
    // longer matter.
    EXPECT_EQ(AVDFiles::notInADBReason(server, false, 5554, {"emulator-5556"}), "no adb server answers on 127.0.0.1:5037");
    // With the console port unknown, any of the listed emulators might be the one meant, so they
    // are named. An empty list leaves only the plain statement.
    EXPECT_EQ(AVDFiles::notInADBReason(server, true, std::nullopt, {"emulator-5556", "emulator-5558"}),
              "adb lists emulator-5556, emulator-5558, whose console didn't say which AVD it runs");
    EXPECT_EQ(AVDFiles::notInADBReason(server, true, std::nullopt, {}), "the adb server on 127.0.0.1:5037 doesn't list it");
    // A known port gives the serial to look for, 5554 meaning emulator-5554. The hint about the
    // shell is added only for a port other than 5037, since there a plain adb command would ask a
    // different server.
    EXPECT_EQ(AVDFiles::notInADBReason(ADBServer{"127.0.0.1", 6000}, true, 5554, {"emulator-5556"}),
              "the adb server on 127.0.0.1:6000 doesn't list it (emulator-5554), and adb in a shell uses port 5037 "
              "unless ANDROID_ADB_SERVER_PORT=6000 is set there");
    EXPECT_EQ(AVDFiles::notInADBReason(ADBServer{"127.0.0.1", 6000}, false, std::nullopt, {}),
              "no adb server answers on 127.0.0.1:6000, and adb in a shell uses port 5037 unless "
              "ANDROID_ADB_SERVER_PORT=6000 is set there");
}

TEST(AVDFiles, TheCommandThatRestartsTheServerNamesIt) {
    struct Row {
        ADBServer server;
        bool answered;
        std::string command;
    };
    // A server on this machine is named by its port, even the usual 5037, so that a variable set
    // in the user's shell can't redirect the command. Another address needs the socket form. The
    // kill step appears only if a server answered, as there is nothing to stop otherwise.
    const Row rows[] = {
        {{"127.0.0.1", 5037}, false, "ANDROID_ADB_SERVER_PORT=5037 adb start-server"},
        {{"127.0.0.1", 6000}, true,
         "ANDROID_ADB_SERVER_PORT=6000 adb kill-server, then ANDROID_ADB_SERVER_PORT=6000 adb start-server"},
        {{"10.0.0.2", 5037}, false, "ADB_SERVER_SOCKET=tcp:10.0.0.2:5037 adb start-server"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AVDFiles::restartADBCommand(row.server, row.answered), row.command) << row.server.description();
}

TEST(AVDFiles, TheAVDAnEmulatorsConsoleNames) {
    // Debian's adb asks a console on a loopback port, as it asks an emulator's.
    TempDir home;
    // HOME points to an empty temporary folder, so the adb started here doesn't pick up files from
    // the home of whoever runs the test.
    tolvane::testing::ScopedEnv homeVariable("HOME", home.path().string());
    tolvane::testing::FakeEmulatorConsole console;
    AndroidSDK adb;
    adb.adb = "/usr/bin/adb";
    console.answer("avd name", "Pixel_9_API_35\r\n");
    // Debian's adb (29) drains what the console answers instead of printing
    // it; the SDK's own adb prints it.
    const auto named = AVDFiles::avdName(console.serial(), adb);
    // Both outcomes are accepted because they depend on the installed adb; a wrong name still
    // fails.
    EXPECT_TRUE(!named || *named == "Pixel_9_API_35") << *named;
    // Whatever adb prints, the console must have received exactly this one command, which proves
    // that the question was asked.
    EXPECT_EQ(console.commands(), std::vector<std::string>{"avd name"});

    // A console that says only "OK", or lines of blanks, names nothing.
    TempDir scripts;
    struct Row {
        std::string output;
        std::optional<std::string> name;
    };
    // The backslashes are doubled so that they reach the script as text and its printf turns them
    // into line ends. The first line that isn't blank is the name, trimmed, unless it is "OK" or
    // starts an error with "KO:".
    const Row rows[] = {
        {"OK", std::nullopt},
        {"", std::nullopt},
        {"  \\r\\nOK\\r\\n", std::nullopt},
        {"Pixel_7\\r\\nOK\\r\\n", "Pixel_7"},
        {"\\n  Pixel_7  \\nOK\\n", "Pixel_7"},
        {"KO: unknown command, try help\\r\\n", std::nullopt},
    };
    for (const auto& row : rows) {
        // Each round replaces the script in the same folder, while its call log goes on growing.
        auto sdk = tolvane::testing::scriptedADB(scripts, "printf '" + row.output + "'");
        EXPECT_EQ(AVDFiles::avdName("emulator-5554", sdk), row.name) << row.output;
    }
    // One call for each row: the name is asked again every time and never kept from an earlier
    // answer.
    EXPECT_EQ(tolvane::testing::callsMatching(scripts, "-s emulator-5554 emu avd name"), std::size(rows));

    // A failing console keeps adb's words; without adb, the SDK's advice.
    auto failing = tolvane::testing::scriptedADB(scripts, "echo 'error: could not connect to TCP port 5554' >&2; exit 1");
    try {
        AVDFiles::avdName("emulator-5554", failing);
        // Reached only if nothing was thrown; without it a call that returned normally would let
        // the test pass.
        FAIL() << "no failure";
    } catch (const ADB::Failure& failure) {
        EXPECT_EQ(failure.message(), "error: could not connect to TCP port 5554");
    }
    try {
        // An SDK without an adb path has nothing to run, so the error has to be the advice on
        // installing it and not a failed start.
        AVDFiles::avdName("emulator-5554", AndroidSDK{});
        FAIL() << "no failure";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), AndroidSDK::missingMessage());
    }
}
