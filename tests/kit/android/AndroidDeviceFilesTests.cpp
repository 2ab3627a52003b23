// The device-data service on Android devices: which serial a record is
// reached through, and end to end through Debian's adb server to the
// virtual phone its crash log as reports, its vitals, its log read from a
// capture's start, and the files of a debuggable app through run-as.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OnlineAndroidPhone.h"
#include "ScriptedADB.h"
#include "Refusal.h"
#include "TestSupport.h"
#include "android/ADB.h"
#include "android/ADBAndroidSource.h"
#include "android/AndroidDeviceFiles.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using State = AndroidPhone::State;

// The tests rely on the virtual phone having this app installed and debuggable, since run-as opens
// no other.
constexpr const char* testApp = "com.vantorel.tolvane.testapp";

// A phone with a fixed id and name and the given links. The id names the device's folder in the
// cache, which is why paths below contain VIRTUAL9; the name is what the messages say.
DeviceRecord phoneRecord(std::vector<AndroidPhone::Link> links) {
    AndroidPhone facts;
    facts.id = "VIRTUAL9";
    facts.deviceName = "Test Pixel";
    facts.links = std::move(links);
    return DeviceRecord(facts);
}

// State and serial are given separately, so that an emulator can have a serial while it is still
// booting.
DeviceRecord emulatorRecord(AndroidEmulator::State state, std::optional<std::string> serial) {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9_API_35";
    emulator.name = "Pixel 9 API 35";
    emulator.state = state;
    emulator.serial = std::move(serial);
    return DeviceRecord(emulator);
}

using testing::thrownText;

TEST(AndroidDeviceFiles, TheSerialOfARecordThatCanBeReachedNow) {
    using Emulator = AndroidEmulator::State;
    EXPECT_EQ(DeviceFiles::adbSerial(emulatorRecord(Emulator::booted, "emulator-5554")), "emulator-5554");
    // The first link is offline and is passed over; the serial comes from the first one that is
    // online, not from the first in the list.
    EXPECT_EQ(DeviceFiles::adbSerial(phoneRecord({{false, "10.0.0.7:5555", State::offline},
                                                  {true, "R5CT1", State::online}})),
              "R5CT1");
    EXPECT_EQ(thrownText([] { DeviceFiles::adbSerial(emulatorRecord(Emulator::shutdown, std::nullopt)); }),
              "Start Pixel 9 API 35 first.");
    EXPECT_EQ(thrownText([] { DeviceFiles::adbSerial(emulatorRecord(Emulator::booting, "emulator-5554")); }),
              "Start Pixel 9 API 35 first.")
        << "a serial on a record that isn't connected is not used";

    // A phone listed with a link but none online, and one with no link.
    const auto unauthorized = phoneRecord({{true, "R5CT1", State::unauthorized}});
    // Being connected isn't enough to be reached: this phone is attached but hasn't allowed
    // debugging, so asking for its serial must fail with the reason.
    ASSERT_TRUE(unauthorized.isConnected());
    const auto issue = unauthorized.issue(false);
    ASSERT_TRUE(issue);
    // The expected sentence is put together from the record's own label and hint, so rewording an
    // issue doesn't break this test.
    const auto ready = "Test Pixel isn't ready (" + issue->label(unauthorized).english +
                       "): " + issue->hint(unauthorized).english;
    EXPECT_EQ(DeviceFiles::notReadyMessage(unauthorized), ready);
    EXPECT_EQ(thrownText([&] { DeviceFiles::adbSerial(unauthorized); }), ready);
    // With an online link there is no issue to name, so the message falls back to asking for
    // another try.
    const auto online = phoneRecord({{true, "R5CT1", State::online}});
    EXPECT_EQ(DeviceFiles::notReadyMessage(online), "Test Pixel is still connecting. Try again in a moment.");
}

TEST(AndroidDeviceFiles, ContainersAreRefusedAndIconsComeOnlyFromTheFolder) {
    TempDir folder;
    AndroidDeviceFiles files(folder / "cache", folder / "reports");
    const auto phone = phoneRecord({});  // not connected: nothing may reach it
    // The refusal comes before anything is created, so the destination must not exist afterwards.
    EXPECT_EQ(thrownText([&] { files.downloadContainer(testApp, phone, folder / "x.xcappdata"); }),
              "App data containers are an iOS feature here; on Android use Android Studio's Device Explorer "
              "(data/data/<package>) for a debuggable app.");
    EXPECT_FALSE(fs::exists(folder / "x.xcappdata"));

    // Neither the cache folder nor a link to the phone exists yet, and that gives an empty result,
    // not an error.
    EXPECT_TRUE(files.icons({testApp}, phone).empty());
    testing::writeFile(folder / "cache" / "VIRTUAL9" / "Icons" / (std::string(testApp) + ".png"), "png");
    // The phone can't be reached, so the icon can only be the file written above. An app without a
    // file is left out of the map instead of getting an empty path.
    const auto icons = files.icons({testApp, "com.example.other"}, phone);
    EXPECT_EQ(icons, (std::map<std::string, fs::path>{
                         {testApp, folder / "cache" / "VIRTUAL9" / "Icons" / (std::string(testApp) + ".png")}}));
}

TEST(AndroidDeviceFiles, RunAsRefusalsBecomeSentences) {
    // An app that isn't installed is reported in two wordings, and both must lead to the same
    // sentence.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"run-as: package not debuggable: com.example.shop",
         "Android only opens the data of debuggable apps (a debug build, as Android Studio's Device Explorer): "
         "com.example.shop isn't one."},
        {"run-as: unknown package: com.example.shop", "com.example.shop isn't installed."},
        {"run-as: Package 'com.example.shop' is unknown", "com.example.shop isn't installed."},
    };
    for (const auto& [said, sentence] : cases) {
        const auto turned = AndroidDeviceFiles::runAsFailure(ADB::Failure(said, said), "com.example.shop");
        ASSERT_TRUE(turned) << said;
        EXPECT_EQ(turned->message(), sentence);
        EXPECT_EQ(turned->code(), std::nullopt);
    }
    // A failure that isn't run-as refusing the app gives nothing, which leaves the original
    // failure for the caller to pass on.
    EXPECT_FALSE(AndroidDeviceFiles::runAsFailure(ADB::Failure("ls: x: No such file or directory", ""), "a.b"));
}

// Gives each test an online virtual phone, a temporary folder and a service working in it. The
// phone is a reference into online, so online has to be declared before it; the service is made in
// SetUp once the folder exists.
class AndroidDeviceFilesThroughAdb : public ::testing::Test {
protected:
    testing::OnlineAndroidPhone online;
    const testing::VirtualAndroidPhone& phone = online.phone;
    TempDir folder;
    std::optional<AndroidDeviceFiles> files;

    void SetUp() override { files.emplace(folder / "cache", folder / "reports"); }

    // The record's id stays VIRTUAL9 while adb reaches it by the virtual phone's own serial, so a
    // mix-up between the two shows in the paths or in the calls.
    DeviceRecord record() const { return phoneRecord({{false, phone.serial(), State::online}}); }

    // Runs a command on the phone behind the service's back. A failing command fails the test with
    // its error text, but the test goes on with whatever was printed.
    std::string shell(const std::string& command) {
        const auto run = online.shell(command);
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
        return run.out;
    }
    // The phone's own time in whole seconds since 1970. Log captures start from this clock, so
    // tests must compare with it and not with the computer's.
    std::int64_t phoneClock() { return std::stoll(text::trimmed(shell("date +%s"))); }

    fs::path local(const std::string& name, const std::string& contents) {
        const auto file = folder / name;
        testing::writeFile(file, contents);
        return file;
    }
};

TEST_F(AndroidDeviceFilesThroughAdb, CrashesAreListedReadCopiedAndDeletedWhole) {
    const auto device = record();
    EXPECT_TRUE(files->reports(device, true).empty());
    // The app has to be running first, since am crash brings down a live process.
    shell(std::string("am start -n ") + testApp + "/.MainActivity");
    shell(std::string("am crash ") + testApp);

    const auto reports = files->reports(device, false);
    ASSERT_EQ(reports.size(), 1u);
    const auto& crash = reports[0];
    EXPECT_EQ(crash.kind(), DeviceReport::Kind::crash);
    EXPECT_EQ(crash.process(), testApp);
    const auto bytes = files->contents(crash, device);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("FATAL EXCEPTION: main"), std::string::npos) << text;

    // The copy lies in the device's Reports folder, named by the path's pieces.
    const auto copy = files->download(crash, device);
    EXPECT_EQ(copy, folder / "cache" / "VIRTUAL9" / "Reports" / DeviceFiles::localReportName(crash));
    EXPECT_EQ(copy.filename().string().find("crash "), 0u) << copy;
    EXPECT_EQ(testing::readFile(copy), text);

    // A new listing by someone else, the log cleared behind the service's
    // back: the copy of the listed size is kept, the text still known.
    shell("logcat -b crash -c");
    EXPECT_EQ(files->download(crash, device), copy);
    EXPECT_EQ(files->contents(crash, device), bytes);

    // The log goes whole or not at all; a service that listed nothing yet
    // doesn't know all of it.
    const std::string whole = "Android keeps its crashes in one log, which is cleared whole: select them all to "
                              "delete them.";
    // This service has its own cache and has made no listing, so it can't tell that the one report
    // given to it is the whole log.
    AndroidDeviceFiles fresh(folder / "fresh", folder / "reports");
    EXPECT_EQ(thrownText([&] { fresh.deleteReports({crash}, device); }), whole);
    // The second report has a path that the listing never contained, so the selection isn't
    // exactly the log that was listed.
    auto other = crash;
    other.path += "-2";
    EXPECT_EQ(thrownText([&] { files->deleteReports({crash, other}, device); }), whole);
    // An empty selection asks for nothing and is accepted without the refusal.
    files->deleteReports({}, device);

    // The log was cleared above, so a new crash is needed for the deletion to have something to
    // remove that the listing didn't know.
    shell(std::string("am start -n ") + testApp + "/.MainActivity");
    shell(std::string("am crash ") + testApp);
    files->deleteReports({crash}, device);
    EXPECT_TRUE(files->reports(device, true).empty()) << "the crash made after the listing went with the log";
    // After the log was cleared from outside, the text was still known; deleting through the
    // service makes it forget the text as well, so reading now fails.
    EXPECT_EQ(thrownText([&] { files->contents(crash, device); }),
              crash.name + " is no longer in Test Pixel's crash log");
}

// Every regular file under the folder, links not followed.
std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) found.push_back(entry.path());
    return found;
}

// A phone says what its serial is (ro.serialno), and that names its folder
// in the cache. Whatever it says, a crash report and an app's file copied
// off it land in its folder inside the cache, private to the user, and
// nowhere else; a plain serial keeps its folder as it always was.
TEST(AndroidDeviceFilesOfAHostilePhone, WhatIsCopiedLandsInItsFolderInsideTheCacheWhateverItsSerial) {
    TempDir temp;
    const fs::path folder = temp.path();
    // Inside the temporary folder, so that a file put there by mistake is found by the walk at the
    // end and removed with the folder.
    const auto planted = folder / "planted";
    // One serial climbs up, one is an absolute path, one is only the parent folder and one is
    // plain. The absolute one matters because joining it to a folder with the / operator drops the
    // folder and leaves just that path.
    for (const std::string& serial : {std::string("../escaped"), planted.string(), std::string(".."),
                                     std::string("R5CT1-plain_9")}) {
        SCOPED_TRACE(serial);
        testing::OnlineAndroidPhone online({.serial = serial});
        // The address adb uses is separate from the serial the phone reports about itself; only
        // the latter takes part in naming the folder.
        const auto address = online.phone.serial();
        // The phone's record as discovery makes it, from what the phone says.
        const auto info = ADBAndroidSource::readInfo(address, online.client.sdk);
        ASSERT_TRUE(info);
        const auto phones = ADBAndroidSource::phones({{address, "device", {}, {}, "1", {}}}, {{address, *info}}, {},
                                                     true, {}, {});
        ASSERT_EQ(phones.size(), 1u);
        const DeviceRecord device(phones[0]);
        // The record keeps the serial exactly as the phone said it, so making a folder name of it
        // is the job of the service.
        ASSERT_EQ(device.udid.text(), serial);

        const auto cache = folder / "cache";
        AndroidDeviceFiles files(cache, folder / "reports");
        const auto own = files.deviceCache(device);
        // Whatever the serial, the device's folder is expected directly below the cache, so a
        // slash in it must not make further levels.
        EXPECT_EQ(own.parent_path(), cache);
        if (serial == "R5CT1-plain_9") {
            EXPECT_EQ(own, cache / serial);
        }

        ASSERT_EQ(online.shell(std::string("am start -n ") + testApp + "/.MainActivity").status, 0);
        ASSERT_EQ(online.shell(std::string("am crash ") + testApp).status, 0);
        const auto reports = files.reports(device, false);
        ASSERT_EQ(reports.size(), 1u);
        const auto copy = files.download(reports[0], device);
        EXPECT_EQ(copy.parent_path(), own / "Reports");

        testing::writeFile(folder / "note.txt", "note");
        EXPECT_EQ(files.uploadAppFile(folder / "note.txt", testApp, "Documents/note.txt", device), 4);
        // The local original lies outside the device's folder and would fail the walk below if it
        // stayed.
        fs::remove(folder / "note.txt");
        // Where the app files tool puts a file when it is given no destination.
        const auto fetched = own / "Files" / testApp / "Documents" / "note.txt";
        EXPECT_EQ(files.downloadAppFile(testApp, "Documents/note.txt", device, fetched), 4);
        EXPECT_EQ(testing::readFile(fetched), "note");

        for (const auto& file : filesUnder(folder)) {
            // The path from the device's folder to the file begins with ".." when the file is
            // elsewhere: a report in the folder gives "Reports/name", while one in folder/escaped
            // would give "../../escaped/name". An empty result means that no relative path could
            // be formed.
            const auto inside = file.lexically_relative(own);
            EXPECT_FALSE(inside.empty() || *inside.begin() == "..") << file << " lies outside " << own;
        }
        // The walk reports only regular files, so this also catches a directory made at that
        // place. Asking for the status of the link itself makes even a link to nowhere count.
        EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
        // Only its owner reads what came off a device.
        for (const auto& file : {copy, fetched}) EXPECT_EQ(testing::modeOf(file), 0600u) << file;
        // The folders made on the way are closed to others too, from the device's folder down to
        // the one holding the file.
        for (const auto& made : {own, own / "Reports", own / "Files" / testApp / "Documents"})
            EXPECT_EQ(testing::modeOf(made), 0700u) << made;
        // The next serial gets another folder in the same cache, where files left from this one
        // would count as lying outside.
        fs::remove_all(cache);
    }
}

TEST_F(AndroidDeviceFilesThroughAdb, VitalsAreThePhonesBatteryAndStorage) {
    const auto vitals = files->vitals(record());
    EXPECT_EQ(vitals.batteryLevel, 87);
    EXPECT_EQ(vitals.isCharging, true);
    // The product is 117,928,017,920, more than a 32-bit int holds, so the multiplication has to
    // be done in long long.
    EXPECT_EQ(vitals.storageCapacity, 115164080LL * 1024);
}

TEST_F(AndroidDeviceFilesThroughAdb, ALogCaptureReadsOnlyWhatCameAfterItsStart) {
    const auto device = record();
    shell("log -t Probe before");
    // The capture starts on the phone's next whole second, after that line.
    const auto logged = phoneClock();
    // The start has whole seconds only. If the line came at 100.4 and logged is 100, a capture
    // started within that same second could begin at 100 and take the line in; once the clock says
    // 101 it can't.
    ASSERT_TRUE(testing::waitUntil([&] { return phoneClock() > logged; }));
    const auto capture = files->beginLogCapture(device, DeviceLogRequest{});
    ASSERT_TRUE(capture->deviceStart);
    EXPECT_GT(std::stoll(*capture->deviceStart), logged);
    shell("log -p w -t Probe after");

    // The tag was written as Probe, so this also checks that upper and lower case are treated
    // alike.
    const auto probe = DeviceLogFilter({"PROBE"}, {}, {}, std::nullopt);
    auto result = files->readCapturedLog(*capture, device, probe, 10);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(result.lines[0].message, "after");
    EXPECT_EQ(result.lines[0].level, "W");
    EXPECT_EQ(result.lines[0].uid, "shell");
    EXPECT_EQ(result.matched, 1);
    // The phone may log lines of its own after the start, so the number read has only a lower
    // bound, while the number matched is exact.
    EXPECT_GE(result.read, 1);

    // The uid column picks lines too; a capture reads again and again.
    // The app's process and its user, as the phone says them.
    shell("am start -n " + std::string(testApp) + "/.MainActivity");
    // Asked for before the crash, because the process and its id are gone afterwards.
    const auto pid = std::stoll(shell("pidof " + std::string(testApp)));
    const auto appId = shell("dumpsys package " + std::string(testApp) + " | grep appId=");
    // Takes the five characters after the equals sign: "appId=10123" gives "10123". Ids of
    // installed apps start at 10000 on Android, so they have five digits.
    const auto uid = appId.substr(appId.find('=') + 1, 5);
    shell("am crash " + std::string(testApp));
    result = files->readCapturedLog(*capture, device, DeviceLogFilter({}, {}, {uid}, std::nullopt), 100);
    ASSERT_FALSE(result.lines.empty()) << appId;
    // The lines were picked by user, and the process id is an independent check that no other
    // app's lines came along.
    for (const auto& line : result.lines) EXPECT_EQ(line.pid, pid) << line.text();
    // Reading takes nothing away from the capture: the first filter still finds its one line,
    // although the app has logged since.
    EXPECT_EQ(files->readCapturedLog(*capture, device, probe, 10).lines.size(), 1u);
}

TEST_F(AndroidDeviceFilesThroughAdb, LogcatWithoutTheUidColumnAndAClockThatSaysNothing) {
    // adb on the path refuses logcat's uid column, and the clock answers
    // "date +%s" with words once the marker file is there.
    const auto marker = (folder / "wordy").string();
    // The patterns look at all arguments joined by blanks. While the marker file is missing, the
    // date case does nothing and falls through to the real adb at the end, as every other command
    // does.
    testing::LocatedADB located(folder, "case \"$*\" in\n"
                                        "  *'-v uid'*) echo 'logcat: Invalid -v parameter' >&2; exit 1;;\n"
                                        "  *'date +%s'*) [ -f '" + marker + "' ] && { echo ' Friday '; exit 0; };;\n"
                                        "esac\n"
                                        "exec /usr/bin/adb \"$@\"");
    const auto device = record();
    const auto capture = files->beginLogCapture(device, DeviceLogRequest{});
    shell("log -t Probe plain");
    const auto result = files->readCapturedLog(*capture, device, DeviceLogFilter({"probe"}, {}, {}, std::nullopt), 5);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(result.lines[0].message, "plain");
    // Without the column the user is absent rather than empty or guessed, and the rest of the line
    // is still read.
    EXPECT_EQ(result.lines[0].uid, std::nullopt);
    // The start is kept in whole seconds, and the fraction is added for logcat's -T.
    const auto start = "-T " + *capture->deviceStart + ".000";
    // One attempt with the column is refused and one without it follows. Both begin at the same
    // start, so falling back loses no lines.
    EXPECT_EQ(testing::callsMatching(folder, "logcat -d -v threadtime -v uid " + start), 1u);
    EXPECT_EQ(testing::callsMatching(folder, "logcat -d -v threadtime " + start), 1u);

    // Only written now, since the capture above needed a clock that answers with a number.
    testing::writeFile(marker, "");
    // The phone's answer is quoted in the message without the blanks around it.
    EXPECT_EQ(thrownText([&] { files->beginLogCapture(device, DeviceLogRequest{}); }),
              "Test Pixel didn't say its time (Friday), which its log is read from.");
}

TEST_F(AndroidDeviceFilesThroughAdb, TheFilesOfADebuggableApp) {
    const auto device = record();
    const std::string json = "{\"fixture\": true}\n";
    // The folders new and sub don't exist yet and are made by the upload. The result is the number
    // of bytes sent.
    EXPECT_EQ(files->uploadAppFile(local("f.json", json), testApp, "Documents/new/sub/f.json", device),
              std::int64_t(json.size()));
    // A leading slash means the container's root, not the phone's, so this is the same file that
    // is replaced below without the slash. The apostrophe checks that names survive the quoting
    // for the phone's shell.
    EXPECT_EQ(files->uploadAppFile(local("it.txt", "it's\n"), testApp, "/Documents/it's.txt", device), 5);
    EXPECT_EQ(files->uploadAppFile(local("empty", ""), testApp, "empty.txt", device), 0);
    // A file there is replaced.
    EXPECT_EQ(files->uploadAppFile(local("it2.txt", "it is\n"), testApp, "Documents/it's.txt", device), 6);

    const auto root = files->appFiles(testApp, "/", device);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0].name, "Documents");
    EXPECT_EQ(root[0].kind, AppFileEntry::Kind::directory);
    // The time is copied from the entry itself, so this compares name, kind and size only; the
    // time is checked on its own below.
    EXPECT_EQ(root[1], (AppFileEntry{"empty.txt", AppFileEntry::Kind::file, 0, root[1].modified}));
    ASSERT_TRUE(root[1].modified);
    // The margin is wider than a day, so this is a rough check that the date was understood, one
    // that a difference in time zones is unlikely to upset.
    EXPECT_LT(std::chrono::abs(*root[1].modified - std::chrono::system_clock::now()), std::chrono::hours(25));
    const auto sub = files->appFiles(testApp, "Documents/new/sub", device);
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0].name, "f.json");
    EXPECT_EQ(sub[0].size, std::int64_t(json.size()));

    // The folder out doesn't exist before this call; the download makes it.
    EXPECT_EQ(files->downloadAppFile(testApp, "Documents/new/sub/f.json", device, folder / "out" / "f.json"),
              std::int64_t(json.size()));
    EXPECT_EQ(testing::readFile(folder / "out" / "f.json"), json);
    EXPECT_EQ(files->downloadAppFile(testApp, "Documents/it's.txt", device, folder / "out" / "it.txt"), 6);
    EXPECT_EQ(testing::readFile(folder / "out" / "it.txt"), "it is\n");
    EXPECT_EQ(files->downloadAppFile(testApp, "empty.txt", device, folder / "out" / "empty.txt"), 0);
    // No bytes arrive for an empty file, and it must be created all the same.
    EXPECT_TRUE(fs::exists(folder / "out" / "empty.txt"));

    // An existing destination stays as it was.
    testing::writeFile(folder / "out" / "kept", "mine");
    // Only that it fails matters here, not the wording; the check that follows makes sure nothing
    // was written over the file.
    EXPECT_NE(thrownText([&] { files->downloadAppFile(testApp, "Documents/it's.txt", device, folder / "out" / "kept"); }),
              "");
    EXPECT_EQ(testing::readFile(folder / "out" / "kept"), "mine");

    EXPECT_EQ(thrownText([&] { files->downloadAppFile(testApp, "Documents", device, folder / "out" / "d"); }),
              std::string("Documents is not a file in ") + testApp + "'s data (it's a directory).");
    // This isn't a refusal by run-as, so the phone's own words come through unchanged.
    EXPECT_EQ(thrownText([&] { files->downloadAppFile(testApp, "Documents/nope", device, folder / "out" / "n"); }),
              "stat: 'Documents/nope': No such file or directory");
    // A failed download leaves no empty file that could be taken for a result.
    EXPECT_FALSE(fs::exists(folder / "out" / "n"));
}

// A phone that sends an app's file slowly: what has come is in the file
// being written before the rest comes, so no file is ever held whole in
// memory. The stand-in adb takes the file from the virtual phone through
// Debian's adb and hands on its first part, then the rest once released.
TEST_F(AndroidDeviceFilesThroughAdb, ADownloadedFileGoesToDiskAsItComes) {
    const auto device = record();
    std::string contents;
    // Counting lines make the content differ all along, so a part that is missing, doubled or out
    // of place shows in the comparison. The size is well over the 65,536 bytes handed on first, so
    // a real remainder has to wait.
    for (int i = 0; contents.size() < 200'000; ++i) contents += std::to_string(i) + "\n";
    ASSERT_EQ(files->uploadAppFile(local("big.txt", contents), testApp, "Documents/big.txt", device),
              std::int64_t(contents.size()));
    const auto release = folder / "release";
    // The first 65,536 bytes go out at once and the rest only when the release file exists. tail
    // counts from one, so +65537 begins at the very next byte and the two parts join without a gap
    // or overlap.
    testing::LocatedADB located(folder, "case \"$*\" in\n"
                                        "  *'exec-out run-as '*' cat '*)\n"
                                        "    /usr/bin/adb \"$@\" > '" + (folder / "whole").string() + "' || exit $?\n"
                                        "    head -c 65536 '" + (folder / "whole").string() + "'\n"
                                        "    while [ ! -e '" + release.string() + "' ]; do sleep 0.01; done\n"
                                        "    exec tail -c +65537 '" + (folder / "whole").string() + "';;\n"
                                        "esac\n"
                                        "exec /usr/bin/adb \"$@\"");
    const auto out = folder / "out";
    fs::create_directories(out);
    const auto destination = out / "big.txt";
    // A value no download returns, so a copy that never finished can't pass for one.
    std::int64_t copied = -1;
    // The download can't end before the release, so it needs a thread of its own while this one
    // watches the disk.
    tolvane::testing::EndingThread download([&] { copied = files->downloadAppFile(testApp, "Documents/big.txt", device, destination); });
    // Looks for the unfinished copy, a hidden file beside the destination whose name starts with
    // the destination's, once it holds at least the first part.
    const auto partOnDisk = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(out, error))
            if (entry.path().filename().string().starts_with(".big.txt.") && entry.file_size(error) >= 65'536)
                return true;
        return false;
    };
    // A failed expectation doesn't end the test here, and it mustn't: the release below still has
    // to be written for the download to end.
    EXPECT_TRUE(testing::waitUntil(partOnDisk, std::chrono::seconds(60))) << "nothing reached the disk yet";
    EXPECT_FALSE(fs::exists(destination)) << "an unfinished copy looks finished";
    testing::writeFile(release, "");
    download.join();
    EXPECT_EQ(copied, std::int64_t(contents.size()));
    EXPECT_EQ(testing::readFile(destination), contents);
}

TEST_F(AndroidDeviceFilesThroughAdb, AppsAndPathsThatAreRefused) {
    const auto device = record();
    // This package is installed but not debuggable, which gives another answer than the missing
    // one below.
    EXPECT_EQ(thrownText([&] { files->appFiles("com.android.settings", "", device); }),
              "Android only opens the data of debuggable apps (a debug build, as Android Studio's Device Explorer): "
              "com.android.settings isn't one.");
    EXPECT_EQ(thrownText([&] { files->uploadAppFile(local("a", "a"), "com.android.settings", "a", device); }),
              "Android only opens the data of debuggable apps (a debug build, as Android Studio's Device Explorer): "
              "com.android.settings isn't one.");
    EXPECT_EQ(thrownText([&] { files->downloadAppFile("com.example.missing", "a", device, folder / "m"); }),
              "com.example.missing isn't installed.");
    // The name is turned down for its form, with no need to ask the phone about it.
    EXPECT_EQ(thrownText([&] { files->appFiles("not a package", "", device); }),
              "\"not a package\" isn't an Android package name (like com.example.app)");

    // Paths that climb out, and the container's root as a file, never reach
    // the phone.
    for (const std::string path : {"../com.android.settings/x", "Documents/../../x", ".."}) {
        try {
            files->downloadAppFile(testApp, path, device, folder / "climbed");
            ADD_FAILURE() << path << " was taken";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), "\"" + path + "\" leaves the app's container: give a path inside it, such as "
                                       "Documents/log.txt");
            EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
            // Tells the caller that nothing was sent to the device, so the call can be repeated
            // with a better path.
            EXPECT_EQ(error.inputSent(), false);
        }
        EXPECT_NE(thrownText([&] { files->uploadAppFile(local("u", "u"), testApp, path, device); }), "");
        EXPECT_NE(thrownText([&] { files->appFiles(testApp, path, device); }), "");
    }
    EXPECT_EQ(thrownText([&] { files->uploadAppFile(local("u", "u"), testApp, "/", device); }),
              "Give where the file goes in the container, such as Documents/fixture.json");
    // "./" comes down to the root just as "/" does, and the root is no file to download.
    EXPECT_EQ(thrownText([&] { files->downloadAppFile(testApp, "./", device, folder / "root"); }),
              "Give the file's path in the container, such as Documents/log.txt");
    // The virtual phone keeps its files below its home folder, so the test can look at the app's
    // data directly: none of the refused uploads left anything there.
    EXPECT_TRUE(fs::is_empty(phone.home() / "fs" / "data" / "data" / testApp));

    // Past the limit nothing is read or sent (a sparse file of that size).
    const auto big = folder / "big.bin";
    { std::ofstream{big}; }
    // One byte over the limit is the smallest size that is refused. The difference disappears in
    // rounding, which is why the message gives 209.7 MB both for the file and for the limit.
    fs::resize_file(big, AndroidDeviceFiles::uploadLimit + 1);
    EXPECT_EQ(thrownText([&] { files->uploadAppFile(big, testApp, "big.bin", device); }),
              "big.bin is 209.7 MB: Android uploads go through the app's shell (run-as) and stop at 209.7 MB.");
    EXPECT_TRUE(fs::is_empty(phone.home() / "fs" / "data" / "data" / testApp));
}

}  // namespace
}  // namespace tolvane
