/*
 * Checks that a passcode passed to setAutomationCheck and then setAutomation is stored for the
 * device named in the call, and that a simulator is refused by each of the two on its own. The
 * keychain and the shared act-for-user store are the state looked at afterwards, and the
 * expectations at the end build on the mode the first call left.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/ActForUser.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "handoffs/HandoffHandlers.h"
#include "mcp/MCPServer.h"
#include "StandInEngines.h"
#include "toolbase/ToolRows.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace tt = tolvane::TolvaneTools;

namespace {

// Three devices, the selected one a real iPad, and a server whose user
// approves every call.
class SetAutomationToolTest : public ActForUserFixture {
protected:
    void SetUp() override {
        ActForUserFixture::SetUp();
        if (IsSkipped()) return;
        host.records = {pad, phone, simulator};
        host.selected = pad.udid.text();
        server->toolGate = [](const ApprovalQuestion&) -> std::optional<std::string> {
            return std::nullopt;
        };
        // Starts in a mode other than alwaysAllow, so the later check shows that saving the
        // passcode changed it.
        installActForUser(keychain, "alwaysAsk");
    }

    DeviceRecord pad{"00008103-000A1B2C3D4E5F60", "Sam's iPad"};
    DeviceRecord phone{"00008140-00AB12CD34EF5678", "Pat's iPhone"};
    DeviceRecord simulator = bootedPhoneRecord("SIM-1", "Test Phone");
    StandInHost host;
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");
    // The deleter does nothing because the host is a member of the fixture, not the pointer's to
    // free; host and server must be declared above the context that uses them.
    tt::ToolContext context{std::shared_ptr<AgentHost>(&host, [](AgentHost*) {}), nullptr, server};
};

}  // namespace

// The passcode goes to the device the call names, not the selected one,
// and a simulator named is refused both before the user is asked and by
// the tool itself, with nothing saved.
TEST_F(SetAutomationToolTest, ThePasscodeIsSavedForTheDeviceTheCallNames) {
    // The trailing newline isn't part of the passcode: 1234 is what must end up in the keychain.
    const nlohmann::json named{{"device", "Pat's iPhone"}, {"passcode", "1234\n"}};
    EXPECT_TRUE(tt::setAutomationCheck(named, context));
    const auto contents = tt::setAutomation(named, context);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_TRUE(contents[0].text.starts_with("Saved Pat's iPhone's passcode in ")) << contents[0].text;
    EXPECT_EQ(keychain.string(phone.udid.text()), "1234");
    EXPECT_EQ(keychain.string(pad.udid.text()), std::nullopt);
    EXPECT_EQ(ActForUser::shared()->mode(), ActForUserMode::alwaysAllow);

    const nlohmann::json simulated{{"device", "Test Phone"}, {"passcode", "5678"}, {"mode", "until_quit"}};
    // Each step is called alone, so neither can lean on the other's refusal.
    for (const auto* step : {"check", "tool"}) {
        SCOPED_TRACE(step);
        try {
            if (std::string(step) == "check")
                tt::setAutomationCheck(simulated, context);
            else
                tt::setAutomation(simulated, context);
            ADD_FAILURE() << "nothing refused";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
            EXPECT_EQ(
                error.message(),
                "Nothing was sent: Test Phone is a simulator: it has no passcode, so nothing was saved.");
        }
    }
    EXPECT_EQ(keychain.string(simulator.udid.text()), std::nullopt);
    EXPECT_EQ(keychain.string(pad.udid.text()), std::nullopt);
    // The refused call asked for until_quit, so an unchanged mode shows that this part of it took
    // no effect either.
    EXPECT_EQ(ActForUser::shared()->mode(), ActForUserMode::alwaysAllow);
}
