// The Settings window's frame: which panes its search keeps, its walk back
// and forward through the panes visited, the pane it opens on, and the keys
// its texts name.
#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>

#include "SettingsRig.h"
#include "common/OpenWindowAction.h"
#include "settings/SettingsPane.h"
#include "settings/SettingsWindow.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using P = SettingsPane;

// The first tests check the parts without a window: the search that turns a query into a list of
// panes, the reading of a stored pane, and the history with its index. The rest drive a real
// SettingsWindow, where the sidebar, the search, the buttons and the shortcuts all change one
// selection, which is entered in the history and written to the settings store. The window reads
// its opening pane from that store when it is constructed, so a test stores one first. While it is
// open, it takes up a newly stored pane on followStoredPane().
TEST(SettingsPaneSearch, KeepsThePanesWhoseTermsHoldTheTextInAnyCase) {
    const struct {
        const char* query;
        std::vector<P> panes;
    } cases[] = {
        {"", {P::general, P::privacy, P::advanced, P::mcp, P::automation, P::products}},
        {"  \n\t ", {P::general, P::privacy, P::advanced, P::mcp, P::automation, P::products}},
        {"ANALYTICS", {P::privacy}},
        {"passcode", {P::mcp, P::automation}},
        {"cam", {P::general}},  // "Free the Camera When Idle" only
        {"cache", {P::advanced}},
        {" token ", {P::mcp}},
        {"中文", {P::general}},
        {"Sentry", {P::privacy}},
        {"Quellan", {P::products}},
        {"agents", {P::mcp, P::automation}},
        {"zzqx", {}},
    };
    // Space around the query is ignored, so a query of blanks keeps all panes, and the result
    // comes in the sidebar's order.
    for (const auto& c : cases) EXPECT_EQ(SettingsPanes::visible(c.query), c.panes) << '"' << c.query << '"';
}

TEST(SettingsPaneSearch, AStoredPaneReadsBackAndAnUnknownOneIsGeneral) {
    // Goes over all panes, so a pane whose stored name can't be read back fails here instead of
    // opening as General.
    for (auto pane : allCases<P>()) EXPECT_EQ(SettingsPanes::fromStored(std::string(rawValue(pane))), pane);
    EXPECT_EQ(SettingsPanes::fromStored(std::string("appearance")), P::general);
    EXPECT_EQ(SettingsPanes::fromStored(std::nullopt), P::general);
    EXPECT_EQ(SettingsPanes::badge(P::automation), std::optional<std::string>("NEW"));
    EXPECT_EQ(SettingsPanes::badge(P::mcp), std::nullopt);
}

TEST(SettingsPaneHistory, BackThenANewVisitDropsWhatLayAhead) {
    SettingsHistory history;
    EXPECT_FALSE(history.canGoBack());
    EXPECT_FALSE(history.canGoForward());
    history.visit(P::general);
    history.visit(P::general);  // the pane shown: no entry
    history.visit(P::privacy);
    history.visit(P::advanced);
    EXPECT_EQ(history.panes, (std::vector<P>{P::general, P::privacy, P::advanced}));
    // The list keeps its three entries and only the index moves, from 2 to 1, which is why the way
    // forward stays open.
    EXPECT_EQ(history.goBack(), P::privacy);
    history.visit(P::privacy);  // the visit the selection makes finds it where the history stands
    EXPECT_EQ(history.index, 1);
    EXPECT_TRUE(history.canGoForward());
    // At index 1 of general, privacy, advanced, the visit drops advanced and appends mcp, so the
    // index is 2 and nothing lies ahead.
    history.visit(P::mcp);
    EXPECT_EQ(history.panes, (std::vector<P>{P::general, P::privacy, P::mcp}));
    EXPECT_FALSE(history.canGoForward());
    // Asking past the end gives nothing and doesn't move the index, as the next step back shows by
    // reaching privacy.
    EXPECT_EQ(history.goForward(), std::nullopt);
    EXPECT_EQ(history.goBack(), P::privacy);
    EXPECT_EQ(history.goBack(), P::general);
    EXPECT_EQ(history.goBack(), std::nullopt);
    // A pane may stand in the list more than once.
    history.visit(P::mcp);
    // The history stood at general, index 0, so this visit dropped both privacy and the earlier
    // mcp before adding its own entry.
    EXPECT_EQ(history.panes, (std::vector<P>{P::general, P::mcp}));
}

// Each test makes its window as a local, so the window is destroyed before the rig, whose
// destructor shuts down the model the window uses.
struct SettingsWindowFixture : ::testing::Test {
    SettingsRig rig;

    // The section headers, and under each the panes' titles, as the sidebar lists them.
    static std::vector<std::string> sidebarLines(const SettingsWindow& window) {
        // Brackets tell a section from a pane. The pane titles come from the accessible text,
        // which clickRow also matches on, so both helpers need the rows to carry their title
        // there.
        std::vector<std::string> lines;
        auto* tree = window.sidebar();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            auto* section = tree->topLevelItem(i);
            lines.push_back("[" + section->text(0).toStdString() + "]");
            for (int j = 0; j < section->childCount(); ++j)
                lines.push_back(section->child(j)->data(0, Qt::AccessibleTextRole).toString().toStdString());
        }
        return lines;
    }
    // Clicks at the row's centre, so the row has to be in view; the tests that use this make the
    // window 920 by 800 first. A title that isn't listed is reported as a failure, but the test
    // goes on.
    static void clickRow(SettingsWindow& window, P pane) {
        auto* tree = window.sidebar();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) {
                auto* item = tree->topLevelItem(i)->child(j);
                if (item->data(0, Qt::AccessibleTextRole).toString().toStdString() ==
                    SettingsPanes::title(pane)) {
                    // The rectangle is in the viewport's coordinates, so the click has to go to
                    // the viewport and not to the tree.
                    const QRect row = tree->visualItemRect(item);
                    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
                    return;
                }
            }
        ADD_FAILURE() << "no row for " << rawValue(pane);
    }
};

TEST_F(SettingsWindowFixture, OpensOnTheStoredPaneAndCountsEachAppearance) {
    // Must come before the window is made, as the constructor picks the pane.
    rig.defaults->set(settingsPaneKey, "mcp");
    SettingsWindow window(rig.make());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.selection(), P::mcp);
    EXPECT_EQ(window.windowTitle(), "Settings");
    EXPECT_EQ(window.navigationTitle()->text(), "MCP");
    // The opening pane is itself the first entry, so there is nothing to go back to yet.
    EXPECT_EQ(window.history().panes, std::vector<P>{P::mcp});
    EXPECT_FALSE(window.backButton()->isEnabled());
    EXPECT_FALSE(window.forwardButton()->isEnabled());
    EXPECT_EQ(rig.features, std::vector<std::string>{"settings"});
    EXPECT_EQ(sidebarLines(window),
              (std::vector<std::string>{"[App]", "General", "Privacy", "Advanced", "[Integrations]", "MCP",
                                        "Automation", "[Vantorel]", "Products"}));
    // Showing the window again counts as another use of the feature but not as another visit to
    // the pane.
    window.hide();
    window.show();
    EXPECT_EQ(rig.features.size(), 2u);
    EXPECT_EQ(window.history().panes, std::vector<P>{P::mcp});
}

TEST_F(SettingsWindowFixture, AnUnknownStoredPaneOpensGeneral) {
    rig.defaults->set(settingsPaneKey, "appearance");
    SettingsWindow window(rig.make());
    // The window is never shown here: the fallback is already in place after construction.
    EXPECT_EQ(window.selection(), P::general);
}

TEST_F(SettingsWindowFixture, ClickingRowsWalksTheHistoryAndBackClearsTheSearch) {
    SettingsWindow window(rig.make());
    window.resize(920, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    clickRow(window, P::privacy);
    clickRow(window, P::advanced);
    clickRow(window, P::advanced);  // the pane shown: no new entry
    EXPECT_EQ(window.history().panes, (std::vector<P>{P::general, P::privacy, P::advanced}));
    // Each selection is stored, so the next window opens on the last pane shown.
    EXPECT_EQ(rig.defaults->string(settingsPaneKey), "advanced");
    EXPECT_TRUE(window.backButton()->isEnabled());
    EXPECT_FALSE(window.forwardButton()->isEnabled());

    window.setQuery("a");
    // Going back also empties the search, so the sidebar lists every pane again, the one returned
    // to among them.
    clickSettingsControl(window.backButton());
    EXPECT_EQ(window.selection(), P::privacy);
    EXPECT_TRUE(window.query().isEmpty());
    EXPECT_TRUE(window.forwardButton()->isEnabled());
    // The history stands at privacy with advanced ahead, so this click replaces advanced with mcp.
    clickRow(window, P::mcp);
    EXPECT_EQ(window.history().panes, (std::vector<P>{P::general, P::privacy, P::mcp}));
    EXPECT_FALSE(window.forwardButton()->isEnabled());
    // The shortcuts walk the same way.
    window.activateWindow();
    // Qt matches a window's shortcuts only while that window is active, so the keys below would be
    // lost without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(window.selection(), P::privacy);
    QTest::keyClick(&window, Qt::Key_BracketRight, Qt::ControlModifier);
    EXPECT_EQ(window.selection(), P::mcp);
}

// The keyboard reaches every pane from the list: Down and Up walk them over
// the section headers, and stop at the ends; Home and End go to the ends.
TEST_F(SettingsWindowFixture, TheArrowsHomeAndEndReachEveryPaneInTheList) {
    SettingsWindow window(rig.make());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    window.sidebar()->setFocus();
    // Focus may arrive only after events have run, and the walk is meant to start with the list
    // holding it.
    ASSERT_TRUE(runEventsUntil([&] { return window.sidebar()->hasFocus(); }));
    // Runs the pending events before reading the selection, so that work the key press has queued
    // is done.
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(window.sidebar(), key);
        runEvents();
        return window.selection();
    };
    struct Walk {
        const char* name;
        P from;
        Qt::Key key;
        // The pane expected after each press in turn. The last pane is repeated in the Down and Up
        // walks: from General the fifth Down reaches Products and the sixth stays there.
        std::vector<P> visits;
    };
    const std::vector<Walk> walks{
        {"Down from General", P::general, Qt::Key_Down,
         {P::privacy, P::advanced, P::mcp, P::automation, P::products, P::products}},
        {"Up from Products", P::products, Qt::Key_Up,
         {P::automation, P::mcp, P::advanced, P::privacy, P::general, P::general}},
        {"End, from General", P::general, Qt::Key_End, {P::products}},
        {"Home, from MCP", P::mcp, Qt::Key_Home, {P::general}},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.name);
        // Each walk sets its own start, so it doesn't depend on where the one before ended.
        window.select(walk.from);
        runEvents();
        ASSERT_EQ(window.selection(), walk.from);
        // Compares the stored names, which read better in a failure than enum values.
        for (const P pane : walk.visits) EXPECT_EQ(rawValue(press(walk.key)), rawValue(pane));
        // Showing another pane must not pull the focus out of the list, or a user could take only
        // one step.
        EXPECT_TRUE(window.sidebar()->hasFocus());
    }
}

TEST_F(SettingsWindowFixture, TheSearchNarrowsTheSidebarAndMovesOffAHiddenPane) {
    rig.defaults->set(settingsPaneKey, "privacy");
    SettingsWindow window(rig.make());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // This first search goes through the shortcut and typed keys, which ties the field to the
    // filter; the later ones use setQuery().
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(window.searchField()->hasFocus());
    QTest::keyClicks(window.searchField(), "ANALYTICS");
    EXPECT_EQ(sidebarLines(window), (std::vector<std::string>{"[App]", "Privacy"}));
    EXPECT_EQ(window.selection(), P::privacy);

    // Privacy doesn't match "cache", so the selection moves to the pane that does. The move counts
    // as a visit: it enters the history and is stored.
    window.setQuery("cache");
    EXPECT_EQ(window.selection(), P::advanced);
    EXPECT_EQ(window.history().panes, (std::vector<P>{P::privacy, P::advanced}));
    EXPECT_EQ(rig.defaults->string(settingsPaneKey), "advanced");

    // Two panes match and the one shown is hidden, so the first in the list, MCP, is selected.
    window.setQuery("passcode");
    EXPECT_EQ(sidebarLines(window), (std::vector<std::string>{"[Integrations]", "MCP", "Automation"}));
    EXPECT_EQ(window.selection(), P::mcp);

    // Nothing found: the list is empty under "No Results", the pane stays.
    const auto before = window.history().panes;
    // With no pane left to move to, the selection and the history stay as they were.
    window.setQuery("zzqx");
    EXPECT_TRUE(sidebarLines(window).empty());
    EXPECT_TRUE(window.noResults()->isVisible());
    EXPECT_EQ(window.selection(), P::mcp);
    EXPECT_EQ(window.history().panes, before);
    ASSERT_TRUE(window.paneView());
    window.setQuery(" \n ");
    EXPECT_FALSE(window.noResults()->isVisible());
    // Nine lines are the three section headers and the six panes, so the blank query has brought
    // the whole list back.
    EXPECT_EQ(sidebarLines(window).size(), 9u);
}

// The search field's prompt and the buttons' help name their keys; each
// key, pressed as the text writes it wherever the focus is, does what the
// text says.
TEST_F(SettingsWindowFixture, EachKeyItsTextsNameDoesWhatTheyNameItFor) {
    SettingsWindow window(rig.make());
    window.resize(920, 800);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Makes the history general, privacy, which gives Back a pane to go to.
    clickRow(window, P::privacy);
    struct Case {
        const char* title;
        std::function<QString()> text;
        std::function<bool()> done;
    };
    // The order matters: Back goes from privacy to general, and only then does Forward have
    // privacy ahead of it.
    const std::vector<Case> cases{
        {"Search", [&] { return window.searchField()->placeholderText(); },
         [&] { return window.searchField()->hasFocus(); }},
        {"Back", [&] { return window.backButton()->toolTip(); }, [&] { return window.selection() == P::general; }},
        {"Forward", [&] { return window.forwardButton()->toolTip(); },
         [&] { return window.selection() == P::privacy; }},
    };
    // Splits a text such as "Search (Ctrl+F)" into its title and the key in the last parentheses.
    static const QRegularExpression named(QStringLiteral("^(.+) \\((.+)\\)$"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const QString text = c.text();
        const auto match = named.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        EXPECT_EQ(match.captured(1), c.title);
        const QKeySequence key = QKeySequence::fromString(match.captured(2), QKeySequence::NativeText);
        // One key press with its modifiers; a sequence of several couldn't be sent by the single
        // click below.
        ASSERT_EQ(key.count(), 1) << text.toStdString();
        // The key goes to whatever holds the focus. After the Search case that is the text field,
        // so Back must work from there too.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window, key[0].key(), key[0].keyboardModifiers());
        EXPECT_TRUE(c.done()) << text.toStdString();
    }
}

TEST_F(SettingsWindowFixture, APaneAskedForWhileOpenIsShownAndBackReturns) {
    SettingsWindow window(rig.make());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<QString> asked;
    OpenWindowAction open = [&](const QString& identifier, const QString&) {
        asked.push_back(identifier);
        window.followStoredPane();  // what the window manager does for an open window
    };
    // The pane has to be in the store by the time the action runs, because followStoredPane()
    // takes it from there.
    openSettings(open, rig.defaults, "advanced");
    EXPECT_EQ(asked, std::vector<QString>{settingsWindowScene});
    EXPECT_EQ(window.selection(), P::advanced);
    // The pane asked for was added to the history like a click, so Back returns to the one shown
    // before.
    clickSettingsControl(window.backButton());
    EXPECT_EQ(window.selection(), P::general);
    // Without a pane the stored one stays.
    window.followStoredPane();
    // Back stored general as well; had the store still held advanced, following it would have
    // jumped there again.
    EXPECT_EQ(window.selection(), P::general);
}

}  // namespace
