// Tool calls through the app model's host on a device that goes while the
// call acts on it: an Android phone adb lists offline, an iPhone unplugged,
// a simulator shut down, an emulator stopped. The app stops the device's
// session then (its engine is stopped, not failed), and each call is refused
// saying what became of the device, never answered as done.
#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "android/ScrcpyConnection.h"
#include "mcp/MCPServer.h"
#include "tools/ToolTable.h"

using namespace tolvane;
using namespace tolvane::testing;
using nlohmann::json;

namespace {

// An engine whose strokes run what the test says while they are drawn.
class LosingEngine : public LifecycleFakeEngine {
public:
    using LifecycleFakeEngine::LifecycleFakeEngine;
    void swipe(const std::vector<NormalizedPoint>&, double, double) override {
        ++strokes;
        if (during) during(strokes);
    }
    std::function<void(int)> during;
    std::atomic<int> strokes{0};
};

// A mirror that shows the device's screen: one grey pixel.
class ShownSurface : public PictureOnlySurface {
public:
    Size frameSize() const override { return Size{1, 1}; }
    std::shared_ptr<const RGBAImage> snapshot() override {
        auto image = std::make_shared<RGBAImage>();
        image->width = image->height = 1;
        image->pixels = {128, 128, 128, 255};
        return image;
    }
};

struct ToolsAcrossADeviceLoss : AppModelLifecycleFixture {
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");
    std::vector<std::shared_ptr<LosingEngine>> losing;
    std::function<void(int)> during;

    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        // Android devices are driven through the mirroring server, whose
        // file the tests don't ship: a placeholder stands for it.
        writeFile(dir / "scrcpy-server", "placeholder");
        defaults->set(ScrcpyConnection::serverPathKey, (dir / "scrcpy-server").string());
        UserDefaults::setStandardForTesting(defaults);
        enginesStartAs = EngineStatus{EngineStatus::Phase::streaming, "Live", true, "", ""};
        model->engineFactory = [this](const DeviceRecord& device) {
            auto engine = std::make_shared<LosingEngine>(device, false);
            engine->startsAs = enginesStartAs;
            engine->pictures = std::make_shared<ShownSurface>();
            engine->during = [this](int stroke) {
                if (during) during(stroke);
            };
            engines[device.udid].push_back(engine);
            losing.push_back(engine);
            return engine;
        };
        server->toolGate = [](const ApprovalQuestion&) -> std::optional<std::string> { return std::nullopt; };
        // The model owns its host; the server only borrows it for the test.
        TolvaneTools::registerTools(server, std::shared_ptr<AgentHost>(std::shared_ptr<AgentHost>(), &model->agentHost()));
    }

    // A device of each family, and the change of the list its going makes.
    struct Case {
        const char* what;
        DeviceRecord device;
        std::function<void()> loss;
        std::string words;     // what became of it
        std::string nextStep;  // what the agent does about it
    };
    std::vector<Case> families() {
        const std::string reconnect =
            " Ask the user to connect it to this computer (with a cable, or on the same Wi-Fi), then try again.";
        AndroidPhone android("R58N123", {AndroidPhone::Link{true, std::string("R58N123"), AndroidPhone::State::online}});
        android.deviceName = "Pixel 9";
        android.androidVersion = "15";
        android.apiLevel = 35;
        auto offline = android;
        offline.links.front().state = AndroidPhone::State::offline;
        const auto iPhone = unlockedUSBPhone("00008110-0011223344556677", "Lab iPhone");
        const auto simulator = lifecycleSimulator("SIM-ON", "Desk iPhone");
        auto emulated = [](AndroidEmulator::State state) {
            auto emulator = testEmulator("Pixel_9_API_35", "Emulated Pixel", state);
            emulator.apiLevel = 35;
            emulator.osVersion = "15";
            return DeviceRecord(emulator);
        };
        return {
            {"Android phone offline", DeviceRecord(android),
             [this, offline] { registry->store(DeviceRecord(offline)); }, "Pixel 9 isn't ready: device is not connected",
             reconnect},
            {"iPhone unplugged", iPhone, [this, iPhone] { registry->removeRecord(iPhone.udid); },
             "Lab iPhone isn't ready: device is not connected", reconnect},
            {"simulator shut down", simulator,
             [this, simulator] {
                 registry->store(lifecycleSimulator(simulator.udid, simulator.name, SimulatorState::shutdown));
             },
             "Desk iPhone isn't ready: The simulator shut down",
             " Call start_simulator (simulator=\"Desk iPhone\") to start it again, then try again."},
            {"emulator stopped", emulated(AndroidEmulator::State::booted),
             [this, emulated] { registry->store(emulated(AndroidEmulator::State::shutdown)); },
             "Emulated Pixel isn't ready: The emulator stopped running",
             " Call start_simulator (simulator=\"Emulated Pixel\") to start it again, then try again."},
        };
    }

    // The device listed and mirrored, its input ready, as a call finds it
    // (the call's own wait for it runs on the fixture's clock, which stands).
    void bringBack(const Case& c) {
        registry->store(c.device);
        model->reconcileDevices();
        const auto session = model->session(c.device);
        ASSERT_TRUE(session);
        ASSERT_TRUE(MainQueue::runUntil([&] { return session->status().get().inputReady; }, std::chrono::seconds(30)));
    }

    void TearDown() override {
        AppModelLifecycleFixture::TearDown();
        UserDefaults::setStandardForTesting(nullptr);
    }

    // The registry's list changed as the device's own going changes it, and
    // the model told, on the main thread as the app does it; the stroke goes
    // on once the model has taken it in.
    void lose(const std::function<void()>& change) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        MainQueue::post([this, change, done] {
            change();
            model->reconcileDevices();
            *done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done->load(); }, std::chrono::seconds(30)));
    }
};

TEST_F(ToolsAcrossADeviceLoss, ACallAcrossTheLossIsRefusedSayingWhatBecameOfTheDevice) {
    const std::string after = " while this call acted on it, so what the call did there may not have happened.";
    for (const auto& c : families()) {
        SCOPED_TRACE(c.what);
        const auto refusal = c.words + after + c.nextStep;
        bringBack(c);
        if (HasFatalFailure()) return;

        // A swipe the device goes under.
        during = [&](int) { lose(c.loss); };
        MCPCallOutcome outcome;
        runOffMain([&] {
            outcome = server->callTool("swipe", {{"device", c.device.name}, {"from_x", 100}, {"from_y", 400},
                                                 {"to_x", 100}, {"to_y", 100}, {"duration_ms", 3000}});
        });
        ASSERT_TRUE(outcome.error) << "answered: " << (outcome.content.empty() ? "" : outcome.content[0].text);
        EXPECT_EQ(outcome.error->message, refusal);
        EXPECT_EQ(outcome.error->code, ToolErrorCode::deviceNotReady);
        EXPECT_FALSE(hasSession(c.device.udid)) << "the app kept a session on a device that went";

        // A batch whose second stroke the device goes under: the first is
        // done, the second refused as above, the third never reaches it.
        bringBack(c);
        if (HasFatalFailure()) return;
        during = [&](int stroke) {
            if (stroke == 2) lose(c.loss);
        };
        for (auto& engine : losing) engine->strokes = 0;
        const json swipe = {{"tool", "swipe"},
                            {"arguments", {{"device", c.device.name}, {"from_x", 100}, {"from_y", 400},
                                           {"to_x", 100}, {"to_y", 100}}}};
        runOffMain([&] { outcome = server->callTool("batch_commands", {{"commands", {swipe, swipe, swipe}}}); });
        ASSERT_TRUE(outcome.error);
        ASSERT_GE(outcome.content.size(), 2u);
        EXPECT_EQ(outcome.content[0].text.rfind("1. swipe: ", 0), 0u) << outcome.content[0].text;
        EXPECT_EQ(outcome.content[0].text.find("failed"), std::string::npos) << outcome.content[0].text;
        EXPECT_EQ(outcome.content[1].text.rfind("2. swipe (failed", 0), 0u) << outcome.content[1].text;
        EXPECT_NE(outcome.content[1].text.find(refusal), std::string::npos) << outcome.content[1].text;
        EXPECT_EQ(outcome.content[1].text.find("Swiped"), std::string::npos) << outcome.content[1].text;
        during = nullptr;
        registry->removeRecord(c.device.udid);
        model->reconcileDevices();
    }
}

// A hand-off to the user on a device that goes while it waits ends at once
// as that: never as the step done, never at its time-out without a word.
TEST_F(ToolsAcrossADeviceLoss, AHandOffWhoseDeviceGoesIsRefusedAsThat) {
    const auto asking = std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.device-loss-test"});
    asking->setMode(ActForUserMode::alwaysAsk);
    ActForUser::setShared(asking);
    const std::string after =
        " while the user was asked to act on it, so the request ended without anyone doing the step.";
    for (const auto& c : families()) {
        SCOPED_TRACE(c.what);
        bringBack(c);
        if (HasFatalFailure()) break;
        auto call = Task<MCPCallOutcome>::spawn([&] {
            return server->callTool("request_human_action",
                                    {{"device", c.device.name}, {"reason", "Approve the VPN"}, {"timeout_seconds", 60}});
        });
        auto ended = [&] { return call.waitFor(std::chrono::milliseconds(0)); };
        ASSERT_TRUE(MainQueue::runUntil([&] { return ended() || !handoff->pending().empty(); }, std::chrono::seconds(30)));
        ASSERT_FALSE(ended()) << "answered before the device went: " << call.value().content.at(0).text;
        c.loss();
        model->reconcileDevices();
        EXPECT_TRUE(handoff->pending().empty());
        ASSERT_TRUE(MainQueue::runUntil(ended, std::chrono::seconds(30)));
        const auto outcome = call.value();
        ASSERT_TRUE(outcome.error) << "answered: " << outcome.content.at(0).text;
        EXPECT_EQ(outcome.error->message, c.words + after + c.nextStep);
        EXPECT_EQ(outcome.error->code, ToolErrorCode::deviceNotReady);
        registry->removeRecord(c.device.udid);
        model->reconcileDevices();
    }
    ActForUser::setShared(nullptr);
}

}  // namespace
