#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "DeviceTaskRun.h"

namespace tolvane::bridge::files {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::tolvane::bridge::testing::DeviceTaskPhone;
using ::tolvane::bridge::testing::DeviceTaskRun;

// A virtual iPhone with reports in its store, written as the device keeps them.
struct ReportPhone {
    DeviceTaskPhone device;

    fs::path store() const { return device.phone.home() / "crash_reports"; }
    std::string control(const std::string& command) const { return device.phone.control(command); }
    const std::string& udid() const { return device.udid(); }

    void write(const std::string& path, const std::string& content) const {
        fs::create_directories((store() / path).parent_path());
        std::ofstream(store() / path, std::ios::binary) << content;
    }
    std::size_t count(const std::string& counter) const {
        const auto answer = control(counter);
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        return std::stoul(answer.substr(3));
    }
};

std::map<std::string, Json> byPath(const Json& reply) {
    std::map<std::string, Json> entries;
    for (const auto& entry : reply.at("reports")) entries[entry.at("path").get<std::string>()] = entry;
    return entries;
}

// The flush brings the waiting report in; every regular file is an entry
// (links and folders are not), and only ".ips" reports not already known get
// the first-line object as their header.
TEST(CrashReportTask, ListsFlushedReportsWithTheirHeaders) {
    ReportPhone phone;
    ASSERT_EQ(phone.control(R"(crash Foo-2024-01-02-030405.ips {"bug_type":"109","app_name":"Foo"})"), "ok");
    ASSERT_EQ(phone.control(R"(crash-waiting Retired/Bar.ips {"bug_type":"309","bundleID":"com.example.bar"})"), "ok");
    ASSERT_EQ(phone.control(R"(crash Known.ips {"bug_type":"210"})"), "ok");
    ASSERT_EQ(phone.control(R"(crash Upper.IPS {"bug_type":"210"})"), "ok");
    ASSERT_EQ(phone.control(R"(crash Synced.ips.ca {"bug_type":"288"})"), "ok");
    phone.write("Array.ips", "[1,2]\n{}\n");
    phone.write("Empty.ips", "");
    phone.write("Long.ips", "{\"pad\":\"" + std::string(20000, 'x') + "\"}\n");
    fs::create_symlink("Known.ips", phone.store() / "Link.ips");
    const auto before = phone.count("crash-flushes");

    DeviceTaskRun task(phone.udid(), Json{{"op", "crash_list"}, {"headers", true}, {"known", {"/Known.ips", 7}}});
    const Json reply = task.reply();
    EXPECT_EQ(phone.count("crash-flushes"), before + 1);
    const auto entries = byPath(reply);
    std::set<std::string> paths;
    for (const auto& [path, entry] : entries) paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{"/Foo-2024-01-02-030405.ips", "/Retired/Bar.ips", "/Known.ips",
                                            "/Upper.IPS", "/Synced.ips.ca", "/Array.ips", "/Empty.ips", "/Long.ips"}));
    EXPECT_EQ(entries.at("/Foo-2024-01-02-030405.ips").at("header"), Json({{"bug_type", "109"}, {"app_name", "Foo"}}));
    EXPECT_EQ(entries.at("/Retired/Bar.ips").at("header"), Json({{"bug_type", "309"}, {"bundleID", "com.example.bar"}}));
    EXPECT_EQ(entries.at("/Synced.ips.ca").at("header"), Json({{"bug_type", "288"}}));
    for (const char* none : {"/Known.ips", "/Upper.IPS", "/Array.ips", "/Empty.ips", "/Long.ips"})
        EXPECT_FALSE(entries.at(none).contains("header")) << none;

    const auto& bar = entries.at("/Retired/Bar.ips");
    EXPECT_EQ(bar.at("name"), "Bar.ips");
    EXPECT_EQ(bar.at("size").get<std::uint64_t>(), fs::file_size(phone.store() / "Retired/Bar.ips"));
    struct stat seen {};
    ASSERT_EQ(::stat((phone.store() / "Retired/Bar.ips").c_str(), &seen), 0);
    const double modified = static_cast<double>(seen.st_mtim.tv_sec * 1000 + seen.st_mtim.tv_nsec / 1000000) / 1000.0;
    EXPECT_DOUBLE_EQ(bar.at("modified").get<double>(), modified);
    EXPECT_TRUE(bar.at("created").is_number());
    // The folder's report is found after every name of the root.
    EXPECT_EQ(reply.at("reports").back().at("path"), "/Retired/Bar.ips");
}

// Without a flush the mover is never reached; a mover that answers wrongly
// or breaks off still leaves a listing.
TEST(CrashReportTask, TheFlushNeverStopsTheListing) {
    ReportPhone phone;
    ASSERT_EQ(phone.control(R"(crash-waiting Late.ips {"bug_type":"109"})"), "ok");
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "crash_list"}, {"flush", false}});
        EXPECT_EQ(task.reply(), Json({{"reports", Json::array()}}));
        EXPECT_EQ(phone.count("crash-flushes"), 0u);
    }
    for (const char* answer : {"pong", "short"}) {
        SCOPED_TRACE(answer);
        ASSERT_EQ(phone.control(std::string("crash-mover ") + answer), "ok");
        const auto before = phone.count("crash-flushes");
        // Anything but an explicit false flushes.
        DeviceTaskRun task(phone.udid(), Json{{"op", "crash_list"}, {"flush", nullptr}, {"headers", 1}});
        const auto entries = byPath(task.reply());
        EXPECT_EQ(phone.count("crash-flushes"), before + 1);
        ASSERT_TRUE(entries.count("/Late.ips"));
        EXPECT_FALSE(entries.at("/Late.ips").contains("header"));
    }
}

// A mover that never answers holds the listing up for the flush's ten
// seconds, no longer.
TEST(CrashReportTask, ASilentMoverIsGivenUpAfterTenSeconds) {
    ReportPhone phone;
    ASSERT_EQ(phone.control(R"(crash Here.ips {"bug_type":"109"})"), "ok");
    ASSERT_EQ(phone.control("crash-mover silent"), "ok");
    const auto start = std::chrono::steady_clock::now();
    DeviceTaskRun task(phone.udid(), Json{{"op", "crash_list"}});
    EXPECT_EQ(task.reply().at("reports").size(), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(phone.count("crash-flushes"), 1u);
}

// Header reading opens one more store connection per eight candidates, at
// most four in all; known reports aren't candidates.
TEST(CrashReportTask, HeaderConnectionsFollowTheCandidates) {
    ReportPhone phone;
    int added = 0;
    auto addReports = [&](int count) {
        for (int i = 0; i < count; ++i, ++added)
            ASSERT_EQ(phone.control("crash r" + std::to_string(added) + ".ips {\"n\":" + std::to_string(added) + "}"),
                      "ok");
    };
    struct Case {
        int add;
        Json known;
        std::size_t connections;
    };
    const Case cases[] = {{8, Json::array(), 1}, {1, Json::array(), 2}, {0, {"/r0.ips"}, 1}, {16, Json::array(), 4}};
    for (const auto& c : cases) {
        addReports(c.add);
        SCOPED_TRACE(added);
        const auto before = phone.count("crash-connections");
        DeviceTaskRun task(phone.udid(),
                           Json{{"op", "crash_list"}, {"flush", false}, {"headers", true}, {"known", c.known}});
        const auto entries = byPath(task.reply());
        EXPECT_EQ(phone.count("crash-connections") - before, c.connections);
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(added));
        for (const auto& [path, entry] : entries) {
            const bool known = std::find(c.known.begin(), c.known.end(), Json(path)) != c.known.end();
            EXPECT_EQ(entry.contains("header"), !known) << path;
            if (!known) { EXPECT_EQ(entry.at("header").at("n"), std::stoi(path.substr(2))) << path; }
        }
    }
}

// A cancel is looked at once header reading is over: with headers the list
// is "cancelled", without them the task ends as it would have.
TEST(CrashReportTask, ACancelCountsOnlyWithHeaders) {
    ReportPhone phone;
    ASSERT_EQ(phone.control(R"(crash A.ips {"bug_type":"109"})"), "ok");
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "crash_list"}, {"headers", true}});
        ASSERT_EQ(task.cancel(), 1);
        EXPECT_EQ(task.error(), "cancelled");
    }
    DeviceTaskRun task(phone.udid(), Json{{"op", "crash_list"}});
    ASSERT_EQ(task.cancel(), 1);
    EXPECT_EQ(task.reply().at("reports").size(), 1u);
}

TEST(CrashReportTask, PullsAReportsContent) {
    ReportPhone phone;
    const std::string content = "{\"bug_type\":\"109\"}\n" + std::string(3 << 20, 'r');
    phone.write("Retired/Big.ips", content);
    phone.write("Empty.ips", "");
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "crash_pull"}, {"path", "Retired//./Big.ips/"}});
        EXPECT_EQ(task.reply(), Json({{"path", "/Retired/Big.ips"}, {"size", content.size()}}));
        const auto end = task.waitForEnd();
        EXPECT_EQ(std::string(end.bytes.begin(), end.bytes.end()), content);
    }
    DeviceTaskRun task(phone.udid(), Json{{"op", "crash_pull"}, {"path", "/Empty.ips"}});
    EXPECT_EQ(task.reply(), Json({{"path", "/Empty.ips"}, {"size", 0}}));
    EXPECT_TRUE(task.waitForEnd().bytes.empty());
}

TEST(CrashReportTask, DeletesReportsInOrderUntilOneFails) {
    ReportPhone phone;
    phone.write("a.ips", "a");
    phone.write("Retired/b.ips", "b");
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "crash_delete"}, {"paths", {"/a.ips", 5, "Retired/b.ips"}}});
        EXPECT_EQ(task.reply(), Json({{"deleted", {"/a.ips", "/Retired/b.ips"}}}));
        EXPECT_FALSE(fs::exists(phone.store() / "a.ips"));
        EXPECT_FALSE(fs::exists(phone.store() / "Retired/b.ips"));
    }
    phone.write("c.ips", "c");
    {
        DeviceTaskRun task(phone.udid(), Json{{"op", "crash_delete"}, {"paths", {"/gone.ips", "/c.ips"}}});
        EXPECT_EQ(task.error().rfind("delete /gone.ips: Afc(", 0), 0u);
        EXPECT_TRUE(fs::exists(phone.store() / "c.ips"));
    }
    DeviceTaskRun task(phone.udid(), Json{{"op", "crash_delete"}, {"paths", Json::array()}});
    EXPECT_EQ(task.reply(), Json({{"deleted", Json::array()}}));
}

// Members are checked before the device is touched; a path never climbs out
// of the store.
TEST(CrashReportTask, RefusesBadMembersAndPaths) {
    ReportPhone phone;
    phone.write("keep.ips", "k");
    const auto connections = phone.count("crash-connections");
    struct Case {
        Json request;
        std::string error;
    };
    const Case cases[] = {
        {{{"op", "crash_pull"}}, "missing 'path'"},
        {{{"op", "crash_pull"}, {"path", 5}}, "missing 'path'"},
        {{{"op", "crash_pull"}, {"path", "/../device.plist"}}, "invalid path '/../device.plist'"},
        {{{"op", "crash_pull"}, {"path", "/"}}, "invalid path '/'"},
        {{{"op", "crash_delete"}}, "missing 'paths'"},
        {{{"op", "crash_delete"}, {"paths", "/keep.ips"}}, "missing 'paths'"},
        {{{"op", "crash_delete"}, {"paths", {"/keep.ips", "../../device.plist"}}}, "invalid path '../../device.plist'"},
    };
    for (const auto& c : cases) {
        DeviceTaskRun task(phone.udid(), c.request);
        EXPECT_EQ(task.error(), c.error) << c.request;
    }
    EXPECT_EQ(phone.count("crash-connections"), connections);
    EXPECT_TRUE(fs::exists(phone.store() / "keep.ips"));

    DeviceTaskRun missing(phone.udid(), Json{{"op", "crash_pull"}, {"path", "/nothing.ips"}});
    EXPECT_EQ(missing.error().rfind("open /nothing.ips: Afc(", 0), 0u);
}

TEST(CrashReportTask, ALockedDeviceKeepsItsStoreClosed) {
    ReportPhone phone;
    ASSERT_EQ(phone.control("lock"), "ok");
    for (const char* op : {"crash_list", "crash_delete"}) {
        DeviceTaskRun task(phone.udid(), Json{{"op", op}, {"paths", Json::array()}});
        EXPECT_EQ(task.error(), "crash reports: the device is locked") << op;
    }
}

}  // namespace
}  // namespace tolvane::bridge::files
