// The device data tools on a real iPhone: what they answer when the
// device-data service's device tasks go to a stand-in of the bridge.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "devicedata/DeviceFiles.h"
#include "devicedata/DeviceTaskRunner.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"
#include "support/FakeAgentHost.h"
#include "support/FakeDeviceTasks.h"
#include "support/TestSupport.h"
#include "tools/ToolHandlers.h"
#include "tools/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using testing::FakeDeviceTasks;

// Puts a real DeviceFiles behind the fake host, built on the runner it is given. The tools
// therefore go through the real service, and only the device tasks beneath it are scripted.
class RealDataHost : public testing::FakeAgentHost {
public:
    RealDataHost(std::filesystem::path cache, DeviceTaskRunner runner) : files(std::move(cache), std::move(runner)) {}
    DeviceFiles files;
    DeviceFiles& deviceFiles() override { return files; }
};

class RealDeviceDataTools : public ::testing::Test {
protected:
    // The standard defaults are replaced for the whole process, so this must run before a tool
    // reads them. The selected identifier equals the record's, which lets calls that name no
    // device reach this phone.
    void SetUp() override {
        UserDefaults::setStandardForTesting(UserDefaults::inMemory());
        host->records.push_back(DeviceRecord("00008110-0001", "Pat's iPhone"));
        host->selected = "00008110-0001";
        context.host = host;
    }
    void TearDown() override { UserDefaults::setStandardForTesting(nullptr); }

    // Calls the handler directly, without a server or its schema check. A refusal thrown by the
    // handler, or an answer with no content (at(0) throws), fails the test.
    std::string call(tt::ContextHandler handler, json arguments = json::object()) {
        return handler(arguments, context).at(0).text;
    }

    // The order of these members matters: the host's initializer uses the folder's path and the
    // bridge's runner, so both must be built before it.
    testing::TempDir folder;
    FakeDeviceTasks bridge;
    std::shared_ptr<RealDataHost> host = std::make_shared<RealDataHost>(folder.path() / "cache", bridge.runner());
    tt::ToolContext context;
};

TEST_F(RealDeviceDataTools, CrashReportsAndAFolderOfAnAppsContainer) {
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
    // A directory is shown with a slash after its name, which tells "Documents/" apart from the
    // file "a.txt".
    EXPECT_TRUE(files.starts_with("com.example.shop's container on Pat's iPhone, 2 items:\nDocuments/\na.txt")) << files;
}

TEST_F(RealDeviceDataTools, ALogWindowReadsTheRelayedLinesAndEndsTheRelay) {
    bridge.on("syslog", [](FakeDeviceTasks::Run& run) {
        // The answer keeps the time, process, process number and level of this line. The date, the
        // device's name and the "(UIKitCore)" after the process are dropped, giving "10:00:01
        // Shop[412] <Error>:".
        run.progress({{"lines", {"May  3 10:00:01 Pat's iPhone Shop(UIKitCore)[412] <Error>: checkout failed"}}});
        // The task stays open after its one line and ends only on a cancel, as a live relay would.
        // The tool has to close it once its one-second window is over.
        if (run.waitForCancel()) run.fail("cancelled");
    });
    const auto answer = call(tt::getDeviceLog, {{"seconds", 1}});
    EXPECT_NE(answer.find("10:00:01 Shop[412] <Error>: checkout failed"), std::string::npos) << answer;
    EXPECT_TRUE(bridge.waitForCancels(1));
}

}  // namespace
}  // namespace tolvane
