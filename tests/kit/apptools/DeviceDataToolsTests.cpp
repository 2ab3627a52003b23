// list_crashes, get_crash, download_app_container, app_files and
// get_device_log over device files the test fills: the answers' texts, the
// choices among reports, the refusals with their codes, the gate and the
// overwrite rule for app files, and the log capture's start and stop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "apptools/DataToolTexts.h"
#include "build/BuildRunner.h"
#include "devicedata/DeviceFiles.h"
#include "devices/DeviceIssue.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "platform/Shell.h"
#include "support/FakeAgentHost.h"
#include "support/FakeUsbmuxd.h"
#include "support/RecordingAndroidBackend.h"
#include "support/Refusal.h"
#include "support/ScopedTimeZone.h"
#include "support/TestSupport.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
namespace tt = TolvaneTools;
using nlohmann::json;
using testing::errorMessage;
using testing::plainFailure;
using testing::refusalMessage;

// Besides naming the record, this is the folder name under the cache where app files of this phone
// are kept, as the paths expected below show.
constexpr const char* dataUDID = "5A1B2C3D-0000-4000-8000-0000000000D5";
constexpr const char* dataName = "Data Phone";

// Counts from a fixed base, so the order of reports depends on the argument alone and not on when
// the test runs: 200 is newer than 100.
std::chrono::system_clock::time_point dataMinutes(int minutes) {
    return std::chrono::system_clock::time_point(std::chrono::minutes(29'000'000 + minutes));
}

// Reports, container files and log lines the test sets; copies reports and
// files from a temporary folder as a device would.
class DataFiles : public DeviceFiles {
public:
    explicit DataFiles(fs::path cache) : DeviceFiles(cache) {}

    std::vector<DeviceReport> held;
    // The key is the full path with its leading slash, not the file name. A report without an
    // entry downloads as an empty file, since operator[] adds an empty string.
    std::map<std::string, std::string> contents;  // by report path
    std::vector<DeviceLogLine> log;
    // Notes the accesses in order, so an empty list proves that a call ended before it reached the
    // device. Report downloads are not noted.
    std::vector<std::string> calls;
    // A local folder that plays the app's container; the file methods below work on it directly.
    fs::path container;

    // The note tells a flushing listing from a plain one, which is how the tests see that
    // get_crash flushes when it chooses by process and not when it is given a path. Reports with
    // equal times keep the order they were added in.
    std::vector<DeviceReport> reports(const DeviceRecord&, bool flush) override {
        calls.push_back(flush ? "reports flush" : "reports");
        auto sorted = held;  // newest first, as devices list them
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const DeviceReport& a, const DeviceReport& b) { return a.modified > b.modified; });
        return sorted;
    }
    // Leaves no entry in calls, so after get_crash the last entry is still the listing that chose
    // the report.
    fs::path download(const DeviceReport& report, const DeviceRecord&) override {
        const auto file = cache() / "Reports" / report.name;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << contents[report.path];
        return file;
    }
    // Relies on a relative path: joining an absolute one with "/" would replace the container and
    // list a folder of this computer.
    std::vector<AppFileEntry> appFiles(const std::string& bundleID, const std::string& path,
                                       const DeviceRecord&) override {
        calls.push_back("list " + bundleID + " " + path);
        return AppFileEntry::entriesInFolder(container / path);
    }
    // copy_file without options throws if the destination exists or the source doesn't. The first
    // means that a download with overwrite=true can succeed only if the tool fetches to a new name
    // and then swaps it in; the second gives the failed download its failure.
    std::int64_t downloadAppFile(const std::string&, const std::string& path, const DeviceRecord&,
                                 const fs::path& destination) override {
        calls.push_back("download " + path);
        fs::create_directories(destination.parent_path());
        fs::copy_file(container / path, destination);
        return static_cast<std::int64_t>(fs::file_size(destination));
    }
    // Replaces a file already in the container, unlike the download above. The size returned is
    // the source's, which the answer reports.
    std::int64_t uploadAppFile(const fs::path& source, const std::string&, const std::string& path,
                               const DeviceRecord&) override {
        calls.push_back("upload " + path);
        fs::create_directories((container / path).parent_path());
        fs::copy_file(source, container / path, fs::copy_options::overwrite_existing);
        return static_cast<std::int64_t>(fs::file_size(source));
    }
    // The capture holds only the request. No lines are collected while it runs; they come from
    // capturedLines when it is stopped.
    std::shared_ptr<DeviceLogCapture> beginLogCapture(const DeviceRecord&, const DeviceLogRequest& request) override {
        calls.push_back("begin log");
        return std::make_shared<DeviceLogCapture>(request);
    }

protected:
    // Returns the whole log and ignores the filter, so the counts in the answers, such as 2 of
    // Shop out of 3, come from filtering done by the code under test.
    std::vector<DeviceLogLine> capturedLines(const DeviceLogCapture&, const DeviceRecord&,
                                             const DeviceLogFilter&) override {
        return log;
    }
    // Replaces just the copying. The package folder around it, its Info file and their permissions
    // are still made by DeviceFiles, and that is what the umask test checks.
    void copyContainer(const std::string& bundleID, const DeviceRecord&, const fs::path& appData,
                       const std::function<void(const TransferProgress&)>&) override {
        calls.push_back("container " + bundleID);
        fs::copy(container, appData, fs::copy_options::recursive);
    }
};

// A build runner whose last build the test sets.
class DataBuilds : public BuildRunner {
public:
    std::optional<BuildResult> last;
    std::optional<BuildResult> lastResult() const override { return last; }
};

// Both members are public, so a test fills in files and builds directly and the tools reach the
// same objects through the accessors.
class DataHost : public testing::FakeAgentHost {
public:
    explicit DataHost(fs::path cache) : files(std::move(cache)) {}
    DataFiles files;
    DataBuilds builds;
    DeviceFiles& deviceFiles() override { return files; }
    BuildRunner& buildRunner() override { return builds; }
};

class DeviceDataToolsTest : public ::testing::Test {
protected:
    // The phone is also selected, so calls that give no device go to it. The container folder is
    // created up front because a listing of the root reads it as it is. No gate is set here; a
    // test that needs one calls installGate.
    void SetUp() override {
        host->records.push_back(testing::bootedPhoneRecord(dataUDID, dataName));
        host->selected = dataUDID;
        host->files.container = folder / "container";
        fs::create_directories(host->files.container);
        context.host = host;
    }

    // The name is made of process and minute, so two reports of one process need different
    // minutes. By the tests below, bug type 309 is listed as a crash and 288 as a spin.
    void addCrash(const std::string& process, const std::optional<std::string>& bundleID, int minute,
                  const std::string& bugType = "309") {
        const auto name = process + "-" + std::to_string(minute) + ".ips";
        // The size of 1500 bytes is what the listing shows as "2 KB". The bundle ID goes only into
        // this header and not into the file's text.
        host->files.held.push_back({"/" + name, name, 1500, dataMinutes(minute),
                                    DeviceReport::Header{bugType, process, bundleID}});
        // An .ips file is two JSON documents: one line of header, then the body. The frames are
        // empty, which is enough for tests that look just at the exception and the choice of
        // report.
        host->files.contents["/" + name] =
            R"({"app_name":")" + process + R"(","bug_type":")" + bugType + "\"}\n" +
            R"({"exception":{"type":"EXC_BAD_ACCESS"},"threads":[{"triggered":true,"frames":[]}]})";
    }

    // A nullopt approves everything, and a text refuses with that text. A second call replaces the
    // server and its gate, but asked goes on growing, so a count taken after it includes the
    // earlier questions.
    void installGate(std::optional<std::string> refusal) {
        server = MCPServer::create(0, "token", "tolvane", "1.0", "");
        server->toolGate = [this, refusal](const ApprovalQuestion& question) {
            const auto& [key, summary] = question;
            asked.push_back(key + " " + summary);
            return refusal;
        };
        context.server = server;
    }

    // Calls the handler directly, without a server in between, so refusals reach the test as
    // exceptions. The context is shared by the calls of one test.
    std::string call(tt::ContextHandler handler, json arguments = json::object()) {
        const auto contents = handler(arguments, context);
        return contents.at(0).text;
    }

    // Declared before host, whose initialiser already builds the cache path from it.
    testing::TempDir folder;
    std::shared_ptr<DataHost> host = std::make_shared<DataHost>(folder / "cache");
    std::shared_ptr<MCPServer> server;
    std::vector<std::string> asked;
    tt::ToolContext context;
};

TEST_F(DeviceDataToolsTest, ListingCountsKindsLimitsAndFilters) {
    // With the two reports below this makes 47: 45 of Shop, one whose bundle ID alone contains
    // "shop", and a spin. The filter ignores case and the default kind is crash, so 46 match; 30
    // are shown by default, which leaves "16 more".
    for (int i = 0; i < 45; ++i) addCrash("Shop", "com.example.shop", 100 - i);
    addCrash("Other", "com.vantorel.shopkeeper", 200);
    addCrash("Shop", std::nullopt, 300, "288");
    auto answer = call(tt::listCrashes, {{"process", "shop"}});
    EXPECT_TRUE(answer.starts_with("46 crash reports on Data Phone, newest first:\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\n\u2026 16 more (raise limit)")) << answer;
    // Its process is "Other", so only the bundle ID can have matched the filter.
    EXPECT_NE(answer.find("  Other  crash  2 KB  /Other-200.ips\n"), std::string::npos) << answer;

    // 42 is the length of the expected text, so the comparison stops right before the colon and
    // the report's line.
    EXPECT_EQ(call(tt::listCrashes, {{"kind", "spin"}}).substr(0, 42), "1 spin reports on Data Phone, newest first");
    // A limit of 0 is raised to 1: one report is shown and 46 of the 47 remain.
    answer = call(tt::listCrashes, {{"kind", "all"}, {"limit", 0}});
    EXPECT_TRUE(answer.starts_with("47 reports on Data Phone")) << answer;
    EXPECT_TRUE(answer.ends_with("\u2026 46 more (raise limit)")) << answer;
    // The heading and 47 report lines are joined by 47 newlines, so the count proves that all are
    // listed, with no "more" line and no newline at the end.
    answer = call(tt::listCrashes, {{"kind", "all"}, {"limit", 1000}});
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 47);
    // The blanks around the name are trimmed, for the search and in the answer. The 47 counts
    // reports of every kind, the spin included.
    EXPECT_EQ(call(tt::listCrashes, {{"process", " \tMaps "}}),
              "No crash reports for Maps on Data Phone (47 reports in all).");
    EXPECT_EQ(host->files.calls.front(), "reports flush");
}

TEST_F(DeviceDataToolsTest, ListingRecordForCommandLineCallers) {
    addCrash("Shop", "com.example.shop", 5);
    // The handler returns only text. With this call made current around it, it also leaves its
    // record in structured, where value() would throw if none had been left.
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    MCPCall::withCurrent(data, [&] { return call(tt::listCrashes); });
    const auto record = json::parse(data->structured.get().value());
    EXPECT_EQ(record["total"], 1);
    EXPECT_EQ(record["reports"][0]["kind"], "crash");
    EXPECT_EQ(record["reports"][0]["bundleId"], "com.example.shop");
    EXPECT_EQ(record["reports"][0]["path"], "/Shop-5.ips");
    // The record gives times in UTC, while tt::timestamp, tested below, gives local time.
    EXPECT_TRUE(record["reports"][0]["date"].get<std::string>().ends_with("Z"));
}

TEST_F(DeviceDataToolsTest, GetCrashChoosesByPathNameOrTheNewestOfAnApp) {
    // Minute 50 makes this the newest of the three, and "shop" matches it in part. The answer must
    // still be Shop-10: the exact process first, then the newest of its reports.
    addCrash("ShopWidget", "com.example.shop.widget", 50);
    addCrash("Shop", "com.example.shop", 10);
    addCrash("Shop", "com.example.shop", 5);
    // An exact process wins over a newer partial match.
    auto answer = call(tt::getCrash, {{"process", "shop"}});
    EXPECT_NE(answer.find("Exception: EXC_BAD_ACCESS"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\n\nFull report: " + (folder / "cache/Reports/Shop-10.ips").string()), std::string::npos)
        << answer;
    EXPECT_EQ(host->files.calls.back(), "reports flush");
    // The report's path is "/Shop-5.ips"; the bare name finds it too. A path comes from an earlier
    // listing, and no flush is asked for here.
    answer = call(tt::getCrash, {{"path", "Shop-5.ips"}});
    EXPECT_TRUE(answer.ends_with("Reports/Shop-5.ips")) << answer;
    EXPECT_EQ(host->files.calls.back(), "reports");
    // With full the answer is the report's own text, starting at its header line, in place of the
    // summary.
    answer = call(tt::getCrash, {{"path", "/ShopWidget-50.ips"}, {"full", true}});
    EXPECT_TRUE(answer.starts_with("{\"app_name\":\"ShopWidget\"")) << answer;

    const auto notFound = ToolErrorCode::notFound;
    EXPECT_EQ(refusalMessage([&] { call(tt::getCrash, {{"path", "gone.ips"}}); }, notFound),
              "No report at gone.ips on Data Phone. Call list_crashes for the current list.");
    EXPECT_EQ(refusalMessage([&] { call(tt::getCrash, {{"process", "Maps"}}); }, notFound),
              "No crash reports for Maps on Data Phone. Call list_crashes to see the processes that have crash "
              "reports there.");
    // An empty path counts as not given, so this is a wrong call and not a report that wasn't
    // found.
    EXPECT_EQ(refusalMessage([&] { call(tt::getCrash, {{"path", ""}}); }, ToolErrorCode::invalidArguments),
              "Give path (from list_crashes) or process.");
}

// The app built last is a copy of a program of this build, whose symbol
// table names its main function; a crash of that app names the frame.
TEST_F(DeviceDataToolsTest, ACrashOfTheAppBuiltLastIsSymbolicated) {
    const auto app = folder / "Built/Demo.app";
    fs::create_directories(app);
    // A real program is needed, as symbolication reads its symbol table. Its new name, Demo,
    // matches the process and the image in the report.
    fs::copy_file(testing::binPath("tolvane-sim-app"), app / "Demo");
    const auto symbols = Shell::run("/usr/bin/nm", {(app / "Demo").string()}, std::nullopt, 30, std::nullopt, false,
                                    std::nullopt, nullptr)
                             .stdoutText();
    // The leading space makes this the symbol called exactly main, and not one whose name merely
    // ends in it.
    const auto mainLine = symbols.find(" main\n");
    ASSERT_NE(mainLine, std::string::npos);
    // Steps back to the start of that line and reads the 16 hex digits nm prints there for a
    // 64-bit program. If main were on the first line, rfind gives npos and adding 1 wraps to 0,
    // which is still the right start.
    const auto address = std::stoull(symbols.substr(symbols.rfind('\n', mainLine) + 1, 16), nullptr, 16);

    host->files.held.push_back({"/Demo-1.ips", "Demo-1.ips", 10, dataMinutes(1), DeviceReport::Header{"309", "Demo", "com.example.demo"}});
    // The image's base is 0, so the frame's offset alone places it. Four bytes past the symbol's
    // address lies inside main, which makes the lookup find the function containing an address and
    // not just an equal one.
    host->files.contents["/Demo-1.ips"] =
        R"({"app_name":"Demo","bundleID":"com.example.demo","bug_type":"309"})"
        "\n"
        R"({"usedImages":[{"name":"Demo","base":0}],"threads":[{"triggered":true,"frames":[{"imageIndex":0,"imageOffset":)" +
        std::to_string(address + 4) + "}]}]}";
    // Symbols are used only if the last build succeeded and its bundle ID is that of the report;
    // the two results set further down break one condition each.
    host->builds.last = BuildResult{true, "Built.", app.string(), "com.example.demo", {}, {}, 0};
    auto answer = call(tt::getCrash, {{"process", "Demo"}});
    EXPECT_NE(answer.find("\n  0   Demo  main"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\n\nSymbolicated 1 frames with the build_and_run build (" + app.string() +
                          ").\nFull report: "),
              std::string::npos)
        << answer;

    // Another app's build, or a failed one, leaves the report as it is.
    host->builds.last = BuildResult{true, "Built.", app.string(), "com.example.other", {}, {}, 0};
    answer = call(tt::getCrash, {{"process", "Demo"}});
    EXPECT_EQ(answer.find("Symbolicated"), std::string::npos) << answer;
    // Without symbols the frame keeps its image and the offset in hex.
    EXPECT_NE(answer.find("\n  0   Demo  + 0x"), std::string::npos) << answer;
    host->builds.last = BuildResult{false, "Failed.", app.string(), "com.example.demo", {}, {}, 0};
    EXPECT_EQ(call(tt::getCrash, {{"process", "Demo"}}).find("Symbolicated"), std::string::npos);
}

TEST_F(DeviceDataToolsTest, TimestampIsLocalWhateverTheLocale) {
    // POSIX zone texts have the sign reversed: "-5:30" is five and a half hours ahead of UTC, so
    // 03:35:07 becomes 09:05:07.
    const testing::ScopedTimeZone zone("IST-5:30");
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1741059307));  // 2025-03-04 03:35:07Z
    EXPECT_EQ(tt::timestamp(date), "2025-03-04 09:05:07");
}

TEST_F(DeviceDataToolsTest, AppFilesListsFoldersFirstAndSaysWhenEmpty) {
    fs::create_directories(host->files.container / "Documents/Notes");
    std::ofstream(host->files.container / "Documents/a.txt") << "hello";
    fs::create_directories(host->files.container / "tmp");
    // The path is cleaned before use: "Documents//./" is listed, and named in the answer, as
    // "Documents".
    auto answer = call(tt::appFiles, {{"action", "list"}, {"bundle_id", "com.example.shop"}, {"path", "Documents//./"}});
    EXPECT_TRUE(answer.starts_with("com.example.shop's Documents on Data Phone, 2 items:\nNotes/  ")) << answer;
    EXPECT_NE(answer.find("\na.txt  5 bytes  "), std::string::npos) << answer;
    EXPECT_EQ(call(tt::appFiles, {{"action", "list"}, {"bundle_id", "com.example.shop"}, {"path", "tmp"}}),
              "com.example.shop's tmp on Data Phone is empty.");
    // "./" cleans to an empty path, which means the root and is called "container" in the answer.
    // The two items are Documents and tmp.
    answer = call(tt::appFiles, {{"action", "list"}, {"bundle_id", "com.example.shop"}, {"path", "./"}});
    EXPECT_TRUE(answer.starts_with("com.example.shop's container on Data Phone, 2 items:")) << answer;
}

TEST_F(DeviceDataToolsTest, AppFilesListsEachNameWholeOnItsOwnLine) {
    struct Case {
        std::string name;
        std::string listed;  // how the name starts its line
    };
    // A name is written as a JSON string if it holds a character that could break or blur its
    // line: a newline, tab, carriage return or U+2028. A name that itself starts with a quote is
    // quoted as well, so a leading quote marks the quoted form. Other characters beyond ASCII stay
    // as they are.
    const std::vector<Case> cases{
        {"plain.txt", "plain.txt  "},
        {"line\nbreak.txt", "\"line\\nbreak.txt\"  "},
        {"tab\tand\rreturn.txt", "\"tab\\tand\\rreturn.txt\"  "},
        {"separator\u2028here.txt", "\"separator\\u2028here.txt\"  "},
        {"\"quoted\".txt", "\"\\\"quoted\\\".txt\"  "},
        {"caf\u00E9 \u202Etxt.exe", "caf\u00E9 \u202Etxt.exe  "},
    };
    for (const auto& c : cases) std::ofstream(host->files.container / c.name) << "hello";
    const auto answer = call(tt::appFiles, {{"action", "list"}, {"bundle_id", "com.example.shop"}});
    const auto lines = text::nonEmptyLines(answer);
    // The heading, then one line per file.
    ASSERT_EQ(lines.size(), cases.size() + 1) << answer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](std::string_view line) { return line.starts_with(c.listed); }),
                  1)
            << answer;
        // A quoted name reads back as the name itself.
        if (c.listed.starts_with('"')) {
            // Cuts the two separating spaces after the closing quote, so that what is left parses
            // as one JSON string.
            EXPECT_EQ(json::parse(c.listed.substr(0, c.listed.size() - 2)).get<std::string>(), c.name);
        }
    }
}

// A container download no answer could let run is refused before the user
// is asked: an Android device's (pointing to the tool that does work there),
// and, as not ready, an unplugged iPhone's,
// one usbmuxd no longer lists (it went away with the last device, telling
// nobody), and one that can't serve calls for now.
TEST_F(DeviceDataToolsTest, AContainerDownloadThatCantRunIsRefusedBeforeTheUserIsAsked) {
    testing::FakeUsbmuxd usbmuxd;
    // The tools look for usbmuxd at this address, so the devices attached below are the only ones
    // the check can see, whatever is plugged into the machine.
    testing::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    // Gets no usbDeviceID and is never attached: the plain case of an unplugged phone.
    DeviceRecord unplugged("00008140-00AB12CD34EF5678", "Lab iPhone");
    DeviceRecord plugged("00008140-00AB12CD34EF0001", "Desk iPhone");
    plugged.usbDeviceID = 4;
    usbmuxd.attach({4, plugged.udid.text(), Usbmux::ConnectionType::usb, 0x12A8});
    DeviceRecord stale("00008140-00AB12CD34EF0002", "Kitchen iPhone");
    // The record still has a USB id, but nothing is attached under 5. The check must therefore ask
    // usbmuxd, as the record alone looks connected.
    stale.usbDeviceID = 5;
    DeviceRecord locked("00008140-00AB12CD34EF0003", "Hall iPhone");
    locked.usbDeviceID = 6;
    usbmuxd.attach({6, locked.udid.text(), Usbmux::ConnectionType::usb, 0x12A8});
    // This phone is attached as well, so its refusal can come only from the issue.
    host->issues.emplace(locked.udid.text(), DeviceIssue(DeviceIssue::Case::locked));
    host->records.push_back(testing::androidPhoneRecord("Pixel 9"));
    for (const auto& record : {unplugged, plugged, stale, locked}) host->records.push_back(record);
    const std::string notConnected =
        " isn't ready: device is not connected. Ask the user to connect it to this computer (with a cable, or on the "
        "same Wi-Fi), then try again.";
    // A nullopt refusal stands for a device whose check must pass.
    struct Case {
        const char* device;
        std::optional<std::string> refusal;
        std::optional<ToolErrorCode> code;
    };
    const Case cases[] = {
        {"Pixel 9",
         "App data containers are an iOS feature here. On Pixel 9, app_files lists a debuggable app's files and "
         "downloads or uploads them one at a time (action=list, then action=download with path).",
         ToolErrorCode::unsupported},
        {"Lab iPhone", "Lab iPhone" + notConnected, ToolErrorCode::deviceNotReady},
        {"Kitchen iPhone", "Kitchen iPhone" + notConnected, ToolErrorCode::deviceNotReady},
        {"Hall iPhone",
         "Hall iPhone isn't ready (Locked). Unlock Hall iPhone. Ask the user to do this; Tolvane continues on its own "
         "once it's done.",
         ToolErrorCode::deviceNotReady},
        {"Desk iPhone", std::nullopt, std::nullopt},
        {dataName, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const json arguments{{"device", c.device}, {"bundle_id", "com.example.shop"}};
        // Either outcome is checked: a pass where a refusal was expected fails at EXPECT_FALSE,
        // and a refusal where none was expected fails against the nullopt in the catch.
        try {
            EXPECT_TRUE(tt::downloadAppContainerCheck(arguments, context));
            EXPECT_FALSE(c.refusal);
        } catch (const TolvaneError& error) {
            EXPECT_EQ(std::optional<std::string>(error.message()), c.refusal);
            EXPECT_EQ(error.code(), c.code);
        }
    }
}

TEST_F(DeviceDataToolsTest, AppFilesRefusalsComeBeforeAnythingIsTouched) {
    // The gate would approve, and it notes each question. The empty lists at the end then prove
    // that the refusals came before the user was asked and before the device was touched.
    installGate(std::nullopt);
    const json base = {{"bundle_id", "com.example.shop"}};
    // Merges the extra arguments into a copy, so base stays the same from one case to the next.
    auto with = [&](json extra) {
        json arguments = base;
        arguments.update(extra);
        return arguments;
    };
    EXPECT_EQ(plainFailure([&] { call(tt::appFiles, {{"action", "list"}}); }), "Missing required argument: bundle_id");
    // An empty bundle_id is answered just like a missing one.
    EXPECT_EQ(plainFailure([&] { call(tt::downloadAppContainer, {{"bundle_id", ""}}); }),
              "Missing required argument: bundle_id");
    EXPECT_EQ(refusalMessage([&] { call(tt::appFiles, with({{"action", "move"}})); }, ToolErrorCode::invalidArguments),
              "action is list, download or upload");
    // One step down and two up ends outside the container, although the path starts inside it.
    EXPECT_EQ(refusalMessage([&] { call(tt::appFiles, with({{"action", "download"}, {"path", "a/../../b"}})); },
                             ToolErrorCode::invalidArguments),
              "\"a/../../b\" leaves the app's container: give a path inside it, such as Documents/log.txt");
    // "/" is the container itself, which leaves no file to name.
    EXPECT_EQ(refusalMessage([&] { call(tt::appFiles, with({{"action", "download"}, {"path", "/"}})); },
                             ToolErrorCode::invalidArguments),
              "Give the file's path in the container, such as Documents/log.txt");
    EXPECT_EQ(refusalMessage([&] { call(tt::appFiles, with({{"action", "upload"}, {"source", "/no/such/file"}})); },
                             ToolErrorCode::invalidArguments),
              "source isn't a file on this computer: /no/such/file");
    // A folder gets the same refusal as a path where nothing exists.
    EXPECT_EQ(refusalMessage([&] { call(tt::appFiles, with({{"action", "upload"}, {"source", folder.path().string()}})); },
                             ToolErrorCode::invalidArguments),
              "source isn't a file on this computer: " + folder.path().string());
    // A relative destination would land in whatever folder the app runs in.
    for (const std::string relative : {"copies/log.txt", "log.txt", "./", "..", "~user/x"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(refusalMessage(
                      [&] {
                          call(tt::appFiles,
                               with({{"action", "download"}, {"path", "log.txt"}, {"destination", relative}}));
                      },
                      ToolErrorCode::invalidArguments),
                  "destination must be absolute (or start with ~): " + relative);
        EXPECT_EQ(refusalMessage([&] { call(tt::downloadAppContainer, with({{"destination", relative}})); },
                                 ToolErrorCode::invalidArguments),
                  "destination must be absolute (or start with ~): " + relative);
    }
    // An empty destination is refused too. To get the default place, the argument has to be left
    // out, as the umask test does.
    EXPECT_EQ(refusalMessage([&] { call(tt::downloadAppContainer, with({{"destination", ""}})); },
                             ToolErrorCode::invalidArguments),
              "destination must be absolute (or start with ~): ");
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(host->files.calls.empty());
}

TEST_F(DeviceDataToolsTest, DownloadsAskTheGateThenKeepOrReplaceTheDestination) {
    std::ofstream(host->files.container / "log.txt") << "new";
    const auto existing = folder / "mine/log.txt";
    fs::create_directories(existing.parent_path());
    std::ofstream(existing) << "old";
    const json arguments = {{"action", "download"}, {"bundle_id", "com.example.shop"}, {"path", "log.txt"},
                            {"destination", existing.string()}};

    // No gate: refused, nothing written.
    EXPECT_NE(errorMessage([&] { call(tt::appFiles, arguments); }).find("needs the user's approval"),
              std::string::npos);
    installGate("Denied by the user.");
    EXPECT_EQ(errorMessage([&] { call(tt::appFiles, arguments); }), "Denied by the user.");
    // One question, not two: the earlier call without a gate was refused without asking anyone.
    ASSERT_EQ(asked.size(), 1u);
    // The question spells out the destination, so the user can see which file is at stake.
    EXPECT_EQ(asked[0], "download_app_file bundle_id=com.example.shop path=log.txt destination=" + existing.string());
    EXPECT_TRUE(host->files.calls.empty());

    installGate(std::nullopt);
    // The existing file is reported only after approval. The denied call above answered with the
    // denial, which shows that the gate comes before this check.
    EXPECT_EQ(refusalMessage([&] { call(tt::appFiles, arguments); }, ToolErrorCode::invalidArguments),
              existing.string() + " is already there: pass overwrite=true to replace it, or another destination.");
    // overwrite given as a string counts as absent.
    json asText = arguments;
    asText["overwrite"] = "true";
    EXPECT_NE(errorMessage([&] { call(tt::appFiles, asText); }).find("is already there"), std::string::npos);
    EXPECT_EQ(testing::readFile(existing), "old");

    json replacing = arguments;
    replacing["overwrite"] = true;
    EXPECT_EQ(call(tt::appFiles, replacing),
              "Downloaded log.txt (3 bytes) from com.example.shop on Data Phone:\n" + existing.string());
    EXPECT_EQ(testing::readFile(existing), "new");
    // The temporary file of a replacing download has a name starting with a dot and sits beside
    // the destination; none may be left after the swap.
    for (const auto& entry : fs::directory_iterator(existing.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

    // Into a folder given with "/", and twice into the cache without overwrite.
    EXPECT_TRUE(call(tt::appFiles, {{"action", "download"}, {"bundle_id", "com.example.shop"}, {"path", "log.txt"},
                                    {"destination", (folder / "new").string() + "/"}})
                    .ends_with((folder / "new/log.txt").string()));
    // Without a destination the file goes into the cache. A copy there is the cache's own, so the
    // second download replaces it without overwrite.
    const json toCache = {{"action", "download"}, {"bundle_id", "com.example.shop"}, {"path", "log.txt"}};
    call(tt::appFiles, toCache);
    EXPECT_TRUE(call(tt::appFiles, toCache)
                    .ends_with((folder / "cache" / dataUDID / "Files/com.example.shop/log.txt").string()));
}

TEST_F(DeviceDataToolsTest, ADownloadedContainerIsTheUsersAloneWhateverTheUmask) {
    std::ofstream(host->files.container / "notes.txt") << "the app's data";
    // This common umask would leave new folders at 0755 and files at 0644, readable by others. The
    // modes checked below hold only if they are set explicitly.
    const mode_t before = ::umask(022);
    call(tt::downloadAppContainer, {{"bundle_id", "com.example.shop"}});
    ::umask(before);
    EXPECT_EQ(host->files.calls, std::vector<std::string>{"container com.example.shop"});
    const auto containers = folder / "cache" / "Containers";
    EXPECT_EQ(testing::modeOf(containers), 0700u);
    std::vector<fs::path> packages;
    // The package's name isn't known beforehand, so the folder is read to find it, and there must
    // be exactly one.
    for (const auto& entry : fs::directory_iterator(containers)) packages.push_back(entry.path());
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].extension(), ".xcappdata");
    EXPECT_EQ(testing::readFile(packages[0] / "AppData" / "notes.txt"), "the app's data");
    // The package and the file that names the device and its UDID.
    EXPECT_EQ(testing::modeOf(packages[0]), 0700u);
    EXPECT_EQ(testing::modeOf(packages[0] / "AppDataInfo.plist"), 0600u);
}

TEST_F(DeviceDataToolsTest, AFailedDownloadLeavesTheOldFileAndNoTemporaryFile) {
    const auto existing = folder / "keep/log.txt";
    fs::create_directories(existing.parent_path());
    std::ofstream(existing) << "old";
    installGate(std::nullopt);
    // overwrite=true gets the call past the check for an existing file, so that it fails in the
    // transfer itself, where the source is missing.
    EXPECT_ANY_THROW(call(tt::appFiles, {{"action", "download"}, {"bundle_id", "com.example.shop"},
                                         {"path", "missing"}, {"destination", existing.string()}, {"overwrite", true}}));
    EXPECT_EQ(testing::readFile(existing), "old");
    // Counts every entry, hidden ones too: just log.txt may be there.
    EXPECT_EQ(std::distance(fs::directory_iterator(existing.parent_path()), fs::directory_iterator()), 1);
}

// The cache's app folder is a link to a folder elsewhere: a file there is
// the user's, not the cache's, and is replaced only when asked.
TEST_F(DeviceDataToolsTest, ACachePathThroughALinkedFolderDoesNotReplaceAFileOutsideUnasked) {
    std::ofstream(host->files.container / "log.txt") << "new";
    const auto elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "log.txt") << "old";
    // This is the folder a download without a destination uses, so the call below writes through
    // the link without naming any place outside the cache.
    const auto linked = folder / "cache" / dataUDID / "Files/com.example.shop";
    fs::create_directories(linked.parent_path());
    fs::create_directory_symlink(elsewhere, linked);
    // Approval is given, so the refusal can only be the overwrite rule, applied to where the file
    // really lies.
    installGate(std::nullopt);
    const json arguments = {{"action", "download"}, {"bundle_id", "com.example.shop"}, {"path", "log.txt"}};
    EXPECT_NE(errorMessage([&] { call(tt::appFiles, arguments); }).find("is already there"), std::string::npos);
    EXPECT_EQ(testing::readFile(elsewhere / "log.txt"), "old");
}

TEST_F(DeviceDataToolsTest, UploadsGoUnderTheSourceNameIntoAFolderPath) {
    installGate(std::nullopt);
    const auto source = folder / "fixture.json";
    std::ofstream(source) << "{}";
    // A path ending in "/" names a folder, and the source's file name is added to it.
    EXPECT_EQ(call(tt::appFiles, {{"action", "upload"}, {"bundle_id", "com.example.shop"},
                                  {"source", source.string()}, {"path", "Documents/"}}),
              "Put fixture.json (2 bytes) in com.example.shop's container on Data Phone at Documents/fixture.json.");
    // The user is asked about the finished path, with the file name already added, and not about
    // "Documents/".
    EXPECT_EQ(asked.back(),
              "upload_app_file bundle_id=com.example.shop source=" + source.string() + " path=Documents/fixture.json");
    // With no path the file goes to the container's root under its own name.
    call(tt::appFiles, {{"action", "upload"}, {"bundle_id", "com.example.shop"}, {"source", source.string()}});
    EXPECT_EQ(host->files.calls.back(), "upload fixture.json");
    EXPECT_EQ(host->acted.size(), 2u);
}

TEST_F(DeviceDataToolsTest, LogCaptureStartsStopsAndRefusesSeconds) {
    // Three lines, two of them Shop's, are what the counts in both stops below go back to.
    host->files.log = {{"10:00:00.000", "Shop", 4, "Default", "opened", std::nullopt},
                       {"10:00:01.000", "SpringBoard", 9, "Default", "home", std::nullopt},
                       {"10:00:02.000", "Shop", 4, "Error", "failed", std::nullopt}};
    EXPECT_EQ(call(tt::getDeviceLog, {{"capture", "start"}, {"max_lines", 300}}),
              "Capturing Data Phone's log until capture=stop (an hour at most). The stop answers with the newest 300: "
              "process, contains or max_lines given to the stop replace these (process=\"\" or contains=\"\" drops "
              "one).");
    // Starting again replaces the running capture along with its settings: the earlier 300 is gone
    // and the newest 1 applies. The blanks around the process are trimmed.
    auto answer = call(tt::getDeviceLog, {{"capture", "start"}, {"process", " Shop "}, {"max_lines", 1}});
    EXPECT_NE(answer.find(" It replaced a capture running since "), std::string::npos) << answer;
    EXPECT_NE(answer.find("The stop answers with Shop's lines, the newest 1:"), std::string::npos) << answer;
    // The refusal leaves the capture running, as the next stop still gets its lines.
    EXPECT_EQ(refusalMessage([&] { call(tt::getDeviceLog, {{"capture", "stop"}, {"seconds", 5}}); },
                             ToolErrorCode::invalidArguments),
              "seconds is for a read without capture: capture=start runs until capture=stop (an hour at most). Call "
              "it again without seconds.");
    answer = call(tt::getDeviceLog, {{"capture", "stop"}});
    EXPECT_NE(answer.find(": 3 lines, 2 of Shop (the newest 1: raise max_lines for more):\n10:00:02.000 Shop[4] "
                          "<Error>: failed"),
              std::string::npos)
        << answer;
    EXPECT_EQ(refusalMessage([&] { call(tt::getDeviceLog, {{"capture", "stop"}}); }, ToolErrorCode::invalidArguments),
              "No log capture runs for Data Phone: call get_device_log capture=start first.");

    call(tt::getDeviceLog, {{"capture", "start"}, {"process", "Shop"}});
    // The empty process drops the start's filter; otherwise SpringBoard's line couldn't match.
    // contains ignores case, so "HOME" finds "home".
    answer = call(tt::getDeviceLog, {{"capture", "stop"}, {"process", ""}, {"contains", "HOME"}});
    EXPECT_NE(answer.find(": 3 lines, 1 of lines with \"HOME\":\n10:00:01.000 SpringBoard[9] <Default>: home"),
              std::string::npos)
        << answer;
}

TEST_F(DeviceDataToolsTest, LogAnswersSayWhenNothingMatchedOrWasLogged) {
    const DeviceRecord device = host->records[0];
    DeviceLogResult result;
    // Seconds are shown with one decimal: 5.04 gives "5.0 s".
    result.seconds = 5.04;
    EXPECT_EQ(tt::logResultText(result, device, std::nullopt), "Data Phone's log, 5.0 s: 0 lines. It logged nothing meanwhile.");
    // Lines were read but none kept, so the ending changes from "It logged nothing meanwhile" to
    // "None matched". The count read decides this, even when no filter is given.
    result.read = 4;
    EXPECT_EQ(tt::logResultText(result, device, std::string("Shop")),
              "Data Phone's log, 5.0 s: 4 lines, 0 of Shop. None matched.");
    // The reason for an early end goes between the counts and the closing sentence, and the counts
    // stay as they were.
    result.stoppedEarly = "the device went away";
    EXPECT_EQ(tt::logResultText(result, device, std::nullopt),
              "Data Phone's log, 5.0 s: 4 lines. The device stopped sending its log early: the device went away. None "
              "matched.");
    // A request that sets nothing gets no sentence about what the stop will answer with, as there
    // is nothing to replace.
    EXPECT_EQ(tt::logCaptureStartText(DeviceLogRequest{}, device, std::nullopt),
              "Capturing Data Phone's log until capture=stop (an hour at most).");
    // The second field of the request is contains, so the text speaks of lines with "err" and not
    // of a process.
    EXPECT_NE(tt::logCaptureStartText(DeviceLogRequest{std::nullopt, std::string("err"), std::nullopt}, device,
                                      std::nullopt)
                  .find("The stop answers with lines with \"err\":"),
              std::string::npos);
}

}  // namespace
}  // namespace tolvane
