// The MCP pane over a real app model: the server switch starting a real
// server on a loopback port and the status following it (a taken port
// included), the set-up tabs and their copy, the safety switches, the
// always-allowed actions, and a new access token that the pane never shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <stdexcept>

#include "LoopbackListener.h"
#include "SettingsRig.h"
#include "agent/ApprovalDetails.h"
#include "agent/MCPClientSetup.h"
#include "appmodel/AgentSetupTexts.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/MCPServerService.h"
#include "approvals/ApprovalCenter.h"
#include "common/ClipboardPasteboard.h"
#include "common/CopyButton.h"
#include "foundation/Task.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPServer.h"
#include "settings/MCPSettingsView.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Every text the pane shows, joined.
std::string mcpPaneTexts(const QWidget& pane) {
    // findChildren() goes through all levels and also returns hidden widgets, so a text counts
    // even while its row is not visible. A new kind of text widget in the pane needs its own loop
    // here, or the token test would not look into it.
    std::string all;
    for (auto* label : pane.findChildren<QLabel*>()) all += label->text().toStdString() + "\n";
    for (auto* button : pane.findChildren<QAbstractButton*>()) all += button->text().toStdString() + "\n";
    for (auto* block : pane.findChildren<QPlainTextEdit*>()) all += block->toPlainText().toStdString() + "\n";
    return all;
}

// Holds the rig and the pane. Defaults a test sets before open() are there when the model is made;
// a test that needs the model earlier makes it itself.
struct MCPPaneFixture : ::testing::Test {
    SettingsRig rig;
    std::unique_ptr<MCPSettingsView> pane;

    void open() {
        // Uses started() where the General pane's fixture uses make(). A model the test has
        // already made is kept.
        if (!rig.model) rig.started();
        // Copy goes to the desktop's clipboard, as in the app.
        HostPasteboard::setGeneral(std::make_shared<ClipboardPasteboard>());
        pane = std::make_unique<MCPSettingsView>(rig.model);
        pane->resize(720, 900);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
    // The pane goes before the rig and its model. The pasteboard is static, so it is cleared to
    // keep one test's clipboard from reaching the next.
    void TearDown() override {
        pane.reset();
        HostPasteboard::setGeneral(nullptr);
    }
};

TEST_F(MCPPaneFixture, TheSwitchStartsAServerOnTheStoredPortAndTheStatusFollowsIt) {
    open();
    EXPECT_EQ(pane->statusText(), "Stopped");
    clickSettingsControl(pane->enableServer());
    EXPECT_EQ(rig.defaults->boolean("mcpEnabled"), true);
    EXPECT_TRUE(rig.model->mcpEnabled().get());
    // The port is the one the rig set aside, so the text shows that the server took the stored
    // port and not one of its own choosing.
    const std::string running = "Running on port " + rig.mcpPort.text();
    // The setting changes with the click, but the status follows later, so events have to run
    // until the text is there.
    ASSERT_TRUE(runEventsUntil([&] { return pane->statusText().toStdString() == running; }))
        << pane->statusText().toStdString();
    ASSERT_TRUE(rig.model->mcp().mcpServer());
    EXPECT_EQ(rig.model->mcp().mcpServer()->port(), rig.mcpPort.port());
    // Goes beyond what the model says about itself: something has to answer on the port.
    EXPECT_TRUE(loopbackPortAnswers(rig.mcpPort.port()));

    clickSettingsControl(pane->enableServer());
    EXPECT_EQ(rig.defaults->boolean("mcpEnabled"), false);
    EXPECT_TRUE(runEventsUntil([&] { return pane->statusText() == "Stopped"; }));
    EXPECT_FALSE(rig.model->mcp().mcpServer());
    // The first event is the one from turning the switch on.
    EXPECT_EQ(rig.settingEvents.front().first, "mcp_server");
}

TEST_F(MCPPaneFixture, ATakenPortShowsTheErrorUntilTheSwitchIsTurnedOff) {
    // Keeps the port occupied until the test ends, so the server's attempt to listen there fails.
    TakenLoopbackPort taken;
    rig.defaults->set("mcpPort", taken.port);
    open();
    clickSettingsControl(pane->enableServer());
    const std::string prefix = "MCP server could not start on port " + std::to_string(taken.port) + ": ";
    // rfind() with position 0 tests for a beginning only. The reason after the colon comes from
    // the failure and is left open.
    ASSERT_TRUE(runEventsUntil([&] { return pane->statusText().toStdString().rfind(prefix, 0) == 0; }))
        << pane->statusText().toStdString();
    // The switch shows the setting, not whether a server runs, so it stays on after the failure.
    // Turning it off is what clears the error from the status.
    EXPECT_TRUE(pane->enableServer()->isChecked());
    clickSettingsControl(pane->enableServer());
    EXPECT_TRUE(runEventsUntil([&] { return pane->statusText() == "Stopped"; }));
}

TEST_F(MCPPaneFixture, ANewTokenIsWrittenForClientsAndNeverShown) {
    open();
    // Taken before the click, since the model holds just the new token afterwards and the last
    // check needs both.
    const std::string old = rig.model->mcpToken().get();
    clickSettingsControl(pane->regenerateToken());
    const std::string fresh = rig.model->mcpToken().get();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh.size(), 64u);
    auto endpoint = MCPEndpointFile::read(MCPEndpointFile::url());
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->token, fresh);
    // The endpoint file is written although the server is off: it carries the new token and says
    // the server is not enabled. Making a token must not start the server either.
    EXPECT_FALSE(endpoint->enabled);
    EXPECT_EQ(pane->statusText(), "Stopped");
    // Read after the change, so a token left over in a label, a button or the set-up block would
    // be found, the old one as well as the new.
    const std::string shown = mcpPaneTexts(*pane);
    EXPECT_EQ(shown.find(fresh), std::string::npos);
    EXPECT_EQ(shown.find(old), std::string::npos);
}

TEST_F(MCPPaneFixture, ARunningServerRefusesTheOldTokenAfterRegenerating) {
    // Set before open(), so the server comes up from the stored setting without a click.
    rig.defaults->set("mcpEnabled", true);
    open();
    ASSERT_TRUE(runEventsUntil([&] { return rig.model->mcp().mcpServer() != nullptr; }));
    // Taken from the server and not from the model, as this test is about the token the server
    // itself goes by.
    const std::string old = rig.model->mcp().mcpServer()->token();
    clickSettingsControl(pane->regenerateToken());
    // The server is asked for again instead of being kept in a variable, so the check holds
    // whether the server takes the new token or is replaced by another one. Server, model and
    // endpoint file must then agree.
    EXPECT_NE(rig.model->mcp().mcpServer()->token(), old);
    EXPECT_EQ(rig.model->mcp().mcpServer()->token(), rig.model->mcpToken().get());
    auto endpoint = MCPEndpointFile::read(MCPEndpointFile::url());
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->token, rig.model->mcpToken().get());
    EXPECT_TRUE(endpoint->enabled);
}

TEST_F(MCPPaneFixture, TheTabIsSharedThroughTheSettingsAndCopyTakesTheBlocksText) {
    open();
    EXPECT_EQ(pane->configTab(), MCPSettingsView::ConfigTab::claudeCode);
    EXPECT_EQ(pane->setupBlock()->toPlainText().toStdString(), AgentSetupTexts::claudeCodeCommand());
    // Claude Code is already shown when the loop starts, so it comes last: that way each click
    // really changes the tab. `label` is the segment's accessible name, `stored` the value kept in
    // the settings.
    const struct {
        const char* label;
        const char* stored;
        std::string text;
    } tabs[] = {{"Codex", "Codex", AgentSetupTexts::codexCommand()},
                {"Manual", "Manual", AgentSetupTexts::mcpJSONConfiguration()},
                {"Claude Code", "Claude Code", AgentSetupTexts::claudeCodeCommand()}};
    for (const auto& tab : tabs) {
        QAbstractButton* segment = nullptr;
        for (auto* button : pane->findChildren<QAbstractButton*>())
            if (button->accessibleName() == tab.label) segment = button;
        // Stops the test before the null pointer is used, in case no button carries that name.
        ASSERT_TRUE(segment) << tab.label;
        // One choice of three, read as such.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(segment)->role(), QAccessible::RadioButton) << tab.label;
        clickSettingsControl(segment);
        EXPECT_EQ(rig.defaults->string(MCPClientSetup::defaultsKey), tab.stored);
        EXPECT_EQ(pane->setupBlock()->toPlainText().toStdString(), tab.text);
        clickSettingsControl(pane->copyButton());
        // Read from the desktop's clipboard, which is why open() puts a ClipboardPasteboard in
        // place.
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), tab.text) << tab.label;
        // The qualified call reads the label of the underlying button, whatever CopyButton itself
        // may offer under the name text().
        EXPECT_EQ(pane->copyButton()->QAbstractButton::text(), "Copied");
    }
    // Three tabs were copied, so the same feature is reported three times; changing the tab adds
    // nothing to the list.
    EXPECT_EQ(rig.features, std::vector<std::string>(3, "copy_agent_setup"));
    pane->setConfigTab(MCPSettingsView::ConfigTab::manual);
    // The manual instructions have to name the port from the settings. The server is not running
    // here, so the address cannot depend on it.
    EXPECT_NE(
        pane->instructions()->text().toStdString().find("http://127.0.0.1:" + rig.mcpPort.text() + "/mcp"),
        std::string::npos);
    for (auto* button : pane->findChildren<QPushButton*>())
        if (button->text() == "Learn more about MCP") clickSettingsControl(button);
    EXPECT_EQ(rig.opened, std::vector<std::string>{"https://vantorel.com/tolvane/docs/ai-agents/mcp"});
    // Another pane made later shows the same tab.
    MCPSettingsView again(rig.model);
    // Nobody chose a tab in this pane, so it can know of Manual only through the stored setting.
    EXPECT_EQ(again.configTab(), MCPSettingsView::ConfigTab::manual);
}

TEST_F(MCPPaneFixture, TheSafetySwitchesStoreTheirSettings) {
    open();
    EXPECT_TRUE(pane->askBeforeRisky()->isChecked());
    clickSettingsControl(pane->askBeforeRisky());
    // Asked of the approval center, which holds this setting, while the prompts switch below is
    // checked against the model.
    EXPECT_FALSE(rig.model->approvals()->askBeforeRiskyActions());
    EXPECT_EQ(rig.defaults->boolean("askBeforeRiskyActions"), false);
    EXPECT_TRUE(pane->alertPrompts()->isChecked());
    clickSettingsControl(pane->alertPrompts());
    EXPECT_FALSE(rig.model->autoDetectPrompts().get());
    EXPECT_EQ(rig.defaults->boolean("autoDetectPrompts"), false);
    // A change made elsewhere shows here.
    rig.model->setAutoDetectPrompts(true);
    // The change was made on the model and not by a click, so the box follows only once events
    // have run.
    EXPECT_TRUE(runEventsUntil([&] { return pane->alertPrompts()->isChecked(); }));
}

// Each action is named as the approval sheet names it (a key it has no
// label for, by the key), in the order of their keys; Reset says what it
// resets.
// The safety switch says what it covers: every action that asks before it
// runs, as the approval sheet names it, and that unpairing asks whatever it
// says.
TEST_F(MCPPaneFixture, TheAskSwitchNamesEveryActionItCovers) {
    // The text is static, so no pane or model is needed.
    const QString text = MCPSettingsView::askDescription();
    for (const auto& [key, label] : ApprovalCenter::localizedRiskyActionLabels()) {
        SCOPED_TRACE(key);
        // These ask whatever the switch says, so they are not required in its list; the last line
        // of the text covers unpairing.
        if (ApprovalCenter::alwaysAsk().contains(key)) continue;
        // The bullet before and the line break after make this a match of a whole line. A label
        // such as "Install an app" would not pass by being the start of a longer one.
        EXPECT_TRUE(text.contains(QStringLiteral("• ") + QString::fromStdString(label) + QLatin1Char('\n')))
            << text.toStdString();
        EXPECT_EQ(QString::fromStdString(label), ApprovalDetails::actionLabel(key));
    }
    // Named one by one because the loop above checks just what the map contains: if one of these
    // were dropped from the map, the loop would still pass.
    for (const char* key : {"set_clipboard", "upload_app_file", "delete_simulator", "delete_emulator",
                            "save_screenshot_overwrite", "export_diagnostics_to_path"})
        EXPECT_TRUE(text.contains(ApprovalDetails::actionLabel(key))) << key;
    EXPECT_TRUE(text.endsWith(QStringLiteral("Unpairing a device always asks, whatever this says.")));
}

TEST_F(MCPPaneFixture, TheAlwaysAllowedActionsShowSortedAndResetEmptiesThem) {
    // Stored out of order on purpose for the check below: by key they become frobnicate_device,
    // install_app, open_url, set_clipboard. The first has no label, so its key is shown.
    rig.defaults->set("alwaysAllowedTools",
                      nlohmann::json::array({"set_clipboard", "open_url", "install_app", "frobnicate_device"}));
    // The model is made here because its approval center is needed before the pane exists; open()
    // then keeps it.
    rig.make();
    // Allowed for this run only, which is kept apart from the stored list: it does not appear in
    // the row's text, and Reset leaves it alone.
    rig.model->approvals()->setAllowedThisRun({"build_and_run"});
    open();
    EXPECT_FALSE(pane->alwaysAllowedRow()->isHidden());
    EXPECT_EQ(pane->alwaysAllowedText()->text(),
              "Always allowed: frobnicate_device, " + ApprovalDetails::actionLabel("install_app") + ", " +
                  ApprovalDetails::actionLabel("open_url") + ", Replace the device's clipboard");
    // The expected text above takes this label from the same function the pane may use, so the
    // wording is pinned once here.
    EXPECT_EQ(ApprovalDetails::actionLabel("install_app"), "Install an app");
    EXPECT_EQ(pane->resetAlwaysAllowed()->accessibleName(), "Reset");
    EXPECT_TRUE(pane->resetAlwaysAllowed()->accessibleDescription().contains("always allowed"));
    clickSettingsControl(pane->resetAlwaysAllowed());
    EXPECT_TRUE(pane->alwaysAllowedRow()->isHidden());
    EXPECT_TRUE(rig.model->approvals()->alwaysAllowed().get().empty());
    // Reset may remove the key or store an empty list; both mean that nothing is allowed.
    const auto stored = rig.defaults->stringArray("alwaysAllowedTools");
    EXPECT_TRUE(!stored || stored->empty());
    EXPECT_EQ(rig.model->approvals()->allowedThisRun().get().count("build_and_run"), 1u);
}

TEST_F(MCPPaneFixture, AnAnswerOfAlwaysMakesTheRowAppear) {
    open();
    EXPECT_TRUE(pane->alwaysAllowedRow()->isHidden());
    auto approvals = rig.model->approvals();
    // ask() ends only with an answer, so it runs as a task while the test goes on to give one. The
    // lambda holds its own copy of `approvals`, which lets the task use it independently of this
    // scope.
    auto asking = Task<ApprovalCenter::Answer>::spawn(
        [approvals] { return approvals->ask({"install_app", "Install Shop on the phone"}, 60); });
    // The question has to be pending first, or answerOldest() would find nothing to answer.
    ASSERT_TRUE(runEventsUntil([&] { return !approvals->pending().get().empty(); }));
    ASSERT_TRUE(approvals->answerOldest(true, true));
    // Waits for the asking task to finish before the row is checked, so that no task is left
    // running when the fixture is taken down.
    waitReady(asking);
    EXPECT_TRUE(runEventsUntil([&] { return !pane->alwaysAllowedRow()->isHidden(); }));
    EXPECT_EQ(pane->alwaysAllowedText()->text(), "Always allowed: Install an app");
}

}  // namespace
