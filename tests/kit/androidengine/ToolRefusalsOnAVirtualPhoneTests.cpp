// What the agent reads through the tool server when a virtual Android phone
// can't do what it asked: the phone's own words where it has some, then
// what exists, what is accepted, or which call to make next; and, once the
// phone is gone, that its connection ended rather than "not ready yet".
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "AndroidEngineThroughAdb.h"
#include "android/AndroidDeviceFiles.h"
#include "mcp/MCPServer.h"
#include "support/FakeAgentHost.h"
#include "tools/ToolTable.h"

namespace tolvane {
namespace {

using nlohmann::json;
using tolvane::testing::AndroidEngineThroughAdb;

constexpr const char* testApp = "com.vantorel.tolvane.testapp";

// The agent host of the tool server, with the Android device-data service
// the app's host has.
class AndroidDataHost : public testing::FakeAgentHost {
public:
    explicit AndroidDataHost(const std::filesystem::path& folder) : files(folder / "cache", folder / "reports") {}
    AndroidDeviceFiles files;
    DeviceFiles& deviceFiles() override { return files; }
};

class ToolRefusalsOnAVirtualPhone : public AndroidEngineThroughAdb {
protected:
    testing::TempDir data;
    std::shared_ptr<AndroidDataHost> host = std::make_shared<AndroidDataHost>(data.path());
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");
    std::shared_ptr<AndroidEngine> mirror;

    void SetUp() override {
        AndroidEngineThroughAdb::SetUp();
        mirror = engine();
        mirror->start();
        ASSERT_EQ(mirror->status().phase, EngineStatus::Phase::streaming) << mirror->status().message;
        host->records = {mirror->device()};
        host->selected = mirror->device().udid.text();
        host->engines[mirror->device().udid.text()] = mirror;
        server->toolGate = [](const ApprovalQuestion&) -> std::optional<std::string> { return std::nullopt; };
        TolvaneTools::registerTools(server, host);
    }
    void TearDown() override {
        if (mirror) mirror->stop();
        host->engines.clear();
        mirror.reset();
        AndroidEngineThroughAdb::TearDown();
    }
};

TEST_F(ToolRefusalsOnAVirtualPhone, RefusalsNameTheNextStep) {
    const std::string missingApk = (local.path() / "builds" / "app-debug.apk").string();
    struct Case {
        const char* tool;
        json arguments;
        std::string message;
        ToolErrorCode code;
    };
    const Case cases[] = {
        // The engine's own refusal names list_apps already, once.
        {"launch_app", {{"bundle_id", "com.example.nothere"}},
         "No app com.example.nothere on Test Pixel has a launcher icon. Call list_apps for the installed apps.",
         ToolErrorCode::failed},
        {"open_url", {{"url", "nosuchscheme://x"}},
         "Test Pixel has no app for nosuchscheme://x (Error: Activity not started, unable to resolve Intent { "
         "act=android.intent.action.VIEW dat=nosuchscheme://x flg=0x10000000 }). Check the URL's scheme, or install the app that "
         "declares it (list_apps lists what is installed), then call open_url again.",
         ToolErrorCode::notFound},
        {"install_app", {{"path", missingApk}},
         "No file or folder at " + missingApk + ". install_app takes the path on this computer of an .apk (~ allowed).",
         ToolErrorCode::invalidArguments},
        {"app_files", {{"bundle_id", testApp}, {"action", "list"}, {"path", "files"}},
         "No file or folder at \"files\" in " + std::string(testApp) +
             "'s container on Test Pixel. Call app_files with action list to see what is there.",
         ToolErrorCode::notFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        const auto outcome = server->callTool(c.tool, c.arguments);
        ASSERT_TRUE(outcome.error) << "told: " << (outcome.content.empty() ? "" : outcome.content[0].text);
        EXPECT_EQ(outcome.error->message, c.message);
        EXPECT_EQ(outcome.error->code, c.code);
    }
}

// The phone's process ends under the live mirror: the next tap is refused
// as a connection that ended, with the way back, and sends nothing.
TEST_F(ToolRefusalsOnAVirtualPhone, ATapOnAPhoneThatWentSaysItsConnectionEnded) {
    tolvane::testing::LoggedErrors errors;
    phone.end();
    ASSERT_TRUE(testing::waitUntil([&] { return mirror->status().phase == EngineStatus::Phase::failed; },
                                   std::chrono::seconds(30)));
    const auto ended = mirror->status().message;
    const auto outcome = server->callTool("tap", {{"x", 10}, {"y", 10}});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message,
              "Input isn't ready on Test Pixel: its connection to this computer ended (" + ended +
                  "). Call list_devices: when it shows the phone Offline, reconnect it (check the cable, or unplug "
                  "it and plug it back in), then call again.");
    EXPECT_EQ(outcome.error->code, ToolErrorCode::deviceNotReady);
    EXPECT_EQ(outcome.error->inputSent, false);
}

// The same phone driven as an emulator's device: once its connection ends,
// the way back is start_simulator, not a cable.
TEST_F(ToolRefusalsOnAVirtualPhone, AnEmulatorThatWentSaysToStartItAgain) {
    tolvane::testing::LoggedErrors errors;
    AndroidEmulator played("Pixel_9", std::string("Pixel 9"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, phone.serial(), AndroidEmulator::State::booted, std::nullopt);
    auto emulator = tracked(
        AndroidEngine::make(DeviceRecord(played), AndroidEngine::Parts{nullptr, nullptr, nullptr, sdk()}));
    emulator->start();
    ASSERT_EQ(emulator->status().phase, EngineStatus::Phase::streaming) << emulator->status().message;
    phone.end();
    ASSERT_TRUE(testing::waitUntil([&] { return emulator->status().phase == EngineStatus::Phase::failed; },
                                   std::chrono::seconds(30)));
    const auto ended = emulator->status().message;
    try {
        emulator->tap({0.5, 0.5});
        ADD_FAILURE() << "tapped an emulator that went";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Input isn't ready on Pixel 9: the emulator's connection to this computer ended (" +
                                       ended + "). Call start_simulator (simulator=\"Pixel 9\") to start it again, "
                                       "then call again.");
        EXPECT_EQ(error.code(), ToolErrorCode::deviceNotReady);
    }
    emulator->stop();
}

}  // namespace
}  // namespace tolvane
