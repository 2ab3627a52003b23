// Android crash reports and vitals: the crash buffer cut into crashes and
// reports, dumpsys battery and df read into vitals, and the whole road
// through the real adb server to the virtual phone's log and battery.
#include <gtest/gtest.h>

#include <chrono>

#include <date/date.h>

#include "AdbClient.h"
#include "ScopedTimeZone.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "android/ADB.h"
#include "android/AndroidFiles.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
namespace AF = tolvane::AndroidFiles;

namespace {

// These tests check how AndroidFiles turns adb's text into crashes, reports and vitals, first on
// strings in memory and then on phones named by serial. A crash buffer passes through crashes(),
// which cuts and dates it, and reports(), which names each crash and gives it a path, while
// vitals() reads the battery text and df's line separately. The forms that take a serial run adb
// themselves and feed the same parsing, so a script stands in for adb in one test and a virtual
// phone answers in the last. Expected times are built in UTC to the millisecond, because logcat's
// stamps have that precision and no zone.
std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
    return date::sys_days(date::year{y} / mo / d) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) +
           std::chrono::milliseconds(ms);
}

// A crash buffer as logcat -v threadtime -v year prints it.
const std::string crashBuffer =
    "--------- beginning of crash\n"
    "2024-05-01 12:00:00.123  4321  4321 E AndroidRuntime: FATAL EXCEPTION: main\n"
    "2024-05-01 12:00:00.124  4321  4321 E AndroidRuntime: Process: com.example.app, PID: 4321\n"
    "05-01 12:00:00.125  4321  4321 E AndroidRuntime: a line without its year is no line\n"
    "2024-05-01 12:00:00.126  4321  4321 E AndroidRuntime: java.lang.IllegalStateException: boom\n"
    "2024-05-01 12:00:00.127  4321  4321 E AndroidRuntime: \tat com.example.app.Main.onCreate(Main.java:12)\r\n"
    // Another pid ends the crash; the first pid's later line is dropped.
    "2024-05-01 12:00:01.000   812   830 I ActivityManager: Process com.example.app (pid 4321) has died\n"
    "2024-05-01 12:00:01.001  4321  4321 E AndroidRuntime: left over\n"
    // A native crash names its process between >>> and <<<.
    "2024-05-01 12:05:00.000  9001  9001 F DEBUG   : *** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n"
    "2024-05-01 12:05:00.000  9001  9001 F DEBUG   : pid: 9000, tid: 9010, name: RenderThread  >>> com.example.app:render <<<\n"
    // One that never names its process.
    "2024-05-01 11:00:00.000  5555  5555 E AndroidRuntime: FATAL EXCEPTION: worker\n"
    "2024-05-01 11:00:00.001  5555  5555 E AndroidRuntime: java.lang.OutOfMemoryError\n"
    "2024-13-01 11:00:00.002  5555  5555 E AndroidRuntime: a thirteenth month is no date either\n";

// The buffer holds its crashes in the order 12:00, 12:05, 11:00, and they must come back as 12:05,
// 12:00, 11:00. The order therefore follows the dates and not the position in the text.
TEST(AndroidFiles, TheCrashBufferIsCutIntoCrashesNewestFirst) {
    const auto found = AF::crashes(crashBuffer, AF::TimeZone::fixed(0s));
    ASSERT_EQ(found.size(), 3u);
    // The pid is the one in logcat's own column, 9001, not the 9000 written in the message. That
    // keeps the line's pid as the mark of what belongs together.
    EXPECT_EQ(found[0], (AF::Crash{utc(2024, 5, 1, 12, 5, 0, 0), 9001, "com.example.app:render",
                                   "2024-05-01 12:05:00.000  9001  9001 F DEBUG   : *** *** *** *** *** *** *** *** *** *** "
                                   "*** *** *** *** *** ***\n"
                                   "2024-05-01 12:05:00.000  9001  9001 F DEBUG   : pid: 9000, tid: 9010, name: RenderThread  "
                                   ">>> com.example.app:render <<<\n"}));
    // The crash takes the date of its first line. Its text leaves out the line without a year,
    // without ending the crash there, and the line that ended in a carriage return and newline now
    // ends in a newline alone.
    EXPECT_EQ(found[1], (AF::Crash{utc(2024, 5, 1, 12, 0, 0, 123), 4321, "com.example.app",
                                   "2024-05-01 12:00:00.123  4321  4321 E AndroidRuntime: FATAL EXCEPTION: main\n"
                                   "2024-05-01 12:00:00.124  4321  4321 E AndroidRuntime: Process: com.example.app, PID: 4321\n"
                                   "2024-05-01 12:00:00.126  4321  4321 E AndroidRuntime: java.lang.IllegalStateException: boom\n"
                                   "2024-05-01 12:00:00.127  4321  4321 E AndroidRuntime: \tat "
                                   "com.example.app.Main.onCreate(Main.java:12)\n"}));
    // With no process line to read, the pid becomes the name, so the field is filled in either
    // way.
    EXPECT_EQ(found[2].process, "pid 5555");
    EXPECT_EQ(found[2].text.find("thirteenth"), std::string::npos);

    // The time stamps are read in the zone given.
    EXPECT_EQ(AF::crashes(crashBuffer, AF::TimeZone::fixed(2h))[1].date, utc(2024, 5, 1, 10, 0, 0, 123));
    {
        // POSIX writes zone offsets with the sign turned round: "IST-5:30" is five and a half
        // hours ahead of UTC, so 12:00 in the log is 06:30 UTC.
        tolvane::testing::ScopedTimeZone zone("IST-5:30");
        EXPECT_EQ(AF::crashes(crashBuffer, AF::TimeZone::current())[1].date, utc(2024, 5, 1, 6, 30, 0, 123));
    }
    // An empty buffer and one with only logcat's divider are both ordinary answers with no crash
    // in them, not errors.
    EXPECT_TRUE(AF::crashes("", AF::TimeZone::fixed(0s)).empty());
    EXPECT_TRUE(AF::crashes("--------- beginning of crash\n", AF::TimeZone::fixed(0s)).empty());
}

TEST(AndroidFiles, CrashesBecomeReportsWithPathsThatOlderCrashesKeep) {
    tolvane::testing::ScopedTimeZone zone("UTC0");
    // All three lines carry the same pid with no other pid between them, so a new FATAL EXCEPTION
    // line must start a new crash by itself. The milliseconds tell the crashes apart, but the path
    // only goes down to the second, so their paths would collide without a number.
    std::string buffer;
    // Three crashes of one pid within one second, around the one of 4321.
    for (int ms : {100, 200, 300})
        buffer += "2024-05-01 12:00:00." + std::to_string(ms) + "  777  777 E AndroidRuntime: FATAL EXCEPTION: main\n";
    const auto reports = AF::reports(AF::crashes(buffer + crashBuffer, AF::TimeZone::current()));
    std::vector<std::string> paths;
    for (const auto& [report, text] : reports) paths.push_back(report.path);
    // Numbers are given from the oldest crash upwards although the list runs newest first. For pid
    // 777 the crash at .100 has the plain path, .200 gets -2 and .300 gets -3. Were the newest
    // numbered first, each further crash in the same second would shift the paths of those already
    // listed. The crash of 4321 at .123 sorts between them and, with another pid, needs no number.
    EXPECT_EQ(paths, (std::vector<std::string>{"/crash/2024-05-01-120500-9001", "/crash/2024-05-01-120000-777-3",
                                               "/crash/2024-05-01-120000-777-2", "/crash/2024-05-01-120000-4321",
                                               "/crash/2024-05-01-120000-777", "/crash/2024-05-01-110000-5555"}));

    const auto& [java, text] = reports[3];
    EXPECT_EQ(java.name, "com.example.app-2024-05-01-120000.txt");
    EXPECT_EQ(java.modified, utc(2024, 5, 1, 12, 0, 0, 123));
    // The size counts the bytes of the text handed over with the report, so it must be taken after
    // lines have been dropped and line ends changed.
    EXPECT_EQ(java.size, std::int64_t(text.size()));
    EXPECT_EQ(std::string(text.begin(), text.end()).rfind("2024-05-01 12:00:00.123  4321", 0), 0u);
    EXPECT_EQ(java.header, (DeviceReport::Header{"309", "com.example.app", "com.example.app"}));
    EXPECT_EQ(java.kind(), DeviceReport::Kind::crash);
    // The part of the process before ":" is the app; names without a dot are none.
    EXPECT_EQ(reports[0].first.header->bundleID, "com.example.app");
    // The file name keeps the whole process name, with its ":render" part, while the bundle ID
    // above is cut at the colon.
    EXPECT_EQ(reports[0].first.name, "com.example.app:render-2024-05-01-120500.txt");
    EXPECT_EQ(reports[1].first.header->bundleID, std::nullopt);
    EXPECT_EQ(reports[1].first.header->process, "pid 777");
    EXPECT_EQ(reports[5].first.header->bundleID, std::nullopt);

    // The name formatter writes the computer's zone, or the one it is given.
    EXPECT_EQ(AF::nameFormatter(AF::TimeZone::fixed(-5h))(utc(2024, 1, 1, 3, 4, 5, 999)), "2023-12-31-220405");
    // The map is what makes paths unique: it counts how often each plain path was asked for, and
    // the caller keeps it from one call to the next. The first request gives count 1 and no
    // suffix, the second gives count 2 and "-2". The key stays the path without its suffix, and a
    // fresh map would hand out the same path again.
    std::map<std::string, int> counts;
    const AF::Crash crash{utc(2024, 5, 1, 12, 0, 0, 0), 42, "system_server", "x\n"};
    EXPECT_EQ(AF::reportPath(crash, AF::nameFormatter(), counts), "/crash/2024-05-01-120000-42");
    EXPECT_EQ(AF::reportPath(crash, AF::nameFormatter(), counts), "/crash/2024-05-01-120000-42-2");
    EXPECT_EQ(counts.at("/crash/2024-05-01-120000-42"), 2);
}

TEST(AndroidFiles, BatteryAndStorageReadings) {
    const std::string phone =
        "Current Battery Service state:\n  AC powered: false\n  USB powered: true\n  Wireless powered: false\n"
        "  status: 5\n  health: 2\n  level: 85\n  scale: 100\n  temperature: 312\n  technology: Li-ion\n";
    // The temperature is in tenths of a degree, so 312 is 31.2. In df's line the first number is
    // the capacity and the third what is available, both in blocks of 1024 bytes; the second, the
    // space used, goes into neither.
    auto vitals = AF::vitals(phone, "/dev/block/dm-48 115164080 21375416  93657592  19% /data\n");
    EXPECT_EQ(vitals.batteryLevel, 85);
    // Charging comes from the status and being plugged in from the "powered" lines, so the two can
    // differ: here USB gives power while status 5 is not charging.
    EXPECT_EQ(vitals.isCharging, false);
    EXPECT_EQ(vitals.isPluggedIn, true);
    EXPECT_EQ(vitals.batteryTemperature, 31.2);
    // The text does have a health line, but it isn't turned into a reading.
    EXPECT_EQ(vitals.batteryHealth, std::nullopt);
    EXPECT_EQ(vitals.batteryCycles, std::nullopt);
    EXPECT_EQ(vitals.storageCapacity, 115164080LL * 1024);
    EXPECT_EQ(vitals.storageAvailable, 93657592LL * 1024);

    // An empty optional means that the phone gave no usable reading, which must stay distinct from
    // a level of 0 or a plain false.
    struct Case {
        const char* name;
        std::string battery;
        std::optional<std::int64_t> level;
        std::optional<bool> charging, plugged;
        std::optional<double> temperature;
        std::optional<std::int64_t> cycles;
    };
    // A value counts only if it reads as a whole integer: "high", "2.0" and "31.2" give nothing,
    // while "+7" gives 7. Keys are compared with their case, after blanks around them and colons
    // before them are removed. Without any "powered" line, plugged stays unknown instead of false.
    // Temperatures of zero and below are treated as no reading. The lower-case "cycle count" goes
    // first, and the capitalised one is consulted only when the other key is absent, not when its
    // value can't be read.
    const Case cases[] = {
        {"nothing", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"charging, on AC", "level: 40\nstatus: 2\nAC powered: true\nUSB powered: false", 40, true, true, std::nullopt,
         std::nullopt},
        {"no powered keys", "level: 40\nstatus: 3", 40, false, std::nullopt, std::nullopt, std::nullopt},
        {"all unplugged", "Dock powered: false\nWireless powered: False", std::nullopt, std::nullopt, false,
         std::nullopt, std::nullopt},
        {"a zero temperature", "temperature: 0", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"below freezing", "temperature: -50", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"unreadable values", "level: high\nstatus: 2.0\ntemperature: 31.2", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"the later line wins", "level: 10\r\nlevel: 11\r\n", 11, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"keys with their case", "Level: 10\nLEVEL: 12", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"cycle count", "cycle count: 412\nCycle count: 9", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 412},
        {"Cycle count alone", "Cycle count: 9", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 9},
        {"an unreadable cycle count hides the other", "cycle count: many\nCycle count: 9", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
        {"blanks and a leading colon", "\t level \t:  +7 \n::status:2", 7, true, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The empty df line shows that the battery is read even when the storage can't be, and the
        // storage table below checks the reverse.
        const auto v = AF::vitals(c.battery, "");
        EXPECT_EQ(v.batteryLevel, c.level) << c.name;
        EXPECT_EQ(v.isCharging, c.charging) << c.name;
        EXPECT_EQ(v.isPluggedIn, c.plugged) << c.name;
        EXPECT_EQ(v.batteryTemperature, c.temperature) << c.name;
        EXPECT_EQ(v.batteryCycles, c.cycles) << c.name;
        EXPECT_EQ(v.storageCapacity, std::nullopt) << c.name;
    }

    // Any run of blanks separates fields, even a newline, and four fields are enough: "/dev/root 8
    // 2 6" gives 8 * 1024 = 8192 and 6 * 1024 = 6144. The two large cases sit on either side of
    // the 64-bit limit: 9007199254740992 is 2^53, and times 1024 it would be 2^63, one more than a
    // signed value holds, so the line is refused. One block less still fits.
    const std::pair<std::string, std::optional<std::pair<std::int64_t, std::int64_t>>> storage[] = {
        {"/dev/block/dm-48 100 60 40 60% /data", std::pair<std::int64_t, std::int64_t>{102400, 40960}},
        {"\n  /dev/root\t8\n 2   6", std::pair<std::int64_t, std::int64_t>{8192, 6144}},
        {"/dev/root 100 60", std::nullopt},
        {"Filesystem 1K-blocks Used Available Use% Mounted on", std::nullopt},
        {"/dev/x 9007199254740992 0 1 0% /data", std::nullopt},
        {"/dev/x 9007199254740991 0 1 0% /data", std::pair<std::int64_t, std::int64_t>{9007199254740991LL * 1024, 1024}},
        {"", std::nullopt},
    };
    // Capacity and available space are set together or not at all, so a line that fails halfway
    // leaves no half reading.
    for (const auto& [line, bytes] : storage) {
        const auto v = AF::vitals("", line);
        EXPECT_EQ(v.storageCapacity, bytes ? std::optional(bytes->first) : std::nullopt) << line;
        EXPECT_EQ(v.storageAvailable, bytes ? std::optional(bytes->second) : std::nullopt) << line;
    }
}

// The runs against a scripted adb: their command lines, logcat's failure,
// a cancelled run, and a vitals reply without its separator.
TEST(AndroidFiles, TheAdbRunsAndTheirFailures) {
    tolvane::testing::TempDir folder;
    const auto f = folder.path().string();
    // The shell takes the first pattern that matches, so the clear's " -c" ending has to stand
    // before *logcat*, which would match that command too. The logcat branch waits only while a
    // file named "hold" exists, and writes "started" first so that the test knows adb is running.
    tolvane::testing::LocatedADB adb(folder, "case \"$*\" in\n"
                                             "  *' -c') echo 'error: clear failed' >&2; echo 'partly'; exit 1;;\n"
                                             "  *logcat*) [ -f '" + f + "/hold' ] && { touch '" + f + "/started'; while [ ! -f '" + f + "/release' ]; do sleep 0.05; done; }\n"
                                             "    echo '2024-05-01 12:00:00.123  1  1 E AndroidRuntime: FATAL EXCEPTION: main';;\n"
                                             "  *dumpsys*) printf 'level: 50\\nstatus: 2\\n';;\n"
                                             "esac");
    EXPECT_EQ(AF::crashReports("SERIAL1").size(), 1u);
    EXPECT_EQ(tolvane::testing::callsMatching(folder, "-s SERIAL1 logcat -b crash -d -v threadtime -v year"), 1u);
    // The script prints to both streams and exits with 1. The exception's message is the error
    // text alone, while output() keeps everything that was printed.
    try {
        AF::clearCrashReports("SERIAL1");
        ADD_FAILURE() << "the clear went through";
    } catch (const ADB::Failure& failure) {
        EXPECT_STREQ(failure.what(), "error: clear failed");
        EXPECT_EQ(failure.output(), "error: clear failed\npartly\n") << "standard error, then standard output";
    }
    EXPECT_EQ(tolvane::testing::callsMatching(folder, "-s SERIAL1 logcat -b crash -c"), 1u);

    // No "---" in the reply: it is both the battery's text and df's line.
    const auto vitals = AF::vitals("SERIAL1");
    EXPECT_EQ(vitals.batteryLevel, 50);
    EXPECT_EQ(vitals.isCharging, true);
    // "level: 50 status: 2" has four fields, as a df line does.
    EXPECT_EQ(vitals.storageCapacity, 50 * 1024);
    // The fields are "level:", "50", "status:" and "2", so the third, where df puts the space
    // used, is a word here. The line is accepted all the same, which shows that only the second
    // and fourth fields have to be numbers.
    EXPECT_EQ(vitals.storageAvailable, 2 * 1024);
    // Battery and storage come from a single adb run, and the "---" echoed between the two
    // commands is what splits the reply.
    EXPECT_EQ(tolvane::testing::callsMatching(folder, "-s SERIAL1 shell dumpsys battery; echo ---; df -k /data | tail -1"), 1u);

    // The file has to exist before the task starts, or the script would answer at once and leave
    // nothing to cancel.
    tolvane::testing::writeFile(folder / "hold", "");
    auto reading = Task<std::vector<AF::ReportAndText>>::spawn([] { return AF::crashReports("SERIAL1"); });
    // Waiting for "started" makes sure the cancel lands while adb is running and not before the
    // task has got that far.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return std::filesystem::exists(folder / "started"); }, 30s));
    reading.cancel();
    // "release" is still missing at this point, so the reading must end through the cancel and not
    // because adb finished. Writing the file afterwards lets a script that is still looping come
    // to its end.
    EXPECT_THROW(tolvane::testing::within(reading), CancellationError);
    tolvane::testing::writeFile(folder / "release", "");
}

// Through Debian's adb server to the virtual phone: an app the shell makes
// crash and an app_process that aborts are read back from its crash buffer,
// cleared, and its battery and data partition read.
TEST(AndroidFiles, TheVirtualPhonesCrashesAndVitals) {
    // Logcat's stamps name no zone, so the computer's zone is fixed for the names and time limits
    // checked below.
    tolvane::testing::ScopedTimeZone zone("UTC0");
    tolvane::testing::AdbServerProcess adb;
    tolvane::testing::VirtualAndroidPhone phone;
    adb.connect(phone);
    tolvane::testing::AdbClient client(adb);
    // A phone without crashes gives an empty list. It also shows that the two reports counted
    // later come from this test.
    EXPECT_TRUE(AF::crashReports(phone.serial()).empty());

    const auto before = std::chrono::system_clock::now();
    const std::string app = "com.vantorel.tolvane.testapp";
    ASSERT_EQ(adb.run({"-s", phone.serial(), "shell", "am start -n " + app + "/.MainActivity"}).status, 0);
    // The pid is used in the expected path below, so it must be read while the app still runs, and
    // without the newline the shell prints after it.
    const auto pid = tolvane::text::trimmed(adb.run({"-s", phone.serial(), "shell", "pidof " + app}).out);
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(adb.run({"-s", phone.serial(), "shell", "am crash " + app}).status, 0);
    EXPECT_EQ(adb.run({"-s", phone.serial(), "shell", "pidof " + app}).status, 1) << "the crashed app is gone";
    // 134 is 128 plus 6, the number of SIGABRT: the shell's way of saying that the process
    // aborted.
    ASSERT_EQ(adb.run({"-s", phone.serial(), "shell", "app_process / com.example.Missing"}).status, 134);

    const auto reports = AF::crashReports(phone.serial());
    ASSERT_EQ(reports.size(), 2u);
    // The abort came after the app's crash, so newest first puts the native one at the front.
    const auto& [native, nativeText] = reports[0];
    const auto& [java, javaText] = reports[1];
    EXPECT_EQ(native.header->process, "app_process");
    EXPECT_EQ(native.header->bundleID, std::nullopt);
    EXPECT_NE(std::string(nativeText.begin(), nativeText.end()).find("Cmdline: app_process / com.example.Missing"),
              std::string::npos);
    EXPECT_EQ(java.header, (DeviceReport::Header{"309", app, app}));
    const std::string text(javaText.begin(), javaText.end());
    EXPECT_NE(text.find(" E AndroidRuntime: FATAL EXCEPTION: main\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CrashedByAdbException"), std::string::npos) << text;
    EXPECT_EQ(java.size, std::int64_t(javaText.size()));
    // The log keeps whole milliseconds, so the start is rounded down to match. A start at .1237
    // and a crash at .1239 would be logged as .123, which would otherwise seem to lie before the
    // start.
    EXPECT_GE(java.modified, std::chrono::floor<std::chrono::milliseconds>(before));
    EXPECT_LE(java.modified, std::chrono::system_clock::now());
    EXPECT_EQ(java.name, app + "-" + AF::nameFormatter()(java.modified) + ".txt");
    // Only the beginning is compared, which leaves room for a number after the pid.
    EXPECT_EQ(java.path.rfind("/crash/" + AF::nameFormatter()(java.modified) + "-" + pid, 0), 0u);

    AF::clearCrashReports(phone.serial());
    EXPECT_TRUE(AF::crashReports(phone.serial()).empty());
    EXPECT_NE(adb.run({"-s", phone.serial(), "shell", "logcat -d"}).out.find("has died"), std::string::npos)
        << "only the crash buffer is cleared";

    const auto vitals = AF::vitals(phone.serial());
    EXPECT_EQ(vitals.batteryLevel, 87);
    EXPECT_EQ(vitals.isCharging, true);
    EXPECT_EQ(vitals.isPluggedIn, true);
    EXPECT_EQ(vitals.batteryTemperature, 26.2);
    EXPECT_EQ(vitals.storageCapacity, 115164080LL * 1024);
    EXPECT_EQ(vitals.storageAvailable, 93657592LL * 1024);

    // A serial adb doesn't know fails as its logcat run.
    EXPECT_THROW(AF::crashReports("127.0.0.1:1"), ADB::Failure);
}

}  // namespace
