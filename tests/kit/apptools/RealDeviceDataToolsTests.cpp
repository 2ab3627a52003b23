// The device data tools on a real iPhone: what they answer when the
// device-data service's device tasks go to a stand-in of the bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "StandardDefaults.h"
#include "apptools/AppHandlers.h"
#include "devicedata/DeviceFiles.h"
#include "devicedata/DeviceTaskRunner.h"
#include "devices/DeviceRecord.h"
#include "foundation/FileNames.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPServer.h"
#include "support/FakeAgentHost.h"
#include "support/FakeDeviceTasks.h"
#include "support/TestSupport.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using testing::FakeDeviceTasks;

// Overrides the fake host's device files with a DeviceFiles built on the given cache folder and
// task runner, so the tools run its naming and storing code while the replies come from the test.
class RealDataHost : public testing::FakeAgentHost {
public:
    RealDataHost(std::filesystem::path cache, DeviceTaskRunner runner) : files(std::move(cache), std::move(runner)) {}
    DeviceFiles files;
    DeviceFiles& deviceFiles() override { return files; }
};

class RealDeviceDataTools : public ::testing::Test {
protected:
    // As the first member it is constructed before the folder, bridge and host and destroyed after
    // them, so it is in place for as long as they are.
    const tolvane::testing::StandardDefaults standardDefaults;
    void SetUp() override {
        host->records.push_back(DeviceRecord("00008110-0001", "Pat's iPhone"));
        host->selected = "00008110-0001";
        context.host = host;
    }

    // Calls the handler directly, without a server in between. at(0) throws on an empty answer,
    // which fails the test instead of reading past the end.
    std::string call(tt::ContextHandler handler, json arguments = json::object()) {
        return handler(arguments, context).at(0).text;
    }

    testing::TempDir folder;
    FakeDeviceTasks bridge;
    // Needs folder and bridge already built, and members are initialised in the order they are
    // declared, so this one has to stay below both.
    std::shared_ptr<RealDataHost> host = std::make_shared<RealDataHost>(folder.path() / "cache", bridge.runner());
    tt::ToolContext context;
};

TEST_F(RealDeviceDataTools, CrashReportsAndAFolderOfAnAppsContainer) {
    // The reply has to be in place before the tool is called, since the tool's request is what
    // runs this handler.
    bridge.on("crash_list", [](FakeDeviceTasks::Run& run) {
        run.finish({{"reports",
                     {{{"path", "/Shop-2024-05-01-120305.ips"},
                       {"name", "Shop-2024-05-01-120305.ips"},
                       {"size", 1500},
                       {"modified", 1714564985},
                       {"header", {{"bug_type", "309"}, {"app_name", "Shop"}}}}}}});
    });
    const auto listed = call(tt::listCrashes);
    EXPECT_TRUE(listed.starts_with("1 crash reports on Pat's iPhone")) << listed;
    EXPECT_NE(listed.find("/Shop-2024-05-01-120305.ips"), std::string::npos) << listed;

    bridge.on("container_list", [](FakeDeviceTasks::Run& run) {
        run.finish({{"entries", {{{"name", "Documents"}, {"type", "directory"}}, {{"name", "a.txt"}, {"type", "file"}, {"size", 3}}}}});
    });
    const auto files = call(tt::appFiles, {{"bundle_id", "com.example.shop"}, {"action", "list"}});
    // A directory is told from a file by the slash after its name. The check stops at a.txt, so
    // how the size is written after it is left open.
    EXPECT_TRUE(files.starts_with("com.example.shop's container on Pat's iPhone, 2 items:\nDocuments/\na.txt")) << files;
}

// usbmuxd's SerialNumber is the UDID, whatever the device says it is, and
// the device names its reports: what the tools copy off it with no
// destination given lands in its folder inside the cache, and nowhere else.
TEST_F(RealDeviceDataTools, WhatIsCopiedOffADeviceWithAHostileNameStaysInsideTheCache) {
    // The two pulls reach the disk by different routes. Here the bytes come back with the reply
    // and DeviceFiles picks the file; container_pull below writes to the destination named in its
    // request, so that request must already hold a path inside the cache.
    bridge.on("crash_pull", [](FakeDeviceTasks::Run& run) {
        const std::string text = "report";
        run.finish({}, std::vector<std::uint8_t>(text.begin(), text.end()));
    });
    bridge.on("container_pull", [](FakeDeviceTasks::Run& run) {
        testing::writeFile(run.request["destination"].get<std::string>(), "pulled");
        run.finish({{"bytes", 6}});
    });
    auto server = MCPServer::create(0, "token", "tolvane", "1.0", "");
    // An empty optional means no refusal: the downloads below go through with it.
    server->toolGate = [](const ApprovalQuestion&) { return std::optional<std::string>(); };
    context.server = server;
    const auto cache = folder.path() / "cache";
    struct Case {
        std::string udid, reportPath, reportName, folder, copy;
    };
    // A UDID becomes a single folder name: "../escaped" turns into "%2E%2E%2Fescaped". In a
    // report's name slashes become spaces, a bare ".." becomes "%2E%2E" and an empty name becomes
    // "%". The second UDID is an absolute path because joining one to the cache path with / would
    // drop the cache part altogether.
    const std::vector<Case> cases{
        {"../escaped", "/x.ips", "../../../x.ips", "%2E%2E%2Fescaped", ".. .. .. x.ips"},
        {(folder.path() / "planted").string(), "/..", "..", "", "%2E%2E"},
        {"00008110-0001", "", "", "00008110-0001", "%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.udid);
        host->records = {DeviceRecord(c.udid, "Pat's iPhone")};
        host->selected = c.udid;
        // An empty folder in the case stands for the encoded UDID, since the temporary folder's
        // path isn't known when the table is written.
        const auto own = cache / (c.folder.empty() ? fileNames::encoded(c.udid) : c.folder);
        const DeviceReport report{c.reportPath, c.reportName, 6, DeviceReport::distantPast, std::nullopt};
        EXPECT_EQ(host->files.download(report, host->records[0]), own / "Reports" / c.copy);

        const auto answer = call(tt::appFiles, {{"bundle_id", "com.example.shop"}, {"action", "download"},
                                                {"path", "Documents/log.txt"}});
        const auto fetched = own / "Files" / "com.example.shop" / "Documents" / "log.txt";
        EXPECT_NE(answer.find(fetched.string()), std::string::npos) << answer;
        EXPECT_EQ(testing::readFile(fetched), "pulled");
    }
    // Walks the whole temporary folder, not just the cache, so a file that landed beside the cache
    // is found too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
        if (entry.is_regular_file()) {
            // A file beside the cache gives a relative path such as "../escaped/x.ips", whose
            // first part is "..". One inside starts with the device's folder.
            const auto inside = entry.path().lexically_relative(cache);
            EXPECT_FALSE(inside.empty() || *inside.begin() == "..") << entry.path();
        }
    // The walk above looks at regular files alone, so an empty folder made at the planted path
    // would get past it.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "planted"));
}

TEST_F(RealDeviceDataTools, ALogWindowReadsTheRelayedLinesAndEndsTheRelay) {
    bridge.on("syslog", [](FakeDeviceTasks::Run& run) {
        run.progress({{"lines", {"May  3 10:00:01 Pat's iPhone Shop(UIKitCore)[412] <Error>: checkout failed"}}});
        // The relay has no end of its own: it holds here until the tool cancels it once its window
        // is over.
        if (run.waitForCancel()) run.fail("cancelled");
    });
    const auto answer = call(tt::getDeviceLog, {{"seconds", 1}});
    // The device's name and the library in brackets, "Pat's iPhone" and "(UIKitCore)", are dropped
    // from between the time and the process id.
    EXPECT_NE(answer.find("10:00:01 Shop[412] <Error>: checkout failed"), std::string::npos) << answer;
    EXPECT_TRUE(bridge.waitForCancels(1));
}

}  // namespace
}  // namespace tolvane
