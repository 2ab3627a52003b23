// The device inspector over a real app model: its tabs in the strip, the
// remembered tab and what a stored value selects, the empty state while no
// device is selected, the panes made for each tab (the Settings tab's by the
// shell's factory), switching when anyone writes the setting, choosing in
// the strip, and the usage report of tab changes.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "TestSupport.h"
#include "WindowTestModel.h"
#include "agent/AgentPane.h"
#include "buildrun/BuildPane.h"
#include "agent/MCPPopover.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "common/PaneToggle.h"
#include "foundation/UserDefaults.h"
#include "devicepanel/DevicePanel.h"
#include "devicepanel/DevicePanelTab.h"
#include "devicepanel/PanelEmptyState.h"
#include "devicepanel/MirrorStatusPopover.h"
#include "support/ImageSurface.h"
#include "registry/DeviceRegistry.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using testing::qtApplication;
using testing::runEvents;
using testing::runEventsUntil;

// A model with its settings in memory, watched by the inspectors as the
// shell watches the app's, and the usage features it reports.
struct InspectorRig {
    testing::TempDir dir;
    // Declared after dir because its initialiser builds a path inside it: members are made in
    // declaration order and destroyed in reverse, so the variable is dealt with before the
    // directory goes.
    testing::ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<tolvane::testing::ImageSurface> surface = std::make_shared<tolvane::testing::ImageSurface>();
    std::shared_ptr<AppModel> model;
    std::vector<std::string> features;
    VisibilitySwitch presented{true};

    InspectorRig() {
        // The application has to exist before the model and the widgets that the test bodies
        // build. The callbacks set next capture this, which ties them to the rig's own address, so
        // a rig must not be copied or moved.
        qtApplication();
        model = testing::windowTestModel(defaults);
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        model->engineFactory = [this](const DeviceRecord& device) {
            return std::make_shared<testing::RecordingMirrorEngine>(surface, device);
        };
        // Connects writes on this store to the panels, which is how a plain set() followed by
        // runEvents() switches a tab in the tests below.
        DevicePanel::watchDefaults(*defaults);
    }
    ~InspectorRig() {
        // Teardown runs from the outside in: the change callback is cleared first, sessions are
        // stopped while the model still holds them, then the rig's reference to the model is
        // dropped. Events run after that so that work queued by these steps finishes while the
        // members it may use still exist.
        defaults->setOnChange({});
        for (auto& [udid, session] : model->sessions()) session->stop();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }
    // A phone on the list, selected; with `mirrored` it has a session too.
    DeviceRecord selectPhone(bool mirrored) {
        const auto record = testing::unlockedUSBPhone("00008140-INSPECT", "Inspector iPhone");
        model->registry()->store(record);
        if (mirrored) {
            EXPECT_TRUE(model->session(record));
        }
        model->select(record.udid.text());
        runEvents();
        return record;
    }
};

// The settings pane the shell would make, marked so the test knows it.
struct InspectorSettingsFactory {
    // One entry for each pane made, so its size tells whether a pane was built anew, reused or not
    // asked for.
    std::vector<std::shared_ptr<AppModel>> given;
    InspectorSettingsFactory() {
        // The factory is set on the class, not on a panel, so it reaches panels made later and
        // outlasts a test unless cleared. The lambda holds this, which is why the destructor
        // replaces it with an empty one.
        DevicePanel::setSettingsPane(
            [this](std::shared_ptr<AppModel> model, QWidget* parent) -> QWidget* {
                given.push_back(model);
                auto* pane = new QLabel(QStringLiteral("device settings"), parent);
                pane->setObjectName(QStringLiteral("testSettingsPane"));
                return pane;
            });
    }
    ~InspectorSettingsFactory() { DevicePanel::setSettingsPane({}); }
};

TEST(InspectorTabsTest, TheSettingReadsOnlyExactRawValuesAndTheTabsKeepTheirLabelsAndSymbols) {
    qtApplication();
    // The match is exact and on the raw value. "agent" and "APPS" differ from a raw value only in
    // case and read as Info, and so does "Build & Run", which is the label of the tab stored as
    // "Build". A missing value gives Info too.
    const std::vector<std::pair<std::optional<std::string>, InspectorTab>> stored{
        {std::nullopt, InspectorTab::info}, {"Settings", InspectorTab::settings},
        {"Info", InspectorTab::info},       {"Apps", InspectorTab::apps},
        {"Reports", InspectorTab::reports}, {"Build", InspectorTab::build},
        {"Agent", InspectorTab::agent},     {"agent", InspectorTab::info},
        {"APPS", InspectorTab::info},       {"Build & Run", InspectorTab::info},
        {"", InspectorTab::info},
    };
    for (const auto& [value, tab] : stored)
        EXPECT_EQ(inspectorTabFromStored(value), tab) << value.value_or("(nothing)");

    // raw is what the settings store, label what the user reads and feature what the usage report
    // carries. needsDevice tells whether the tab has a message for when no device is selected.
    struct Row {
        InspectorTab tab;
        const char* raw;
        const char* label;
        const char* symbol;
        const char* feature;
        bool needsDevice;
    };
    const Row rows[] = {
        {InspectorTab::settings, "Settings", "Settings", "slider.horizontal.3", "inspector_settings", true},
        {InspectorTab::info, "Info", "Info", "info.circle", "inspector_info", true},
        {InspectorTab::apps, "Apps", "Apps", "square.grid.2x2", "inspector_apps", true},
        {InspectorTab::reports, "Reports", "Reports", "doc.text", "inspector_reports", true},
        {InspectorTab::build, "Build", "Build & Run", "hammer", "inspector_build", false},
        {InspectorTab::agent, "Agent", "Agent", "sparkles", "inspector_agent", false},
    };
    // Stops the test before the loop when the counts differ: a tab added without a row here fails
    // at this line, and the index below can't run past the end of either list.
    ASSERT_EQ(allCases<InspectorTab>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(allCases<InspectorTab>()[i], row.tab);
        EXPECT_EQ(rawValue(row.tab), row.raw);
        EXPECT_EQ(inspectorTabLabel(row.tab).toStdString(), row.label);
        EXPECT_EQ(inspectorTabSymbol(row.tab), row.symbol);
        EXPECT_EQ(rawValue(inspectorTabFeature(row.tab)), row.feature);
        EXPECT_EQ(inspectorTabEmptyMessage(row.tab).has_value(), row.needsDevice) << row.raw;
    }
    // The MCP and status popovers write values the inspector reads as their tabs.
    EXPECT_EQ(inspectorTabFromStored(std::string(MCPPopover::agentTab)), InspectorTab::agent);
    EXPECT_EQ(inspectorTabFromStored(std::string(MirrorStatusPopover::infoTab)), InspectorTab::info);
}

TEST(InspectorTest, OnFirstLaunchTheStripOffersItsTabsInOrderWithInfoChosen) {
    InspectorRig rig;
    DevicePanel inspector(rig.model, &rig.presented);
    inspector.resize(320, 600);
    inspector.show();
    runEvents();
    EXPECT_EQ(inspector.tab(), InspectorTab::info);
    EXPECT_EQ(inspector.tabStrip()->accessibleName(), QStringLiteral("Inspector Pane"));

    // In strip order, each an icon with its label as tooltip.
    std::vector<std::string> tips;
    // findChildren walks the children in their order, so comparing the collected tooltips with the
    // list below checks the order of the buttons as well as their number.
    for (auto* button : inspector.tabStrip()->findChildren<QToolButton*>()) {
        EXPECT_FALSE(button->icon().isNull()) << button->toolTip().toStdString();
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        tips.push_back(button->toolTip().toStdString());
    }
    EXPECT_EQ(tips, (std::vector<std::string>{"Settings", "Info", "Apps", "Reports", "Build & Run", "Agent"}));
    EXPECT_TRUE(inspector.stripButton(InspectorTab::info)->isChecked());
    EXPECT_NE(inspector.stripButton(InspectorTab::build), nullptr);
    EXPECT_TRUE(rig.features.empty()) << "the tab it starts with is not reported";
    EXPECT_FALSE(rig.defaults->contains(inspectorTabKey));
}

TEST(InspectorTest, TheTabsAreReadAsTabsAndPressedAsTabs) {
    InspectorRig rig;
    DevicePanel inspector(rig.model, &rig.presented);
    inspector.resize(320, 600);
    inspector.show();
    runEvents();
    // An assistive tool reads them as the tabs they are, in a list of tabs,
    // the chosen one selected, and presses one as a tab.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(inspector.tabStrip())->role(), QAccessible::PageTabList);
    for (auto* button : inspector.tabStrip()->findChildren<QToolButton*>()) {
        SCOPED_TRACE(button->toolTip().toStdString());
        // Qt owns and caches the interface, so the test must not delete it, and a later read
        // through the same pointer shows the button's current state.
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->text(QAccessible::Name), button->toolTip());
        EXPECT_EQ(tab->state().selected, button->isChecked());
    }
    QAccessibleInterface* apps = QAccessible::queryAccessibleInterface(inspector.stripButton(InspectorTab::apps));
    ASSERT_NE(apps->actionInterface(), nullptr);
    // Goes through the accessibility action rather than click(). The tab is checked with no events
    // run in between, so the press has to switch it before it returns.
    apps->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(inspector.tab(), InspectorTab::apps);
    EXPECT_TRUE(apps->state().selected);
}

TEST(InspectorTest, WithNoDeviceTheDeviceTabsShowTheirEmptyStateAndTheAgentTabItsPane) {
    InspectorRig rig;
    // Installed although no settings pane is expected: an unwanted request would leave an entry in
    // given, which the check after the loop looks for.
    InspectorSettingsFactory settings;
    DevicePanel inspector(rig.model, &rig.presented);
    inspector.show();
    struct Case {
        const char* stored;
        const char* symbol;
        const char* message;
    };
    const Case cases[] = {
        {"Settings", "slider.horizontal.3", "Connect an iPhone or iPad to change its settings."},
        {"Info", "info.circle", "Connect an iPhone or iPad to see its details."},
        {"Apps", "square.grid.2x2", "Connect an iPhone or iPad to see its apps."},
        {"Reports", "doc.text", "Connect an iPhone or iPad to see its crash reports and logs."},
    };
    for (const auto& c : cases) {
        rig.defaults->set(inspectorTabKey, c.stored);
        runEvents();
        // Fetched again on each pass because a tab change may replace the content widget. The cast
        // gives null for a widget of another type, so the assertion guards the reads that follow.
        auto* empty = qobject_cast<PanelEmptyState*>(inspector.content());
        ASSERT_NE(empty, nullptr) << c.stored;
        EXPECT_TRUE(inspector.showsEmptyState());
        EXPECT_EQ(empty->symbol(), c.symbol) << c.stored;
        EXPECT_EQ(empty->message().toStdString(), c.message);
        EXPECT_EQ(empty->accessibleName().toStdString(), c.message);
        EXPECT_FALSE(empty->symbolLabel()->pixmap().isNull()) << c.stored;
        EXPECT_TRUE(empty->isVisible());
    }
    EXPECT_TRUE(settings.given.empty()) << "no settings pane without a device";

    // Build & Run needs no device: its pane shows.
    rig.defaults->set(inspectorTabKey, "Build");
    runEvents();
    EXPECT_FALSE(inspector.showsEmptyState());
    EXPECT_NE(qobject_cast<BuildPane*>(inspector.content()), nullptr);

    rig.defaults->set(inspectorTabKey, "Agent");
    runEvents();
    EXPECT_FALSE(inspector.showsEmptyState());
    EXPECT_NE(qobject_cast<AgentPane*>(inspector.content()), nullptr);
    // Empty states from the earlier tabs may still be children of the panel. They may stay, but
    // none may be visible over the agent's pane.
    for (auto* left : inspector.findChildren<PanelEmptyState*>()) EXPECT_FALSE(left->isVisible());
}

// A pane needs either a listed device or a session for the selection. The test walks through
// listed without a session, session without a listing, and neither, and asserts the first two
// premises on the model before looking at the panel.
TEST(InspectorTest, ADeviceOnTheListOrASessionAloneBringsTheTabsPanes) {
    InspectorRig rig;
    InspectorSettingsFactory settings;
    rig.defaults->set(inspectorTabKey, "Settings");
    DevicePanel inspector(rig.model, &rig.presented);
    inspector.show();
    runEvents();
    ASSERT_TRUE(inspector.showsEmptyState());

    // Listed, not mirrored: the pane, made by the shell's factory with the model.
    const auto record = rig.selectPhone(false);
    ASSERT_TRUE(rig.model->sessions().empty());
    EXPECT_FALSE(inspector.showsEmptyState());
    ASSERT_NE(inspector.content(), nullptr);
    EXPECT_EQ(inspector.content()->objectName(), QStringLiteral("testSettingsPane"));
    ASSERT_EQ(settings.given.size(), 1u);
    EXPECT_EQ(settings.given.front(), rig.model);

    for (const char* tab : {"Info", "Apps", "Reports"}) {
        rig.defaults->set(inspectorTabKey, tab);
        runEvents();
        EXPECT_FALSE(inspector.showsEmptyState()) << tab;
        EXPECT_EQ(qobject_cast<PanelEmptyState*>(inspector.content()), nullptr) << tab;
        EXPECT_TRUE(inspector.content()->isVisible()) << tab;
    }

    // A selected session whose device has left the list still has its pane.
    ASSERT_TRUE(rig.model->session(record));
    rig.model->registry()->forget(record.udid.text());
    runEvents();
    ASSERT_FALSE(rig.model->registry()->device(record.udid.text()));
    ASSERT_TRUE(rig.model->selectedSession());
    EXPECT_FALSE(inspector.showsEmptyState());

    // With neither, the empty state comes back.
    rig.model->select(std::nullopt);
    runEvents();
    EXPECT_TRUE(inspector.showsEmptyState());
    // The loop above left "Reports" stored, so the empty state that returns carries the symbol of
    // that tab, not of Settings where the test began.
    EXPECT_EQ(qobject_cast<PanelEmptyState*>(inspector.content())->symbol(), "doc.text");
}

TEST(InspectorTest, APaneStaysWhileTheSelectionMovesBetweenDevices) {
    InspectorRig rig;
    InspectorSettingsFactory settings;
    rig.defaults->set(inspectorTabKey, "Settings");
    rig.selectPhone(false);
    DevicePanel inspector(rig.model, &rig.presented);
    inspector.show();
    runEvents();
    QWidget* pane = inspector.content();
    const auto other = testing::unlockedUSBPhone("00008140-OTHER", "Other iPhone");
    rig.model->registry()->store(other);
    rig.model->select(other.udid.text());
    runEvents();
    EXPECT_EQ(inspector.content(), pane) << "the pane follows the selection itself";
    // The equal pointer alone would not prove it, since a new widget could land at a freed
    // address. One factory call in total shows that the pane was kept.
    EXPECT_EQ(settings.given.size(), 1u);
}

TEST(InspectorTest, AWriteOfTheSettingAnywhereSwitchesTheTabAndReportsEachChangeOnce) {
    InspectorRig rig;
    // Stored before the panel exists, so Apps is the starting tab and is not reported. The reports
    // then grow from none to inspector_info, then inspector_agent, then inspector_info again.
    rig.defaults->set(inspectorTabKey, "Apps");
    DevicePanel inspector(rig.model, &rig.presented);
    inspector.show();
    runEvents();
    ASSERT_EQ(inspector.tab(), InspectorTab::apps);

    // The status popover's "Device Info": from Apps to Info, one report.
    rig.defaults->set(inspectorTabKey, MirrorStatusPopover::infoTab);
    runEvents();
    EXPECT_EQ(inspector.tab(), InspectorTab::info);
    EXPECT_TRUE(inspector.stripButton(InspectorTab::info)->isChecked());
    EXPECT_EQ(rig.features, std::vector<std::string>{"inspector_info"});

    // The same value again tells nobody.
    rig.defaults->set(inspectorTabKey, "Info");
    runEvents();
    EXPECT_EQ(rig.features.size(), 1u);

    // A write from another thread reaches the inspector on the main thread.
    tolvane::testing::EndingThread writer([&] { rig.defaults->set(inspectorTabKey, "Agent"); });
    // Joining makes sure the write is done, but the panel learns of it through the main thread's
    // event loop, so the next line keeps running events until the agent pane appears or the wait
    // ends.
    writer.join();
    EXPECT_TRUE(runEventsUntil([&] { return qobject_cast<AgentPane*>(inspector.content()) != nullptr; }));
    EXPECT_TRUE(inspector.stripButton(InspectorTab::agent)->isChecked());
    EXPECT_EQ(rig.features, (std::vector<std::string>{"inspector_info", "inspector_agent"}));

    // A value that is no tab reads as Info, and is reported as a change to it.
    rig.defaults->set(inspectorTabKey, "agent");
    runEvents();
    EXPECT_EQ(inspector.tab(), InspectorTab::info);
    EXPECT_EQ(rig.features.back(), "inspector_info");
}

TEST(InspectorTest, ChoosingATabInTheStripStoresItAndShowsAHiddenInspector) {
    InspectorRig rig;
    VisibilitySwitch hidden(false);
    DevicePanel inspector(rig.model, &hidden);
    inspector.show();
    runEvents();

    // One click has to do four things: turn the visibility switch on, store the raw value, show
    // the tab and report it once. No device is selected, so the tab shows its empty state.
    inspector.stripButton(InspectorTab::reports)->click();
    runEvents();
    EXPECT_TRUE(hidden.value());
    EXPECT_EQ(rig.defaults->string(inspectorTabKey), "Reports");
    EXPECT_EQ(inspector.tab(), InspectorTab::reports);
    EXPECT_EQ(qobject_cast<PanelEmptyState*>(inspector.content())->symbol(), "doc.text");
    EXPECT_EQ(rig.features, std::vector<std::string>{"inspector_reports"});

    // The tab already chosen: nothing is reported.
    inspector.stripButton(InspectorTab::reports)->click();
    runEvents();
    EXPECT_EQ(rig.features.size(), 1u);

    // The strip works where the store tells nobody of its writes too.
    rig.defaults->setOnChange({});
    // With the callback cleared and no events run after the click, the new pane has to come from
    // the strip's own handling of the click.
    inspector.stripButton(InspectorTab::agent)->click();
    EXPECT_NE(qobject_cast<AgentPane*>(inspector.content()), nullptr);
    EXPECT_EQ(rig.defaults->string(inspectorTabKey), "Agent");
}

}  // namespace
}  // namespace tolvane
