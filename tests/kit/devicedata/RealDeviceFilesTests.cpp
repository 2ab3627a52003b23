// The device-data service on a real Apple device, each operation one device
// task of the bridge (played by a stand-in speaking its interface): reports
// with their known headers, icons and vitals, files in an app's container,
// whole containers staged beside their package, and the system log relayed
// by a follower into a capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeDeviceTasks.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "devicedata/DeviceFiles.h"
#include "devicedata/DeviceTaskRunner.h"
#include "devices/DeviceRecord.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "protocols/plist/PropertyList.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeDeviceTasks;
using testing::readFile;
using testing::writeFile;

using testing::thrownText;

// Every request the bridge got for `op`, without the transport.
std::vector<json> sentFor(const FakeDeviceTasks& bridge, const std::string& op) {
    // Dropping the transport lets a test compare a whole request with ==, so an unexpected extra
    // key fails it too. The requests stay in the order the bridge holds them.
    std::vector<json> sent;
    for (auto request : bridge.requests())
        if (request["op"] == op) {
            request.erase("transport");
            sent.push_back(std::move(request));
        }
    return sent;
}

std::vector<std::string> namesOf(const std::vector<DeviceReport>& reports) {
    std::vector<std::string> names;
    for (const auto& report : reports) names.push_back(report.name);
    return names;
}

// The order of the members matters: the service is built from the folder and the bridge's runner,
// so both are declared before it. Members are destroyed in reverse, so the service goes first,
// while its bridge and folder still exist.
class RealDeviceFiles : public ::testing::Test {
protected:
    const tolvane::testing::StandardDefaults standardDefaults;

    DeviceRecord phone{"00008110-0001", "Pat's iPhone"};
    testing::TempDir dir;
    FakeDeviceTasks bridge;
    DeviceFiles files{dir.path() / "cache", bridge.runner()};
};

// Covers sorting, missing fields and the memory of headers between two listings. The entry without
// a path is dropped, since a report is pulled and deleted by its path; the other four stay even
// when date, size or header is missing.
TEST_F(RealDeviceFiles, ReportsAreSortedNewestFirstAndKeepTheHeadersOnceKnown) {
    // Tells the first answer from later ones, so one handler can play a bridge that sends a header
    // once and then leaves it out.
    std::atomic<int> listing{0};
    bridge.on("crash_list", [&](FakeDeviceTasks::Run& run) {
        json reports = json::array({
            {{"path", "/old.ips"}, {"name", "old.ips"}, {"size", 10}, {"modified", 1000.5}},
            {{"path", "/MyApp-2024.ips"},
             {"name", "MyApp-2024.ips"},
             {"size", 20},
             {"modified", 2000},
             {"header", {{"bug_type", 309}, {"app_name", "MyApp"}, {"bundleID", "com.example.my"}}}},
            {{"path", "/undated.ips"}, {"name", "undated.ips"}},
            {{"name", "no path"}},
            {{"path", "/Retired/Spin.ips"}, {"name", "Spin.ips"}, {"size", 5}, {"modified", 2000},
             {"header", {{"bug_type", "288"}}}},
        });
        // Listed again: the bridge leaves out headers it was told are known.
        if (listing++ > 0) reports[1].erase("header");
        run.finish({{"reports", reports}});
    });
    // Two reports share the time 2000 and come out with MyApp before Spin; then follows 1000.5,
    // and the undated one is last.
    const auto first = files.reports(phone, true);
    EXPECT_EQ(namesOf(first), (std::vector<std::string>{"MyApp-2024.ips", "Spin.ips", "old.ips", "undated.ips"}));
    // The kind comes from the header's bug_type, given here as the number 309 and for the spin
    // report as the text "288", so both forms have to be read.
    EXPECT_EQ(first[0].kind(), DeviceReport::Kind::crash);
    EXPECT_EQ(first[0].process(), "MyApp");
    EXPECT_EQ(first[0].bundleID(), "com.example.my");
    EXPECT_EQ(first[1].kind(), DeviceReport::Kind::spin);
    EXPECT_EQ(first[2].size, 10);
    // Times arrive as seconds with a fraction: 1000.5 becomes 1000500 milliseconds. Reading them
    // as whole seconds would lose the half.
    EXPECT_EQ(first[2].modified.time_since_epoch(), std::chrono::milliseconds(1000500));
    // A missing date reads as the epoch, which is also what puts this report at the end of a
    // newest-first list.
    EXPECT_EQ(first[3].modified, std::chrono::system_clock::time_point{});
    EXPECT_EQ(first[3].size, 0);
    EXPECT_FALSE(first[3].header);

    const auto second = files.reports(phone, false);
    // The second answer has no header for MyApp, so equality holds only if the service filled it
    // in from the first listing.
    EXPECT_EQ(second, first);
    const auto sent = sentFor(bridge, "crash_list");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (json{{"op", "crash_list"}, {"flush", true}, {"headers", true}, {"known", json::array()}}));
    // Sorted before comparing, so the test doesn't depend on the order in which the service names
    // its known paths. The list includes undated.ips, which came without a header: a path counts
    // as known once it was listed, and old.ips is there for the same reason.
    auto known = sent[1]["known"].get<std::vector<std::string>>();
    std::sort(known.begin(), known.end());
    EXPECT_EQ(known, (std::vector<std::string>{"/MyApp-2024.ips", "/Retired/Spin.ips", "/old.ips", "/undated.ips"}));
    EXPECT_EQ(sent[1]["flush"], false);

    // Answers of another shape list nothing; the failure of a listing
    // passes on.
    bridge.on("crash_list", [](FakeDeviceTasks::Run& run) { run.finish({{"reports", {{"a", 1}, 2}}}); });
    // The answer is a list whose items are an array and a number. Neither is a report, so both are
    // passed over without an error.
    EXPECT_TRUE(files.reports(phone, false).empty());
    bridge.on("crash_list", [](FakeDeviceTasks::Run& run) { run.fail("The device is locked."); });
    EXPECT_EQ(thrownText([&] { files.reports(phone, false); }), "The device is locked.");
}

TEST_F(RealDeviceFiles, AReportIsPulledCopiedOnceAndDeletedByItsPaths) {
    // The text is built from the requested path, so the bytes prove which report was asked for.
    // They travel as the payload beside the JSON result, whose content plays no part.
    bridge.on("crash_pull", [](FakeDeviceTasks::Run& run) {
        const std::string text = "report of " + run.request["path"].get<std::string>();
        run.finish({{"ignored", true}}, std::vector<std::uint8_t>(text.begin(), text.end()));
    });
    bridge.on("crash_delete", [](FakeDeviceTasks::Run& run) { run.finish(); });
    const std::string expected = "report of /Retired/MyApp.ips";
    // The size equals the length of the text the bridge returns, 28 bytes, so the record agrees
    // with the file that is downloaded.
    const DeviceReport report{"/Retired/MyApp.ips", "MyApp.ips", std::int64_t(expected.size()),
                              std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)), std::nullopt};
    const auto bytes = files.contents(report, phone);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    const auto copy = files.download(report, phone);
    // The copy's name is made from the whole path: the leading slash goes and the inner one
    // becomes a space. Reports of the same name in different device folders thus get different
    // files in the one Reports folder.
    EXPECT_EQ(copy, dir.path() / "cache" / phone.udid.text() / "Reports" / "Retired MyApp.ips");
    EXPECT_EQ(readFile(copy), expected);
    EXPECT_EQ(files.download(report, phone), copy);
    EXPECT_EQ(sentFor(bridge, "crash_pull").size(), 2u);  // contents, then the first copy only

    // An empty selection has to stop before the bridge. A longer one goes out as a single request
    // with the paths in the order given, not as one request per report.
    files.deleteReports({}, phone);
    EXPECT_TRUE(sentFor(bridge, "crash_delete").empty());
    auto other = report;
    other.path = "/b.ips";
    files.deleteReports({report, other}, phone);
    EXPECT_EQ(sentFor(bridge, "crash_delete"),
              (std::vector<json>{{{"op", "crash_delete"}, {"paths", {"/Retired/MyApp.ips", "/b.ips"}}}}));
}

TEST_F(RealDeviceFiles, IconsAreFetchedOnceAndVitalsReadFromTheAnswer) {
    // Plays a bridge that writes the icons into the folder it is given and answers with their
    // paths. One app is left out of the answer, as one without an icon would be.
    bridge.on("app_icons", [](FakeDeviceTasks::Run& run) {
        json icons = json::object();
        const fs::path folder = run.request["directory"].get<std::string>();
        for (const auto& id : run.request["bundle_ids"]) {
            if (id == "com.example.plain") continue;
            writeFile(folder / (id.get<std::string>() + ".png"), "png");
            icons[id.get<std::string>()] = (folder / (id.get<std::string>() + ".png")).string();
        }
        run.finish({{"icons", icons}});
    });
    const auto folder = dir.path() / "cache" / phone.udid.text() / "Icons";
    // Asking for no icons must not start a device task.
    EXPECT_TRUE(files.icons({}, phone).empty());
    EXPECT_TRUE(bridge.requests().empty());
    const auto first = files.icons({"com.example.a", "com.example.plain"}, phone);
    EXPECT_EQ(first, (std::map<std::string, fs::path>{{"com.example.a", folder / "com.example.a.png"}}));
    // One icon is already in the folder, one is fetched now and one still has no file, which makes
    // two results out of three identifiers.
    const auto second = files.icons({"com.example.a", "com.example.plain", "com.example.b"}, phone);
    EXPECT_EQ(second.size(), 2u);
    const auto sent = sentFor(bridge, "app_icons");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (json{{"op", "app_icons"},
                             {"bundle_ids", {"com.example.a", "com.example.plain"}},
                             {"directory", folder.string()}}));
    // The identifier without an icon is asked for again: what is kept is the file on disk, not the
    // fact that there was none.
    EXPECT_EQ(sent[1]["bundle_ids"], (json{"com.example.plain", "com.example.b"}));

    // An answer whose icons aren't a map of paths adds nothing.
    bridge.on("app_icons", [](FakeDeviceTasks::Run& run) { run.finish({{"icons", {{"com.example.c", 3}}}}); });
    // The path here is the number 3, which has to be skipped and not make the whole call fail.
    EXPECT_TRUE(files.icons({"com.example.c"}, phone).empty());
    // Nor does a file the answer names outside the folder; an identifier
    // that isn't a plain name is looked for under its safe file name.
    bridge.on("app_icons", [](FakeDeviceTasks::Run& run) {
        const auto into = run.request["directory"].get<std::string>();
        // The second path begins with the folder's own text but resolves to its parent, so
        // comparing the start of the strings would not be enough to tell that it lies outside.
        run.finish({{"icons", {{"com.example.d", "/etc/passwd"}, {"com.example.e", into + "/../x.png"}}}});
    });
    EXPECT_TRUE(files.icons({"com.example.d", "com.example.e"}, phone).empty());
    // Each slash becomes an underscore and the dots stay, so "/../x" turns into "_.._x.png" inside
    // the folder. The file is written beforehand and found there, and the result is keyed by the
    // identifier as it was asked for, not by the safe name.
    writeFile(folder / "_.._x.png", "png");
    EXPECT_EQ(files.icons({"/../x"}, phone), (std::map<std::string, fs::path>{{"/../x", folder / "_.._x.png"}}));

    // The answer nests battery and storage, while the service returns them as flat fields. The
    // request carries nothing but its operation.
    bridge.on("vitals", [](FakeDeviceTasks::Run& run) {
        run.finish({{"battery", {{"level", 85}, {"charging", true}}}, {"storage", {{"available", 1000}}}});
    });
    const auto vitals = files.vitals(phone);
    EXPECT_EQ(vitals.batteryLevel, 85);
    EXPECT_EQ(vitals.isCharging, true);
    EXPECT_EQ(vitals.storageAvailable, 1000);
    EXPECT_EQ(sentFor(bridge, "vitals"), (std::vector<json>{{{"op", "vitals"}}}));
}

TEST_F(RealDeviceFiles, FilesOfAnAppsContainer) {
    // The entries arrive unsorted, one without a name and one of an unusual type, while the answer
    // for /tmp has no entries at all.
    bridge.on("container_list", [](FakeDeviceTasks::Run& run) {
        if (run.request["path"] == "/tmp") return run.finish({{"nothing", true}});
        run.finish({{"entries",
                     {{{"name", "b.txt"}, {"type", "file"}, {"size", 12}, {"modified", 1700000000}},
                      {{"name", "Zed"}, {"type", "directory"}},
                      {{"type", "file"}},
                      {{"name", "a"}, {"type", "socket"}},
                      {{"name", "alpha"}, {"type", "directory"}}}}});
    });
    // Folders come first, then names by their bytes: "Zed" stands before "alpha" because capital
    // letters sort before small ones, and "a" before "b.txt". The nameless entry is dropped, which
    // leaves four of five.
    const auto root = files.appFiles("com.example.my", "/", phone);
    ASSERT_EQ(root.size(), 4u);
    EXPECT_EQ(root[0].name, "Zed");
    EXPECT_EQ(root[1].name, "alpha");
    // A type that is neither file nor directory is kept as other, with size 0 and no date where
    // the answer gives none.
    EXPECT_EQ(root[2], (AppFileEntry{"a", AppFileEntry::Kind::other, 0, std::nullopt}));
    EXPECT_EQ(root[3], (AppFileEntry{"b.txt", AppFileEntry::Kind::file, 12,
                                     std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))}));
    // The path is brought into one form before it is sent: "tmp/" gains a leading slash and loses
    // the trailing one. An answer without entries reads as an empty folder.
    EXPECT_TRUE(files.appFiles("com.example.my", "tmp/", phone).empty());
    const auto listed = sentFor(bridge, "container_list");
    EXPECT_EQ(listed[0], (json{{"op", "container_list"}, {"bundle_id", "com.example.my"}, {"path", "/"}}));
    EXPECT_EQ(listed[1]["path"], "/tmp");

    bridge.on("container_pull", [](FakeDeviceTasks::Run& run) {
        writeFile(run.request["destination"].get<std::string>(), "pulled");
        run.finish({{"bytes", 6}});
    });
    const auto destination = dir.path() / "out" / "log.txt";
    // Doubled slashes and "." steps are removed, so "//Documents/./log.txt" is sent as
    // "/Documents/log.txt". The returned 6 is the byte count from the bridge's answer.
    EXPECT_EQ(files.downloadAppFile("com.example.my", "//Documents/./log.txt", phone, destination), 6);
    EXPECT_EQ(readFile(destination), "pulled");
    EXPECT_EQ(sentFor(bridge, "container_pull"),
              (std::vector<json>{{{"op", "container_pull"},
                                  {"bundle_id", "com.example.my"},
                                  {"path", "/Documents/log.txt"},
                                  {"destination", destination.string()}}}));
    // A file there is never written over, and nothing is asked of the device.
    EXPECT_NE(thrownText([&] { files.downloadAppFile("com.example.my", "Documents/log.txt", phone, destination); }),
              "");
    EXPECT_EQ(readFile(destination), "pulled");
    EXPECT_EQ(sentFor(bridge, "container_pull").size(), 1u);
    // Nor is a path that climbs out sent.
    EXPECT_EQ(thrownText([&] { files.appFiles("com.example.my", "Documents/../..", phone); }),
              "\"Documents/../..\" leaves the app's container: give a path inside it, such as Documents/log.txt");

    bridge.on("container_push", [](FakeDeviceTasks::Run& run) {
        // One path gets an answer with a byte count and the others get none, so that both sources
        // of the returned number are tried.
        if (run.request["path"] == "/Documents/said.json") return run.finish({{"bytes", 2}});
        run.finish();
    });
    writeFile(dir.path() / "fixture.json", "{\"a\": 1}");
    // The bridge's count wins when there is one: 2 is returned although the file holds 8 bytes.
    // The next upload gets no count and falls back to the size of the local file, 8.
    EXPECT_EQ(files.uploadAppFile(dir.path() / "fixture.json", "com.example.my", "Documents/said.json", phone), 2);
    EXPECT_EQ(files.uploadAppFile(dir.path() / "fixture.json", "com.example.my", "Documents/f.json", phone), 8);
    EXPECT_EQ(sentFor(bridge, "container_push")[1],
              (json{{"op", "container_push"},
                    {"bundle_id", "com.example.my"},
                    {"source", (dir.path() / "fixture.json").string()},
                    {"path", "/Documents/f.json"}}));
}

TEST_F(RealDeviceFiles, AContainerIsStagedBesideItsPackageAndReplacesTheOldOneOnlyWhenComplete) {
    // The bridge writes straight into the destination it is given, so what that path is decides
    // whether a half-finished download could touch a finished package.
    bridge.on("container_download", [](FakeDeviceTasks::Run& run) {
        const fs::path into = run.request["destination"].get<std::string>();
        run.progress({{"files", 1}, {"bytes", 5}, {"path", "Documents/a"}});
        writeFile(into / "Documents" / "a", "hello");
        run.finish();
    });
    const auto folder = dir.path() / "Containers";
    std::vector<TransferProgress> progress;
    // The progress callback may run on another thread than the test's, so the list it fills is
    // guarded.
    std::mutex progressMutex;
    const auto package = files.downloadContainerInto("com.example.my", phone, folder, [&](const TransferProgress& p) {
        std::lock_guard lock(progressMutex);
        progress.push_back(p);
    });
    // Given a folder, the service chooses the package's name itself, starting with the bundle
    // identifier and a space. The later call, downloadContainer, takes the exact package path
    // instead.
    EXPECT_EQ(package.parent_path(), folder);
    EXPECT_TRUE(package.filename().string().starts_with("com.example.my "));
    EXPECT_EQ(readFile(package / "AppData" / "Documents" / "a"), "hello");
    EXPECT_EQ(progress, (std::vector<TransferProgress>{{1, 5, "Documents/a"}}));
    // The package also carries a property list that names the device the container came from.
    const auto info = PropertyList::read(*paths::readContents(package / "AppDataInfo.plist"));
    EXPECT_NE(info.xml().find("<string>Pat's iPhone</string>"), std::string::npos);
    const auto sent = sentFor(bridge, "container_download");
    ASSERT_EQ(sent.size(), 1u);
    // The bridge was sent to an AppData folder inside one whose name starts with a dot, not to the
    // final package. The package under its real name therefore appears only after the download is
    // done.
    EXPECT_EQ(fs::path(sent[0]["destination"].get<std::string>()).filename(), "AppData");
    EXPECT_TRUE(fs::path(sent[0]["destination"].get<std::string>()).parent_path().filename().string().starts_with("."));

    // A failed download leaves the old package and no staging behind.
    bridge.on("container_download", [](FakeDeviceTasks::Run& run) {
        writeFile(fs::path(run.request["destination"].get<std::string>()) / "partial", "x");
        run.fail("The app isn't installed for development.");
    });
    // The target is the package made above, so this call would replace it. The bridge writes a
    // partial file before it fails, which gives the service something to clean up.
    EXPECT_EQ(thrownText([&] { files.downloadContainer("com.example.my", phone, package); }),
              "The app isn't installed for development.");
    EXPECT_EQ(readFile(package / "AppData" / "Documents" / "a"), "hello");
    // A directory iterator also lists names that start with a dot, so a staging folder left behind
    // would show up as a second item.
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(folder)) left.push_back(item.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{package.filename().string()});
}

TEST_F(RealDeviceFiles, AReplacementComesFromAPackageOrAFolderOfContainerFolders) {
    bridge.on("container_replace", [](FakeDeviceTasks::Run& run) { run.finish(); });
    // The package extension is a promise of an AppData folder: x.xcappdata is refused although it
    // has Documents, which would do for a plain folder. A plain folder is accepted either for its
    // container folders or for an AppData inside it.
    fs::create_directories(dir.path() / "x.xcappdata" / "Documents");
    fs::create_directories(dir.path() / "good.xcappdata" / "AppData" / "Library");
    fs::create_directories(dir.path() / "plain" / "Library");
    fs::create_directories(dir.path() / "wrapped" / "AppData");
    fs::create_directories(dir.path() / "empty" / "Other");
    writeFile(dir.path() / "file", "not a folder");
    // The last source ends in a slash, which leaves a path with an empty file name; the message
    // still has to say "missing".
    const std::vector<std::pair<std::string, std::string>> refused{
        {"x.xcappdata", "x.xcappdata has no AppData folder"},
        {"empty", "empty has no Documents, Library or tmp folder"},
        {"file", "file is not a folder or .xcappdata package"},
        {"missing/", "missing is not a folder or .xcappdata package"},
    };
    for (const auto& [source, message] : refused)
        EXPECT_EQ(thrownText([&] { files.replaceContainer("com.example.my", phone, dir.path() / source); }), message)
            << source;
    // The sources are checked on this machine, so a refused one never reaches the device.
    EXPECT_TRUE(bridge.requests().empty());
    for (const auto* source : {"good.xcappdata", "plain", "wrapped"})
        files.replaceContainer("com.example.my", phone, dir.path() / source);
    const auto sent = sentFor(bridge, "container_replace");
    ASSERT_EQ(sent.size(), 3u);
    // What is sent is the folder that holds the container's contents: AppData inside the package,
    // the plain folder itself, and AppData again for the wrapped one, which has no package
    // extension.
    EXPECT_EQ(sent[0], (json{{"op", "container_replace"},
                             {"bundle_id", "com.example.my"},
                             {"source", (dir.path() / "good.xcappdata" / "AppData").string()}}));
    EXPECT_EQ(sent[1]["source"], (dir.path() / "plain").string());
    EXPECT_EQ(sent[2]["source"], (dir.path() / "wrapped" / "AppData").string());

    // The same folder was accepted for the phone, so the refusal comes from the kind of device and
    // not from the source.
    DeviceRecord android(AndroidEmulator{});
    EXPECT_EQ(thrownText([&] { files.replaceContainer("com.example.my", android, dir.path() / "plain"); }),
              DeviceFiles::androidContainersUnsupported().english);
}

TEST_F(RealDeviceFiles, TheSystemLogIsRelayedUntilTheCaptureIsRead) {
    // Sends three good strings in two batches with a malformed batch between them, which must be
    // skipped without ending the relay. The handler then stays until it is cancelled, as a live
    // log would.
    bridge.on("syslog", [](FakeDeviceTasks::Run& run) {
        run.progress({{"lines",
                       {"May  3 10:00:01 Pat's iPhone Some Process(Foundation)[123] <Notice>: hello",
                        "not a log line"}}});
        run.progress({{"lines", "not a list"}});
        run.progress({{"lines", {"May  3 10:00:02 Pat's iPhone SpringBoard[57] <Error>: second"}}});
        if (run.waitForCancel()) run.fail("cancelled");
    });
    const auto capture = files.beginLogCapture(phone, {});
    // Reading ends the follower, so the test first waits for the three lines. Reading earlier
    // could miss the second batch.
    ASSERT_TRUE(testing::waitUntil([&] { return capture->lines.get().size() == 3; }));
    // The filter is in small letters and still matches "Some Process". Of three captured lines two
    // count as read, since the text that is no log line is left out, and one of those matches.
    const auto read = files.readCapturedLog(*capture, phone, DeviceLogFilter({"some process"}, {}, {}, {}), 10);
    EXPECT_EQ(read.read, 2);
    EXPECT_EQ(read.matched, 1);
    ASSERT_EQ(read.lines.size(), 1u);
    // The printed form drops the month and day, the device's name and the library in parentheses
    // after the process.
    EXPECT_EQ(read.lines[0].text(), "10:00:01 Some Process[123] <Notice>: hello");
    EXPECT_FALSE(read.stoppedEarly);
    // Reading ended the follower; a second reading gives the same lines.
    ASSERT_TRUE(bridge.waitForCancels(1));
    // The capture keeps its lines after a reading, and the filter belongs to the reading: without
    // one, the same capture still reads 2.
    EXPECT_EQ(files.readCapturedLog(*capture, phone, {}, 10).read, 2);
    EXPECT_EQ(sentFor(bridge, "syslog"), (std::vector<json>{{{"op", "syslog"}, {"seconds", 600}}}));
}

TEST_F(RealDeviceFiles, ARelayThatFailsFailsTheCaptureAtOnceOrIsToldLater) {
    // This relay fails without having delivered anything, so starting the capture throws, and the
    // message gains the device's name in front.
    bridge.on("syslog", [](FakeDeviceTasks::Run& run) { run.fail("The log relay isn't running."); });
    EXPECT_EQ(thrownText([&] { files.beginLogCapture(phone, {}); }),
              "Couldn't read Pat's iPhone's log: The log relay isn't running.");

    // Holds the failure back until beginLogCapture has returned, so that it can't be taken for a
    // failed start.
    std::atomic<bool> breakNow{false};
    bridge.on("syslog", [&](FakeDeviceTasks::Run& run) {
        run.progress({{"lines", {"May  3 10:00:01 Pat's iPhone kernel[0] <Notice>: up"}}});
        ASSERT_TRUE(testing::waitUntil([&] { return breakNow.load(); }, std::chrono::seconds(30)));
        run.fail("The connection broke.");
    });
    const auto capture = files.beginLogCapture(phone, {});
    breakNow = true;
    // The failure is recorded on the follower's side, so the test waits for it before reading;
    // otherwise the reading could end the relay first.
    ASSERT_TRUE(testing::waitUntil([&] { return capture->failure.get().has_value(); }));
    const auto read = files.readCapturedLog(*capture, phone, {}, 10);
    // A late failure doesn't throw. The line that came before it is still returned, and the bare
    // message is put in stoppedEarly.
    EXPECT_EQ(read.stoppedEarly, "The connection broke.");
    EXPECT_EQ(read.read, 1);
}

TEST_F(RealDeviceFiles, AKeptCaptureReplacedEndsItsFollower) {
    bridge.on("syslog", [](FakeDeviceTasks::Run& run) {
        run.progress({{"lines", json::array()}});
        if (run.waitForCancel()) run.fail("cancelled");
    });
    // Nothing is returned when no capture was kept for the phone, and a time when one was
    // replaced. That time can't be later than the start of the capture that took its place.
    EXPECT_FALSE(files.startLog(phone, {}));
    const auto first = bridge.requests().size();
    const auto replaced = files.startLog(phone, {});
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(bridge.waitForCancels(1));
    // Requests are numbered from 1, so this shows that the first follower was ended and not the
    // one that replaced it.
    EXPECT_EQ(bridge.cancels()[0], 1u);
    EXPECT_EQ(first, 1u);
    const auto kept = files.takeLogCapture(phone.udid.text());
    ASSERT_TRUE(kept);
    EXPECT_GE(kept->started, *replaced);
    // Taking the capture hands it to the caller, and reading it is what ends the second follower,
    // which would otherwise go on waiting for a cancel.
    files.readCapturedLog(*kept, phone, {}, 1);
    ASSERT_TRUE(bridge.waitForCancels(2));
}

TEST_F(RealDeviceFiles, AFixedWindowReadsWhatCameAndACancelledOneEndsItsFollower) {
    bridge.on("syslog", [](FakeDeviceTasks::Run& run) {
        run.progress({{"lines", {"May  3 10:00:01 Pat's iPhone kernel[0] <Notice>: up"}}});
        if (run.waitForCancel()) run.fail("cancelled");
    });
    // A window of -5 seconds and a limit of 0 lines still give the one line, so neither number is
    // taken literally.
    const auto read = files.readLog(phone, -5, {}, 0);
    EXPECT_EQ(read.read, 1);
    ASSERT_EQ(read.lines.size(), 1u);
    ASSERT_TRUE(bridge.waitForCancels(1));

    auto reader = Task<bool>::spawn([&] {
        // True comes back only when the call ends in a CancellationError; a normal return gives
        // false, so a cancelled reading can't pass for a finished one.
        try {
            files.readLog(phone, 600, {}, 10);
        } catch (const CancellationError&) {
            return true;
        }
        return false;
    });
    // Cancelling before the second request is out could stop the reader with no follower begun,
    // and the cancel expected below would never come.
    ASSERT_TRUE(bridge.waitForRequests(2));
    reader.cancel();
    EXPECT_TRUE(tolvane::testing::within(reader));
    ASSERT_TRUE(bridge.waitForCancels(2));
    EXPECT_EQ(bridge.cancels()[1], 2u);
}

// An hour is six passes of 600 seconds, played on a manual clock. Each pass must be asleep before
// the clock moves, so the loop below goes in strict steps.
TEST_F(RealDeviceFiles, AFollowerRelaysInPassesForAnHourAtMost) {
    testing::ScopedManualClock clock;
    std::mutex mutex;
    // Holds the thread each pass runs on, so the test can wait for that very thread to sleep.
    std::vector<std::thread::id> relays;
    bridge.on("syslog", [&](FakeDeviceTasks::Run& run) {
        run.progress({{"lines", {"May  3 10:00:01 Pat's iPhone kernel[0] <Notice>: pass " + std::to_string(run.id)}}});
        {
            // The lock is released before the sleep. Held through it, it would block the test,
            // which needs this list before it can advance the clock.
            std::lock_guard lock(mutex);
            relays.push_back(std::this_thread::get_id());
        }
        // A pass relays for the seconds it was asked for.
        Clock::shared()->sleep(std::chrono::seconds(run.request["seconds"].get<int>()));
        run.finish({{"lines", json::array()}});
    });
    // Starting runs in a task of its own while this thread moves the clock in small steps, so a
    // start that waits on the clock can't hang the test.
    auto begun = Task<std::shared_ptr<DeviceLogCapture>>::spawn([&] { return files.beginLogCapture(phone, {}); });
    while (!begun.waitFor(std::chrono::milliseconds(10))) clock->advance(std::chrono::milliseconds(100));
    const auto capture = begun.value();
    const auto follower = capture->stream.get();
    ASSERT_TRUE(follower);
    for (std::size_t pass = 1; pass <= 6; ++pass) {
        ASSERT_TRUE(bridge.waitForRequests(pass));
        ASSERT_TRUE(testing::waitUntil([&] {
            std::lock_guard lock(mutex);
            return relays.size() >= pass;
        }));
        std::thread::id relay;
        {
            std::lock_guard lock(mutex);
            relay = relays[pass - 1];
        }
        // Advancing before the relay sleeps would be lost on it: its 600 seconds would then count
        // from the later time, and the pass would not end.
        ASSERT_TRUE(clock->waitForSleeper(relay, std::chrono::seconds(30)));
        clock->advance(std::chrono::seconds(600));
    }
    // After the sixth pass the follower finishes by itself, with no cancel, and no seventh request
    // is made.
    ASSERT_TRUE(follower->waitFor(std::chrono::seconds(30)));
    EXPECT_EQ(bridge.requests().size(), 6u);
    const auto read = files.readCapturedLog(*capture, phone, {}, 100);
    EXPECT_EQ(read.read, 6);
    // At least 3600 and not exactly, because the clock may also have moved while the capture was
    // starting.
    EXPECT_GE(read.seconds, 3600);
    EXPECT_FALSE(read.stoppedEarly);
}

TEST(DeviceLogCaptures, KeepTheNewestRelayedLines) {
    DeviceLogCapture capture({});
    // An empty batch changes nothing, even on an empty capture.
    capture.append({});
    std::vector<std::string> many(DeviceLogCapture::maxLines, "old");
    capture.append(many);
    // The capture is exactly full here, so two new lines push out the two oldest. The size stays
    // at maxLines, the front is still an old line, and the new ones keep their order at the back.
    capture.append({"new 1", "new 2"});
    const auto held = capture.lines.get();
    ASSERT_EQ(held.size(), DeviceLogCapture::maxLines);
    EXPECT_EQ(held.front(), "old");
    EXPECT_EQ(held.back(), "new 2");
    EXPECT_EQ(held[held.size() - 2], "new 1");
}

}  // namespace
}  // namespace tolvane
