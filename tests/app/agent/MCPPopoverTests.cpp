// The MCP button at the end of a device's control bar and its popover over
// a real app model and session: its shape per row, the tooltip by server
// state, the use counted once per opening, the popover's content, its two
// ways on (the inspector's Agent tab, the MCP settings) and the set-up
// choice it shares with the agent pane.
#include <gtest/gtest.h>

#include <QtWidgets/QPlainTextEdit>

#include <QtGui/QEnterEvent>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>

#include "AgentPaneRig.h"
#include "agent/AgentPane.h"
#include "agent/AgentSetupPicker.h"
#include "agent/MCPButton.h"
#include "agent/MCPPopover.h"
#include "agent/MCPServerStatus.h"
#include "agent/MCPSetupText.h"
#include "appmodel/AgentSetupTexts.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/SharedMembers.h"
#include "common/PaneToggle.h"
#include "detail/DeviceControlBar.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The members build on one another in the order they are declared: the rig and the held port
// first, then the model that needs both, then the session. buttonNeeds() and popover() hand that
// one model and session to the widgets under test, and what those do is read back from
// rig.features, rig.opened and rig.defaults.
struct MCPPopoverFixture : ::testing::Test {
    AgentPaneRig rig;
    // The model takes its MCP port as it is made: one held for it, never
    // the default that another copy of the app may listen on.
    HeldPort mcpPort;
    // This initializer runs modelOnTheHeldPort(), which uses rig and mcpPort, so both have to stay
    // declared above it. As a reference it gives the tests the same model the rig works with.
    AppModel& model = modelOnTheHeldPort();
    AppModel& modelOnTheHeldPort() {
        rig.defaults->set("mcpPort", mcpPort.port());
        return rig.makeModel();
    }
    std::shared_ptr<DeviceSession> session = rig.makeSession();

    // What the control bar gives a button of the session.
    MCPButton::Needs buttonNeeds() {
        return {shareService(rig.model, &AppModel::mcp), shareHook(rig.model, &AppModel::featureUsed),
                mcpPopoverMaker(rig.model, session, rig.openWindow())};
    }

    // The last widget of a control bar's row.
    static QWidget* lastInRow(QWidget* row) {
        // The row needs a layout with at least one item. A spacer or nested layout at the end
        // gives a null widget, which the caller's cast and ASSERT_TRUE turn into a test failure.
        auto* layout = row->layout();
        return layout->itemAt(layout->count() - 1)->widget();
    }

    // A popover as the button makes it, with or without the main window's inspector.
    std::unique_ptr<MCPPopover> popover(VisibilitySwitch* inspector, bool* dismissed) {
        // The callback keeps the pointer, so the caller's flag has to outlive the popover. It is
        // only ever set to true here; a test that makes a second popover resets it itself. A null
        // inspector stands for a place outside the main window.
        return std::make_unique<MCPPopover>(MCPPopover::Needs{rig.model, rig.openWindow()}, session,
                                            inspector, [dismissed] { *dismissed = true; });
    }
};

}  // namespace

TEST_F(MCPPopoverFixture, EveryRowOfTheControlBarEndsWithTheButtonTheNarrowestWithTheSymbolAlone) {
    DeviceControlBar bar(rig.model, session);
    // Variants 0 and 1 show the symbol with its text, variant 2 is the narrowest and drops the
    // text.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        auto* button = qobject_cast<MCPButton*>(lastInRow(bar.row(variant)));
        ASSERT_TRUE(button);
        // Checked for all three rows, so the symbol-only button still has a name for assistive
        // technology.
        EXPECT_EQ(button->accessibleName(), QStringLiteral("MCP"));
        EXPECT_EQ(button->sizeHint().height(), 38);
        if (variant == 2) {
            EXPECT_FALSE(button->showsText());
            EXPECT_EQ(button->sizeHint(), QSize(38, 38));
        } else {
            EXPECT_TRUE(button->showsText());
            EXPECT_EQ(button->text(), QStringLiteral("MCP"));
            // The text is measured with the button's own font, so the sum holds whatever font the
            // platform picks. The fixed part is 50, so a text 30 wide makes a button 80 wide.
            EXPECT_EQ(button->sizeHint().width(),
                      16 + 6 + button->fontMetrics().horizontalAdvance(QStringLiteral("MCP")) + 2 * 14);
        }
    }
}

TEST_F(MCPPopoverFixture, PressingDrawsAStrongerWhiteThanHovering) {
    MCPButton button(buttonNeeds(), session, true);
    button.resize(button.sizeHint());
    button.show();
    EXPECT_EQ(button.overlayOpacity(), 0.0);
    // Hovering is simulated by sending the event straight to the button, so the real mouse pointer
    // plays no part.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.hovering());
    EXPECT_EQ(button.overlayOpacity(), 0.1);
    // setDown() gives the pressed look without a click, so no popover opens. The button is still
    // hovered here: 0.2 shows that pressing replaces the hover value and is not added to it, which
    // would make 0.3.
    button.setDown(true);
    EXPECT_EQ(button.overlayOpacity(), 0.2);
    // The purple and its white are drawn: the middle of the capsule is neither
    // transparent nor white.
    const QImage picture = button.grab().toImage();
    // The point is taken from the picture's own size, so it also fits a screen with a higher pixel
    // ratio. A picture of 80 by 38 is read at (20, 19).
    const QColor middle = picture.pixelColor(picture.width() / 4, picture.height() / 2);
    EXPECT_GT(middle.alpha(), 200);
    // White or grey has equal red, green and blue, so these two strict comparisons fail on it and
    // pass on a purple.
    EXPECT_GT(middle.red(), middle.green());
    EXPECT_GT(middle.blue(), middle.green());
    // Both states have to end before the overlay is back at 0.0: first the press, then the hover.
    button.setDown(false);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.overlayOpacity(), 0.0);
}

TEST_F(MCPPopoverFixture, TheTooltipSaysWhetherAgentsCanUseTheDeviceNow) {
    MCPButton button(buttonNeeds(), session, true);
    // Read before the server is switched on. The same button lives through the whole test, so the
    // later texts have to reach it as changes, not at its making.
    EXPECT_EQ(button.toolTip(),
              QStringLiteral("Let Claude Code, Codex and other agents use Agent iPhone over MCP"));

    model.start();
    model.setMcpEnabled(true);
    // Waits for either outcome, so a server that can't start ends the wait with its error and not
    // with a timeout.
    ASSERT_TRUE(runEventsUntil([&] { return model.mcp().mcpServer() || model.mcp().mcpError().get(); }));
    // The message is evaluated only if there is no server. The wait above has then ended on an
    // error, so there is one to dereference.
    ASSERT_TRUE(model.mcp().mcpServer()) << *model.mcp().mcpError().get();
    EXPECT_TRUE(runEventsUntil([&] {
        return button.toolTip() ==
               QStringLiteral("Agents can use Agent iPhone over MCP. Click for the setup and activity.");
    })) << button.toolTip().toStdString();

    model.setMcpEnabled(false);
    EXPECT_TRUE(runEventsUntil([&] {
        return button.toolTip() ==
               QStringLiteral("Let Claude Code, Codex and other agents use Agent iPhone over MCP");
    }));
}

TEST_F(MCPPopoverFixture, OpeningCountsOnceEachTimeAndClosingCountsNothing) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The window is the parent and deletes the button. A real shown window is needed for the click
    // below to arrive as a user's would.
    auto* button = new MCPButton(buttonNeeds(), session, true, &window);
    layout->addWidget(button);
    window.show();

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->showing());
    ASSERT_TRUE(button->popover());
    // The whole list is compared, so a second count or any other feature used on the way would
    // fail too.
    EXPECT_EQ(rig.features, std::vector<std::string>{"mcp_button"});

    // Closed from outside (a click elsewhere): nothing more is counted.
    button->popover()->window()->close();
    // The popover goes away through the event loop, so the test waits until the button has both
    // dropped its showing state and let go of the popover.
    ASSERT_TRUE(runEventsUntil([&] { return !button->showing() && !button->popover(); }));
    EXPECT_EQ(rig.features.size(), 1u);

    // Closed with the button itself: nothing counted either.
    button->toggle();
    ASSERT_TRUE(button->popover());
    EXPECT_EQ(rig.features.size(), 2u);
    // toggle() on an open popover closes it. showing() turns false at once, while the popover
    // itself goes only after events have run, hence the plain check and then the wait.
    button->toggle();
    EXPECT_FALSE(button->showing());
    EXPECT_TRUE(runEventsUntil([&] { return !button->popover(); }));
    EXPECT_EQ(rig.features.size(), 2u);
}

TEST_F(MCPPopoverFixture, ThePopoverTellsOfTheDeviceSwitchesTheServerAndShowsTheSetUp) {
    bool dismissed = false;
    auto shown = popover(nullptr, &dismissed);
    shown->show();
    EXPECT_EQ(shown->width(), 400);
    EXPECT_EQ(shown->titleLabel()->text(), QStringLiteral("Let Agents Use Agent iPhone"));
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("mcpPopoverBlurb"))->text(),
              QStringLiteral(
                  "Claude Code, Codex and other agents read the screen, then tap, swipe and type to test "
                  "your app."));
    EXPECT_EQ(shown->serverSwitch()->accessibleName(), QStringLiteral("MCP Server"));
    EXPECT_EQ(shown->status()->text(), QStringLiteral("Off"));
    // Nothing has been stored as a choice yet, so the set-up text starts with the Claude Code
    // command.
    EXPECT_EQ(shown->setupText()->textBox()->toPlainText().toStdString(), AgentSetupTexts::claudeCodeCommand());

    // The header follows the device's name.
    auto renamed = session->device().get();
    // This changes a copy of the device record; only setDevice() puts it into the session and lets
    // the header hear of it.
    renamed.name = "Renamed iPhone";
    session->setDevice(renamed);
    EXPECT_TRUE(runEventsUntil(
        [&] { return shown->titleLabel()->text() == QStringLiteral("Let Agents Use Renamed iPhone"); }));

    // The switch only sets the model's value; the status follows it.
    QTest::mouseClick(shown->serverSwitch(), Qt::LeftButton);
    // The model's value has changed by the time the click returns, while the status text needs the
    // event loop, so only the latter is waited for.
    EXPECT_TRUE(model.mcpEnabled().get());
    EXPECT_TRUE(runEventsUntil([&] { return shown->status()->text() == QStringLiteral("Starting…"); }));
    QTest::mouseClick(shown->serverSwitch(), Qt::LeftButton);
    EXPECT_FALSE(model.mcpEnabled().get());
    EXPECT_TRUE(runEventsUntil([&] { return shown->status()->text() == QStringLiteral("Off"); }));
    // Neither the rename nor the switch may close the popover.
    EXPECT_FALSE(dismissed);
}

TEST_F(MCPPopoverFixture, AgentActivityShowsTheInspectorOnItsAgentTabAndCloses) {
    VisibilitySwitch inspector(false);
    // Another tab is stored first, so "Agent" further down can only come from the click.
    rig.defaults->set("inspectorTab", "Info");
    bool dismissed = false;
    auto shown = popover(&inspector, &dismissed);
    ASSERT_TRUE(shown->agentActivityButton());
    EXPECT_EQ(shown->agentActivityButton()->text(), QStringLiteral("Agent Activity"));
    EXPECT_EQ(shown->agentActivityButton()->toolTip(),
              QStringLiteral("Show what agents did in the inspector"));

    QTest::mouseClick(shown->agentActivityButton(), Qt::LeftButton);
    // The click acts in three places: the tab goes through the stored defaults, the visibility
    // through the switch, and the popover asks to be closed. No window is opened for it.
    EXPECT_EQ(rig.defaults->string("inspectorTab"), "Agent");
    EXPECT_TRUE(inspector.value());
    EXPECT_TRUE(dismissed);
    EXPECT_TRUE(rig.opened.empty());

    // An inspector already open stays open.
    dismissed = false;
    auto again = popover(&inspector, &dismissed);
    // The switch is already on. If the action flipped it rather than setting it, the inspector
    // would close here and the next check would fail.
    again->showAgentActivity();
    EXPECT_TRUE(inspector.value());
    EXPECT_TRUE(dismissed);
}

TEST_F(MCPPopoverFixture, OutsideTheMainWindowOnlyTheSettingsLinkIsOffered) {
    bool dismissed = false;
    auto shown = popover(nullptr, &dismissed);
    EXPECT_FALSE(shown->agentActivityButton());
    ASSERT_TRUE(shown->settingsButton());
    EXPECT_EQ(shown->settingsButton()->text(), QStringLiteral("MCP Settings…"));

    QTest::mouseClick(shown->settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(dismissed);
    // The pane is chosen through the stored defaults, and the window is asked for separately by
    // its identifier, so both are checked.
    EXPECT_EQ(rig.defaults->string("settingsPane"), "mcp");
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened.front().first, QStringLiteral("settings"));
}

TEST_F(MCPPopoverFixture, TheButtonFindsTheMainWindowsInspectorAroundIt) {
    QWidget mainColumn;
    VisibilitySwitch inspector(true);
    // The switch is attached to the column, not passed to the button. The button is a child of
    // that widget, which is how its popover gets an inspector to show.
    setInspectorSwitch(&mainColumn, &inspector);
    auto* layout = new QVBoxLayout(&mainColumn);
    auto* inMain = new MCPButton(buttonNeeds(), session, true, &mainColumn);
    layout->addWidget(inMain);
    mainColumn.show();
    inMain->toggle();
    ASSERT_TRUE(inMain->popover());
    EXPECT_TRUE(inMain->popover()->agentActivityButton());

    QWidget deviceWindow;
    auto* elsewhere = new MCPButton(buttonNeeds(), session, true, &deviceWindow);
    deviceWindow.show();
    elsewhere->toggle();
    ASSERT_TRUE(elsewhere->popover());
    // The main column and its switch still exist at this point, so the button has to look through
    // its own parents and not take any switch in the app.
    EXPECT_FALSE(elsewhere->popover()->agentActivityButton());
}

TEST_F(MCPPopoverFixture, AChoiceMadeInThePopoverShowsInTheAgentPane) {
    AgentPane pane(rig.model);
    // The pane is made before the choice changes and is hidden meanwhile, so the check after the
    // second show() proves that an existing pane picks the change up.
    pane.show();
    EXPECT_EQ(pane.picker()->selectedSegment(), 0);
    pane.hide();

    bool dismissed = false;
    auto shown = popover(nullptr, &dismissed);
    // Segment 2 is stored as "Manual" and shows the JSON configuration. The pane and the popover
    // share that stored value, not a widget.
    QTest::mouseClick(shown->picker()->segment(2), Qt::LeftButton);
    EXPECT_EQ(rig.defaults->string("mcpConfigTab"), "Manual");
    EXPECT_EQ(shown->setupText()->textBox()->toPlainText().toStdString(), AgentSetupTexts::mcpJSONConfiguration());

    pane.show();
    EXPECT_EQ(pane.picker()->selectedSegment(), 2);
    EXPECT_EQ(pane.setupText()->textBox()->toPlainText().toStdString(), AgentSetupTexts::mcpJSONConfiguration());

    // A new popover opens on the stored choice; an unknown one reads as Claude Code.
    rig.defaults->set("mcpConfigTab", "Gemini");
    auto fresh = popover(nullptr, &dismissed);
    EXPECT_EQ(fresh->picker()->selectedSegment(), 0);
    EXPECT_EQ(fresh->setupText()->textBox()->toPlainText().toStdString(), AgentSetupTexts::claudeCodeCommand());
}
