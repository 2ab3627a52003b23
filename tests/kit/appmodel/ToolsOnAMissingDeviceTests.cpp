// Every tool that takes a device, called through the app's own host with a
// name that matches no device: one it never had, a cabled iPhone that has
// just been unplugged, and one while another iPhone is arriving. Each gives
// the whole refusal with its next step, and waits for the arriving one
// first, whichever way the tool looks its device up. The tools come from
// the tool table itself, so a tool added later is called too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "appmodel/AppModel.h"
#include "foundation/Clock.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPToolList.h"
#include "registry/DeviceRegistry.h"
#include "tools/ToolTable.h"

using namespace tolvane;
using namespace tolvane::testing;
using nlohmann::json;

namespace {

// A value the property's schema takes: its first choice, a ref for a ref,
// its least number; any text else.
json missingDeviceValue(const json& property) {
    if (property.contains("enum")) return property["enum"].front();
    const auto type = property.value("type", std::string("string"));
    if (type == "number" || type == "integer") return property.value("minimum", json(0));
    if (type == "boolean") return false;
    if (type == "array") return json::array();
    if (type == "object") return json::object();
    if (property.contains("pattern")) return "e1";
    return "Demo";
}

// What a tool checks before it looks its device up, beyond its required
// arguments.
const std::map<std::string, json>& missingDeviceExtras() {
    static const std::map<std::string, json> extras{
        {"tap", {{"x", 10}, {"y", 10}}},
        {"double_tap", {{"x", 10}, {"y", 10}}},
        {"long_press", {{"x", 10}, {"y", 10}}},
        {"draw", {{"path", "M 10 10 L 20 20"}}},
        {"two_finger_gesture", {{"degrees", 90}}},
        {"fill", {{"x", 10}, {"y", 10}}},
        {"inspect_webview_element", {{"selector", "body"}}},
        {"handle_alert", {{"action", "accept"}}},
        {"launch_app", {{"bundle_id", "com.demo"}}},
        {"open_url", {{"url", "https://example.com/"}}},
        {"set_accessibility", {{"reduce_motion", true}}},
        {"set_automation", {{"passcode", "123456"}}},
        {"set_connectivity", {{"wifi", true}}},
        {"set_language", {{"language", "fr"}}},
        {"set_location", {{"latitude", 1}, {"longitude", 2}}},
    };
    return extras;
}

// The system's clock, except that the sleeps of the thread a tool call runs
// on pass at once, moving the clock on by what they slept: a call's wait of
// a few seconds takes no time, and shows in `skipped`.
class CallSleepsSkipped : public Clock {
public:
    WallTime now() const override { return system_->now() + skipped.load(); }
    Instant monotonic() const override { return system_->monotonic() + skipped.load(); }
    void sleepUntil(Instant deadline) override {
        if (std::this_thread::get_id() != caller.load()) return system_->sleepUntil(deadline - skipped.load());
        const auto now = monotonic();
        if (deadline > now) skipped = skipped.load() + (deadline - now);
    }
    std::function<void()> setAlarm(Instant deadline, std::function<void()> ring) override {
        return system_->setAlarm(deadline - skipped.load(), std::move(ring));
    }

    std::atomic<std::thread::id> caller{};
    std::atomic<std::chrono::nanoseconds> skipped{std::chrono::nanoseconds(0)};

private:
    std::shared_ptr<Clock> system_ = Clock::system();
};

struct ToolsOnAMissingDevice : AppModelLifecycleFixture {
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");

    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        registry->store(lifecycleSimulator("SIM-ON", "Desk iPhone"));
        registry->store(lifecyclePhone("00008110-0011223344556677", "Lab iPhone"));
        model->reconcileDevices();
        server->toolGate = [](const ApprovalQuestion&) -> std::optional<std::string> { return std::nullopt; };
        // The model owns its host; the server only borrows it for the test.
        TolvaneTools::registerTools(server, std::shared_ptr<AgentHost>(std::shared_ptr<AgentHost>(), &model->agentHost()));
    }

    // Each tool that takes a device, with the arguments that bring it to
    // its device and the given name.
    std::map<std::string, json> callsNaming(const std::string& device) {
        std::map<std::string, json> calls;
        for (const auto& tool : server->toolList().tools) {
            const auto& schema = tool["inputSchema"];
            if (!schema["properties"].contains("device")) continue;
            const auto name = tool["name"].get<std::string>();
            json arguments = {{"device", device}};
            for (const auto& required : schema.value("required", json::array()))
                arguments[required.get<std::string>()] = missingDeviceValue(schema["properties"][required.get<std::string>()]);
            if (auto extra = missingDeviceExtras().find(name); extra != missingDeviceExtras().end())
                arguments.update(extra->second);
            calls[name] = arguments;
        }
        return calls;
    }

    // Each call's refusal; a call that waited for an arriving device waited
    // `waits` long (on the process clock, whose sleeps on the call's thread
    // pass at once).
    void expectWholeRefusals(const std::string& device,
                             const std::string& refusal = "Call list_devices.",
                             ToolErrorCode code = ToolErrorCode::deviceNotFound,
                             std::chrono::seconds waits = std::chrono::seconds(0)) {
        const auto clock = std::make_shared<CallSleepsSkipped>();
        Clock::setShared(clock);
        const auto calls = callsNaming(device);
        EXPECT_GT(calls.size(), 50u);
        for (const auto& [tool, arguments] : calls) {
            SCOPED_TRACE(tool + " " + arguments.dump());
            // As in the app, the call runs off the main thread, which serves the model.
            MCPCallOutcome outcome;
            const auto skipped = clock->skipped.load();
            runOffMain([&] {
                clock->caller = std::this_thread::get_id();
                outcome = server->callTool(tool, arguments);
            });
            // Real time passes too, and counts towards the wait.
            const auto waited = clock->skipped.load() - skipped;
            EXPECT_GT(waited, waits - std::chrono::seconds(1));
            EXPECT_LE(waited, waits);
            if (!outcome.error) {
                ADD_FAILURE() << "answered: " << (outcome.content.empty() ? "" : outcome.content[0].text);
                continue;
            }
            EXPECT_EQ(outcome.error->message, "No device matches \"" + device + "\"" +
                                                  (waits.count() ? " yet: " : ". ") + refusal);
            EXPECT_EQ(outcome.error->code, code);
        }
        Clock::setShared(nullptr);
    }
};

TEST_F(ToolsOnAMissingDevice, ANameThatMatchesNoDeviceIsRefusedWholeByEveryTool) {
    expectWholeRefusals("Nobody's Phone");
}

TEST_F(ToolsOnAMissingDevice, AnUnpluggedIPhoneIsRefusedWholeByEveryTool) {
    ASSERT_TRUE(registry->device("00008110-0011223344556677"));
    registry->removeRecord("00008110-0011223344556677");
    model->reconcileDevices();
    ASSERT_FALSE(registry->device("00008110-0011223344556677"));
    expectWholeRefusals("Lab iPhone");
}

// An iPhone plugged in again is listed by its UDID until it tells its
// name: a name that matches nothing meanwhile may be its, and every tool
// waits a few seconds for it before it says to try again.
TEST_F(ToolsOnAMissingDevice, EveryToolWaitsForAnArrivingIPhoneBeforeItSaysToTryAgain) {
    auto arriving = lifecyclePhone("00008110-0099887766554433", "00008110-0099887766554433");
    arriving.osVersion.reset();
    registry->store(arriving);
    model->reconcileDevices();
    ASSERT_TRUE(registry->device("00008110-0099887766554433"));
    expectWholeRefusals("Nobody's Phone",
                        "a device that has just come is still being identified. Try again in a few seconds, or "
                        "call list_devices.",
                        ToolErrorCode::deviceNotReady, std::chrono::seconds(5));
}

}  // namespace
