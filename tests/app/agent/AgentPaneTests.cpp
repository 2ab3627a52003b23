// The agent pane over a real app model: its switch turning a real MCP
// server on a loopback port off and on, the status line for each state of
// the server, the set-up text of each agent exactly as the agent takes it,
// the shared choice under "mcpConfigTab", and the Copy button.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QtWidgets/QPlainTextEdit>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <stdexcept>

#include "AgentPaneRig.h"
#include "ClippedInScroll.h"
#include "LoopbackListener.h"
#include "XvfbDisplay.h"
#include "agent/AgentPane.h"
#include "agent/AgentSetupPicker.h"
#include "agent/GivingWayButton.h"
#include "agent/MCPClientSetup.h"
#include <QtGui/QAccessible>
#include <QtWidgets/QScrollArea>

#include "agent/MCPServerStatus.h"
#include "agent/MCPSetupText.h"
#include "appmodel/AgentSetupTexts.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/SharedMembers.h"
#include "common/CopyButton.h"
#include "common/OutsideText.h"
#include "mcp/MCPServer.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct AgentPaneFixture : ::testing::Test {
    AgentPaneRig rig;

    bool settled() { return rig.model->mcp().mcpServer() || rig.model->mcp().mcpError().get(); }
};

}  // namespace

// The pane's first stop on the keyboard's way through the inspector, its
// scrolling area, says which pane it is to a screen reader, as the Info tab's
// does, rather than being a nameless filler.
TEST_F(AgentPaneFixture, ItsFirstStopSaysWhichPaneItIs) {
    rig.makeModel();
    AgentPane pane(rig.model);
    pane.resize(360, 800);
    pane.show();
    runEvents();
    auto* scroll = pane.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(scroll->focusPolicy(), Qt::NoFocus);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(scroll);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::Pane);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Agent"));
}

TEST_F(AgentPaneFixture, TheSwitchStopsAndStartsTheServerAndTheStatusFollows) {
    rig.defaults->set("mcpEnabled", true);
    auto& model = rig.makeModel();
    AgentPane pane(rig.model);
    pane.resize(360, 800);
    pane.show();
    model.start();
    ASSERT_TRUE(runEventsUntil([&] { return settled(); }));
    ASSERT_TRUE(model.mcp().mcpServer()) << *model.mcp().mcpError().get();
    const QString running = QStringLiteral("Running at http://127.0.0.1:%1/mcp").arg(rig.mcpPort.port());
    EXPECT_TRUE(runEventsUntil([&] { return pane.status()->text() == running; }))
        << pane.status()->text().toStdString();
    EXPECT_EQ(pane.status()->color(), Theme::Color::green);
    EXPECT_TRUE(pane.serverSwitch()->isChecked());
    EXPECT_TRUE(loopbackPortAnswers(rig.mcpPort.port()));

    // Off: the model's setting, the server and the port all go.
    QTest::mouseClick(pane.serverSwitch(), Qt::LeftButton);
    EXPECT_FALSE(model.mcpEnabled().get());
    EXPECT_EQ(rig.defaults->boolean("mcpEnabled"), false);
    ASSERT_TRUE(
        runEventsUntil([&] { return !model.mcp().mcpServer() && !loopbackPortAnswers(rig.mcpPort.port()); }));
    EXPECT_TRUE(runEventsUntil([&] { return pane.status()->text() == QStringLiteral("Off"); }));
    EXPECT_EQ(pane.status()->color(), Theme::Color::secondary);

    // On again: a server listens at the same port.
    QTest::mouseClick(pane.serverSwitch(), Qt::LeftButton);
    EXPECT_TRUE(model.mcpEnabled().get());
    ASSERT_TRUE(
        runEventsUntil([&] { return model.mcp().mcpServer() && loopbackPortAnswers(rig.mcpPort.port()); }));
    EXPECT_TRUE(runEventsUntil([&] { return pane.status()->text() == running; }));

    // A change made elsewhere (the popover, the Settings window) moves the switch.
    model.setMcpEnabled(false);
    EXPECT_TRUE(runEventsUntil([&] { return !pane.serverSwitch()->isChecked(); }));
}

TEST_F(AgentPaneFixture, AStartThatFailsShowsItsErrorInOrangeUntilSwitchedOff) {
    TakenLoopbackPort taken;
    rig.defaults->set("mcpPort", taken.port);
    rig.defaults->set("mcpEnabled", true);
    auto& model = rig.makeModel();
    MCPServerStatus status(shareService(rig.model, &AppModel::mcp), model.mcpEnabled(), model.mcpPort());

    // Switched on before the app has started: on its way.
    EXPECT_EQ(status.text(), QStringLiteral("Starting…"));
    EXPECT_EQ(status.color(), Theme::Color::yellow);

    model.start();
    ASSERT_TRUE(runEventsUntil([&] { return settled(); }));
    ASSERT_FALSE(model.mcp().mcpServer());
    ASSERT_TRUE(model.mcp().mcpError().get());
    EXPECT_TRUE(runEventsUntil(
        [&] { return status.text() == QString::fromStdString(*model.mcp().mcpError().get()); }));
    EXPECT_TRUE(
        status.text().startsWith(QStringLiteral("MCP server could not start on port %1").arg(taken.port)))
        << status.text().toStdString();
    EXPECT_EQ(status.color(), Theme::Color::orange);

    model.setMcpEnabled(false);
    EXPECT_FALSE(model.mcp().mcpError().get());
    EXPECT_TRUE(runEventsUntil([&] { return status.text() == QStringLiteral("Off"); }));
    EXPECT_EQ(status.color(), Theme::Color::secondary);
}

TEST_F(AgentPaneFixture, EachAgentGetsItsOwnSetUpTextAndTheChoiceIsShared) {
    rig.makeModel();
    struct Case {
        int segment;
        const char* stored;
        std::string text;
        QString caption;
    };
    // The set-up the terminal and tolvane-cli give for the bridge beside the app.
    const std::vector<Case> cases = {
        {1, "Codex", AgentSetupTexts::codexCommand(), QStringLiteral("Run it in a terminal.")},
        {2, "Manual", AgentSetupTexts::mcpJSONConfiguration(), QStringLiteral("Add it to the agent's MCP configuration.")},
        {0, "Claude Code", AgentSetupTexts::claudeCodeCommand(), QStringLiteral("Run it in a terminal.")},
    };
    EXPECT_TRUE(cases[0].text.starts_with("codex mcp add tolvane ")) << cases[0].text;
    EXPECT_TRUE(cases[2].text.ends_with(" -- " + AgentSetupTexts::bridgeProgram().string() + " --headless"))
        << cases[2].text;
    AgentPane pane(rig.model);
    pane.show();
    // Nothing stored: Claude Code.
    EXPECT_EQ(pane.picker()->selectedSegment(), 0);
    EXPECT_EQ(pane.setupText()->textBox()->toPlainText().toStdString(), cases[2].text);
    EXPECT_EQ(pane.picker()->accessibleName(), QStringLiteral("Agent"));
    EXPECT_EQ(pane.picker()->segment(2)->text(), QStringLiteral("Manual"));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        QTest::mouseClick(pane.picker()->segment(c.segment), Qt::LeftButton);
        EXPECT_EQ(rig.defaults->string("mcpConfigTab"), c.stored);
        EXPECT_EQ(pane.picker()->selectedSegment(), c.segment);
        EXPECT_EQ(pane.setupText()->textBox()->toPlainText().toStdString(), c.text);
        EXPECT_EQ(pane.setupText()->captionLabel()->text(), c.caption);
        EXPECT_EQ(pane.setupText()->copyButton()->textToCopy(), c.text);
    }

    // Another surface stores a choice: the pane shows it the next time it is shown.
    pane.hide();
    MCPClientSetup::store(*rig.defaults, MCPClientSetupChoice::codex);
    pane.show();
    EXPECT_EQ(pane.picker()->selectedSegment(), 1);
    EXPECT_EQ(pane.setupText()->textBox()->toPlainText().toStdString(), cases[0].text);
}

// The agent picker is one group of radio buttons, as a screen reader reads
// it: each segment a radio button, checked while it is the choice; Tab
// stops on the choice alone, and the arrow keys move the choice (and store
// it), the focus with it.
TEST_F(AgentPaneFixture, TheAgentPickerIsOneGroupOfRadioButtonsTheArrowKeysMoveThrough) {
    rig.makeModel();
    AgentPane pane(rig.model);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    auto* picker = pane.picker();
    const auto read = [&](int segment) { return QAccessible::queryAccessibleInterface(picker->segment(segment)); };
    const auto stops = [&] {
        std::vector<int> found;
        for (int segment = 0; segment < 3; ++segment)
            if (picker->segment(segment)->focusPolicy() & Qt::TabFocus) found.push_back(segment);
        return found;
    };
    for (int segment = 0; segment < 3; ++segment) {
        SCOPED_TRACE(segment);
        ASSERT_TRUE(read(segment));
        EXPECT_EQ(read(segment)->role(), QAccessible::RadioButton);
        EXPECT_EQ(bool(read(segment)->state().checked), segment == 0);
    }
    EXPECT_EQ(stops(), std::vector<int>{0});
    picker->segment(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picker->segment(0), Qt::Key_Right);
    EXPECT_EQ(picker->selectedSegment(), 1);
    EXPECT_EQ(rig.defaults->string("mcpConfigTab"), "Codex");
    EXPECT_EQ(QApplication::focusWidget(), picker->segment(1));
    EXPECT_TRUE(read(1)->state().checked);
    EXPECT_EQ(stops(), std::vector<int>{1});
    QTest::keyClick(picker->segment(1), Qt::Key_Right);
    EXPECT_EQ(picker->selectedSegment(), 2);
    // A click moves the one stop too.
    QTest::mouseClick(picker->segment(0), Qt::LeftButton);
    EXPECT_EQ(stops(), std::vector<int>{0});
}

TEST_F(AgentPaneFixture, AStoredChoiceThatIsNoAgentReadsAsClaudeCode) {
    rig.makeModel();
    for (const char* stored : {"Cursor", "claude code", ""}) {
        SCOPED_TRACE(stored);
        rig.defaults->set("mcpConfigTab", stored);
        AgentPane pane(rig.model);
        pane.show();
        EXPECT_EQ(pane.setup(), MCPClientSetupChoice::claudeCode);
        EXPECT_EQ(pane.picker()->selectedSegment(), 0);
        EXPECT_EQ(pane.setupText()->textBox()->toPlainText().toStdString(), AgentSetupTexts::claudeCodeCommand());
    }
    rig.defaults->set("mcpConfigTab", 7);
    EXPECT_EQ(MCPClientSetup::stored(*rig.defaults), MCPClientSetupChoice::claudeCode);
}

TEST_F(AgentPaneFixture, CopyPutsTheSetUpTextOnTheClipboardCountsItAndSaysCopiedForAMoment) {
    rig.makeModel();
    AgentPane pane(rig.model);
    pane.show();
    QTest::mouseClick(pane.picker()->segment(1), Qt::LeftButton);
    auto* copy = pane.setupText()->copyButton();
    rig.pasteboard->strings = {"older"};
    EXPECT_EQ(copy->QToolButton::text(), QStringLiteral("Copy"));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy to the clipboard"));

    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(rig.pasteboard->strings, std::vector<std::string>{AgentSetupTexts::codexCommand()});
    EXPECT_EQ(rig.features, std::vector<std::string>{"copy_agent_setup"});
    EXPECT_TRUE(copy->copied());
    EXPECT_EQ(copy->QToolButton::text(), QStringLiteral("Copied"));
    EXPECT_TRUE(runEventsUntil([&] { return !copy->copied(); }));
    EXPECT_EQ(copy->QToolButton::text(), QStringLiteral("Copy"));

    // Without a feature it copies all the same and counts nothing.
    CopyButton plain(shareHook(rig.model, &AppModel::featureUsed), "plain text", std::nullopt);
    QTest::mouseClick(&plain, Qt::LeftButton);
    EXPECT_EQ(rig.pasteboard->strings, std::vector<std::string>{"plain text"});
    EXPECT_TRUE(plain.copied());
    EXPECT_EQ(rig.features.size(), 1u);
}

TEST_F(AgentPaneFixture, TheManualInstructionsNameTheEndpointOfTheModelsPort) {
    rig.defaults->set("mcpPort", 47999);
    auto& model = rig.makeModel();
    EXPECT_EQ(MCPClientSetup::instructions(MCPClientSetupChoice::manual, model.mcpPort()),
              QStringLiteral("Add this JSON to your agent's MCP configuration. HTTP clients can connect to "
                             "http://127.0.0.1:47999/mcp with the bearer token in %1.")
                  .arg(MCPClientSetup::endpointFileForPeople()));
    EXPECT_EQ(MCPClientSetup::instructions(MCPClientSetupChoice::claudeCode, model.mcpPort()),
              QStringLiteral("Run this command in a terminal to add Tolvane to Claude Code for every project "
                             "(--scope user)."));
}

// In the inspector at its width in a 1280-point window and at its narrowest,
// at the usual font and at a large desktop font, with more activity than the pane shows at once:
// nothing needs a horizontal scroll bar, every button shows its whole text,
// and in the activity rows an agent's long name and a long second line end
// in "…" (the whole of each a hover away) rather than being cut through
// their letters.
TEST_F(AgentPaneFixture, FitsTheInspectorWithEveryButtonWholeAtAnyFont) {
    const QFont usual = QApplication::font();
    auto& model = rig.makeModel();
    const std::string longAgent = "backend-integration-tests";
    model.toolCalls().record(agentCall(
        "launch_app",
        {{"bundle_id", "com.example.shop.with.a.long.identifier"},
         {"arguments", "--reset-state --seed 42 --locale de_DE --server https://staging.example.com/api/v2"}},
        longAgent));
    model.toolCalls().record(agentCall(
        "open_url", {{"url",
                      "https://staging.example.com/api/v2/accounts/8F2C61A4-3B7E-4D95-A0C2-51E9D7B3F6A8/"
                      "orders/recent?include=items,shipping,returns&locale=de_DE"}}));
    // The longest of the tools' names.
    model.toolCalls().record(agentCall("inspect_webview_element", {{"selector", "#checkout"}}));
    for (int i = 0; i < 12; ++i) model.toolCalls().record(agentCall("tap", {{"x", 10 + i}, {"y", 20}}));
    QFont large = usual;
    large.setPointSizeF(15);
    for (const auto& [isLarge, inspectorWidth] :
         std::vector<std::pair<bool, int>>{{false, 320}, {true, 320}, {false, 280}, {true, 280}}) {
        SCOPED_TRACE(std::string(isLarge ? "at 15 pt" : "at the usual font") + ", " +
                     std::to_string(inspectorWidth) + " wide");
        QApplication::setFont(isLarge ? large : usual);
        AgentPane pane(rig.model);
        pane.resize(inspectorWidth, 900);
        pane.show();
        runEvents();
        auto* scroll = pane.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        EXPECT_TRUE(scroll->verticalScrollBar()->isVisible()) << "more rows than the pane shows";
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        EXPECT_EQ(clippedInScroll(*scroll), std::vector<std::string>{});
        for (auto* button : scroll->widget()->findChildren<GivingWayButton*>())
            if (button->isVisibleTo(&pane)) {
                EXPECT_EQ(button->text(), button->label());
            }
        // Each agent's name whole, or its start and "…", or, with no room
        // for a word, nothing: never a lone "…" or letters from its middle.
        bool longNameSeen = false;
        for (auto* agent : scroll->widget()->findChildren<QLabel*>(QStringLiteral("activityAgent"))) {
            // What is drawn: the text less the marks that hold it in place.
            QString shown = agent->text();
            shown.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
            if (agent->toolTip().contains(QString::fromStdString(longAgent))) longNameSeen = true;
            if (shown.isEmpty() || shown == QString::fromStdString(longAgent) ||
                shown == QStringLiteral("Claude Code"))
                continue;
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_GE(shown.size(), 4) << shown.toStdString();
            const QString start = shown.chopped(1);
            EXPECT_TRUE(QStringLiteral("Claude Code").startsWith(start) ||
                        QString::fromStdString(longAgent).startsWith(start))
                << shown.toStdString();
        }
        EXPECT_TRUE(longNameSeen) << "the long name is cut, the whole of it in the tooltip";
        // A tool's long name is cut in its middle, never past the pane, the
        // whole of it a hover away.
        for (auto* tool : scroll->widget()->findChildren<QLabel*>(QStringLiteral("activityTool"))) {
            if (!tool->text().contains(QChar(0x2026))) continue;
            EXPECT_TRUE(tool->toolTip().contains(QStringLiteral("inspect_webview_element")))
                << tool->text().toStdString();
            EXPECT_GE(tool->text().size(), 8) << tool->text().toStdString();
        }
        // The second line of a long call ends in "…" where it is cut.
        int cutLines = 0;
        for (auto* summary :
             scroll->widget()->findChildren<OutsideTextLabel*>(QStringLiteral("activitySummary"))) {
            if (!summary->isCut()) continue;
            ++cutLines;
            EXPECT_TRUE(summary->text().contains(QChar(0x2026))) << summary->text().toStdString();
        }
        EXPECT_GE(cutLines, 2) << "the two long calls are cut";
        // The whole of what scrolls, the oldest row at its foot.
        scroll->widget()->grab().save(QString::fromStdString(
            artifactPath(std::string("agent-pane-") + (isLarge ? "15pt-" : "usual-") +
                         std::to_string(inspectorWidth) + ".png")
                .string()));
    }
    QApplication::setFont(usual);
}
