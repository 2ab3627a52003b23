// Every tool that takes a device, called through the app's own host with a
// name that matches no device: one it never had, and a cabled iPhone that
// has just been unplugged. Each gives the whole refusal with its next step,
// whichever way the tool looks its device up. The tools come from the tool
// table itself, so a tool added later is called too.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "appmodel/AppModel.h"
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
        {"set_accessibility", {{"reduce_motion", true}}},
        {"set_automation", {{"passcode", "123456"}}},
        {"set_connectivity", {{"wifi", true}}},
        {"set_language", {{"language", "fr"}}},
        {"set_location", {{"latitude", 1}, {"longitude", 2}}},
    };
    return extras;
}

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

    void expectWholeRefusals(const std::string& device) {
        const auto calls = callsNaming(device);
        EXPECT_GT(calls.size(), 50u);
        for (const auto& [tool, arguments] : calls) {
            SCOPED_TRACE(tool + " " + arguments.dump());
            // As in the app, the call runs off the main thread, which serves the model.
            MCPCallOutcome outcome;
            runOffMain([&] { outcome = server->callTool(tool, arguments); });
            if (!outcome.error) {
                ADD_FAILURE() << "answered: " << (outcome.content.empty() ? "" : outcome.content[0].text);
                continue;
            }
            EXPECT_EQ(outcome.error->message, "No device matches \"" + device + "\". Call list_devices.");
            EXPECT_EQ(outcome.error->code, ToolErrorCode::deviceNotFound);
        }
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

}  // namespace
