// The tray item's menu and symbol as functions of a real app model: the
// devices in use, real ones before simulators, with status lines that follow
// the mirror ("Not Mirrored", "Connecting…", "Live", "Mirroring Stopped");
// a device's submenu offering what its state allows; "No Devices
// Connected"; the MCP lines (server state, the last call only while the
// switch is on); the copy items putting the set-up text alone on the
// pasteboard; the symbol for agent actions, their 4-second end and a mirror
// in trouble.
#include <gtest/gtest.h>

#include <QtGui/QKeySequence>

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "WindowTestModel.h"
#include "agent/MenuBarIcon.h"
#include "agent/MenuBarMenu.h"
#include "appmodel/AgentSetupTexts.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ToolCallService.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "engine/EngineStatus.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPActivity.h"
#include "registry/DeviceRegistry.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Stands in for the system pasteboard and records strings in order. It starts with an old entry,
// so an item that writes without clearing leaves two strings and fails a comparison with the one
// expected.
class TrayPasteboard : public HostPasteboard {
  public:
    void clearContents() override { strings.clear(); }
    // Images are dropped: the menu tests compare strings only.
    void writeImage(std::shared_ptr<const RGBAImage>) override {}
    void writeString(const std::string& text) override { strings.push_back(text); }
    std::vector<std::string> strings{"what was there before"};
};

// A real device, made from an identifier and a name, unlike traySimulator(), which goes through
// SimulatorInfo. The list has to put this kind first.
DeviceRecord trayIPhone() {
    DeviceRecord record("00008140-TRAY", "Pat's iPhone");
    record.deviceClass = "iPhone";
    record.productType = "iPhone17,1";
    record.usbDeviceID = 7;
    return record;
}

// The state decides whether the menu lists it: the tests expect a booted simulator in the list and
// a shut-down one left out.
DeviceRecord traySimulator(const std::string& udid, const std::string& name, SimulatorState state) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(udid);
    info.name = name;
    info.state = state;
    info.osVersion = "27.0";
    info.productFamily = "iPhone";
    info.modelIdentifier = "iPhone17,1";
    return DeviceRecord(info);
}

// Gives each test a fresh model on in-memory defaults, with scripted engines in place of real
// mirrors. Features used, windows asked for and copied text end up in plain vectors, so a test
// builds a menu, triggers its items and reads what they did.
struct MenuBarFixture : ::testing::Test {
    void SetUp() override {
        // Comes first, because widgets such as QMenu need the Qt application to exist.
        qtApplication();
        model = windowTestModel(defaults);
        // Has to be set before a test starts mirroring: report() casts a session's engine to
        // ScriptedEngine on the strength of it.
        model->engineFactory = [this](const DeviceRecord& device) {
            auto engine = std::make_shared<ScriptedEngine>(device);
            engines.push_back(engine);
            return engine;
        };
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        actions.pasteboard = pasteboard;
        // No window is opened; the identifier and value are only written down for the test to
        // compare.
        actions.openWindow = [this](const QString& identifier, const QString& value) {
            opened.emplace_back(identifier, value);
        };
    }
    void TearDown() override {
        // Sessions are stopped while the model still holds them. The model is then released and
        // the event loop run while the fixture is alive, since the hooks set above capture it.
        for (const auto& [udid, session] : model->sessions()) session->stop();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    // The menu as its items' texts, one level deep ("-" for a separator,
    // "[x]" before a checked item, "(off)" after a disabled one).
    static std::vector<QString> texts(const QMenu& menu) {
        std::vector<QString> shown;
        for (QAction* action : menu.actions()) {
            // A separator with a text is a section heading, such as "Devices" or "MCP", and is
            // listed by that text. Only one without text becomes "-".
            if (action->isSeparator() && action->text().isEmpty()) {
                shown.push_back(QStringLiteral("-"));
                continue;
            }
            QString text = action->text();
            // The mark goes in front and "(off)" at the end, so a checked item that is also
            // disabled would read "[x] Name (off)".
            if (action->isCheckable() && action->isChecked()) text = QStringLiteral("[x] ") + text;
            if (!action->isEnabled()) text += QStringLiteral(" (off)");
            shown.push_back(text);
        }
        return shown;
    }
    // Matches the start only, since a device's item may carry more than its name. The first match
    // wins, and null means there is none.
    static QMenu* submenu(const QMenu& menu, const QString& startsWith) {
        for (QAction* action : menu.actions())
            if (action->menu() && action->text().startsWith(startsWith)) return action->menu();
        return nullptr;
    }
    // Wants the exact text, unlike submenu(), and gives null when no item has it.
    static QAction* item(const QMenu& menu, const QString& text) {
        for (QAction* action : menu.actions())
            if (action->text() == text) return action;
        return nullptr;
    }
    // Plays a status into a session as its engine would. False means there is no session for the
    // identifier, or its phase did not become the reported one while events ran.
    bool report(const std::string& udid, const EngineStatus& status) {
        const auto found = model->sessions().find(udid);
        if (found == model->sessions().end()) return false;
        // The static cast holds because the factory set in SetUp() makes nothing but
        // ScriptedEngine.
        auto engine = std::static_pointer_cast<ScriptedEngine>(found->second->engine);
        // The callback may be empty. Nothing is sent then, and the wait below decides the result.
        if (auto callback = engine->onStatusChange()) callback(status);
        // The session takes the status over through the event loop, so returning at once could let
        // a test read the old phase.
        return runEventsUntil([&] { return found->second->status().get().phase == status.phase; });
    }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Filled in SetUp() and not here, so that the Qt application exists before the model does.
    std::shared_ptr<AppModel> model;
    std::shared_ptr<TrayPasteboard> pasteboard = std::make_shared<TrayPasteboard>();
    // Shares ownership, so an engine lives on after its session has gone.
    std::vector<std::shared_ptr<ScriptedEngine>> engines;
    std::vector<std::string> features;
    std::vector<std::pair<QString, QString>> opened;
    MenuBarMenu::Actions actions;
};

TEST_F(MenuBarFixture, WithNoDeviceInUseTheMenuSaysSoAndKeepsItsOtherItems) {
    // A shut-down simulator is not in use.
    model->registry()->store(traySimulator("SIM-OFF", "Idle iPhone", SimulatorState::shutdown));
    QMenu menu;
    MenuBarMenu::build(&menu, model, actions);
    const std::vector<QString> expected{
        QStringLiteral("Devices"),
        QStringLiteral("No Devices Connected (off)"),
        QStringLiteral("MCP"),
        QStringLiteral("MCP Server"),
        QStringLiteral("Agents can't use your devices (off)"),
        QStringLiteral("Connect an Agent"),
        QStringLiteral("-"),
        QStringLiteral("Open Tolvane"),
        QStringLiteral("Settings…"),
        QStringLiteral("-"),
        QStringLiteral("Quit Tolvane"),
    };
    // The whole menu is compared in order. "MCP Server" has no "[x]" as the switch starts off, and
    // the status line under it is disabled because it is there to be read.
    EXPECT_EQ(texts(menu), expected);
    QMenu* connect = submenu(menu, QStringLiteral("Connect an Agent"));
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(texts(*connect), (std::vector<QString>{QStringLiteral("Copy Claude Code Command"),
                                                     QStringLiteral("Copy Codex Command"),
                                                     QStringLiteral("Copy JSON Configuration"),
                                                     QStringLiteral("-"), QStringLiteral("MCP Settings…")}));
}

TEST_F(MenuBarFixture, ListsRealDevicesBeforeSimulatorsAndFollowsTheirMirrors) {
    const auto phone = trayIPhone();
    const auto simulator = traySimulator("SIM-ON", "Booted iPhone", SimulatorState::booted);
    // The simulator is stored before the phone, so the phone coming first in the list is the
    // menu's own ordering and not the order of storing.
    model->registry()->store(simulator);
    model->registry()->store(phone);
    model->registry()->store(traySimulator("SIM-OFF", "Idle iPhone", SimulatorState::shutdown));

    const auto listed = MenuBarMenu::listedDevices(*model);
    // Three devices are stored and two expected, as the shut-down simulator is left out. The
    // assertion also guards the two index reads below.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].udid, phone.udid);
    EXPECT_EQ(listed[1].udid, simulator.udid);

    // The booted simulator nobody asked to mirror, then mirrored.
    const QString label = QString::fromStdString(simulator.localizedConnectionLabel());
    EXPECT_EQ(MenuBarMenu::statusLine(*model, simulator), QStringLiteral("Not Mirrored \u00B7 ") + label);
    model->startMirroring(simulator.udid.text());
    // startMirroring() only asks for a session; it has to turn up in the model before its status
    // can be read or reported.
    ASSERT_TRUE(runEventsUntil([&] { return model->sessions().count(simulator.udid.text()) > 0; }));
    // No engine status has been reported yet, so the session still counts as connecting.
    EXPECT_EQ(MenuBarMenu::statusLine(*model, simulator), QStringLiteral("Connecting… \u00B7 ") + label);
    ASSERT_TRUE(report(simulator.udid.text(),
                       EngineStatus(EngineStatus::Phase::streaming, {}, true, {}, {}, std::nullopt)));
    EXPECT_EQ(MenuBarMenu::statusLine(*model, simulator), QStringLiteral("Live \u00B7 ") + label);

    QMenu menu;
    MenuBarMenu::build(&menu, model, actions);
    QMenu* device = submenu(menu, QStringLiteral("Booted iPhone"));
    ASSERT_NE(device, nullptr);
    // This is the submenu of a live mirror, with screenshot, recording, "Reconnect" and "Stop
    // Mirroring". After the stop below, those give way to "Start Mirroring", while "Shut Down"
    // stays as the simulator is still booted.
    EXPECT_EQ(texts(*device),
              (std::vector<QString>{QStringLiteral("Show"), QStringLiteral("Open in New Window"),
                                    QStringLiteral("-"), QStringLiteral("Save Screenshot"),
                                    QStringLiteral("Start Recording"), QStringLiteral("-"),
                                    QStringLiteral("Reconnect"), QStringLiteral("Stop Mirroring"),
                                    QStringLiteral("-"), QStringLiteral("Shut Down")}));
    item(*device, QStringLiteral("Stop Mirroring"))->trigger();
    EXPECT_EQ(features.back(), "stop_mirroring");
    EXPECT_TRUE(runEventsUntil([&] { return model->sessions().count(simulator.udid.text()) == 0; }));
    // There is no session now, just as before mirroring began, yet the line differs from "Not
    // Mirrored": a mirror that was stopped is told apart from one never asked for.
    EXPECT_EQ(MenuBarMenu::statusLine(*model, simulator),
              QStringLiteral("Mirroring Stopped \u00B7 ") + label);

    // Building into the same menu replaces its items. The submenu is looked up again afterwards,
    // since the earlier pointer belongs to the old items.
    MenuBarMenu::build(&menu, model, actions);
    device = submenu(menu, QStringLiteral("Booted iPhone"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(texts(*device),
              (std::vector<QString>{QStringLiteral("Show"), QStringLiteral("Open in New Window"),
                                    QStringLiteral("-"), QStringLiteral("Start Mirroring"),
                                    QStringLiteral("-"), QStringLiteral("Shut Down")}));
    // Show selects the device and opens the main window.
    item(*device, QStringLiteral("Show"))->trigger();
    // Selecting the device goes through the model, while the window request names only "main", so
    // the two are checked apart.
    EXPECT_EQ(model->selectedUDID().get(), std::optional<std::string>(simulator.udid.text()));
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().first, QStringLiteral("main"));
}

// A device's name is shown as it is: an "&" in it is an "&", not the key
// that picks the item, and a long one is cut.
TEST_F(MenuBarFixture, ADevicesNameIsShownAsItIsAndPicksNoKey) {
    const std::string longName(10000, 'W');
    model->registry()->store(traySimulator("SIM-AND", "Tom & Jerry", SimulatorState::booted));
    model->registry()->store(traySimulator("SIM-LONG", longName, SimulatorState::booted));
    model->registry()->store(traySimulator("SIM-RND", "R&D & <b>QA</b>", SimulatorState::booted));
    QMenu menu;
    MenuBarMenu::build(&menu, model, actions);
    // Undoes the doubling that makes Qt draw a literal "&": "Tom && Jerry" in the item reads "Tom
    // & Jerry" here, and can be compared with the device's name.
    const auto shown = [](const QString& title) {
        return QString(title).replace(QStringLiteral("&&"), QStringLiteral("&"));
    };
    // As each device's item starts.
    for (const auto& name : {QStringLiteral("Tom & Jerry"), QString(60, QLatin1Char('W')) + QChar(0x2026),
                             QStringLiteral("R&D & <b>QA</b>")}) {
        SCOPED_TRACE(name.left(20).toStdString());
        QAction* found = nullptr;
        for (QAction* action : menu.actions())
            if (action->menu() && shown(action->text()).startsWith(name)) found = action;
        // The count of items is printed on failure rather than the texts, one of which may be very
        // long.
        ASSERT_NE(found, nullptr) << texts(menu).size();
        // A single "&" in "R&D" would make D the item's key. Doubled, it yields no mnemonic, so
        // the sequence is empty.
        EXPECT_TRUE(QKeySequence::mnemonic(found->text()).isEmpty()) << found->text().toStdString();
        // The cut keeps 60 letters and adds an ellipsis. A run of 61 anywhere in the item would
        // mean that more of the name got through.
        EXPECT_FALSE(shown(found->text()).contains(QString(61, QLatin1Char('W'))));
    }
}

TEST_F(MenuBarFixture, TheMCPLinesFollowTheSwitchAndTheLastCall) {
    EXPECT_EQ(MenuBarMenu::serverStatus(*model), QStringLiteral("Agents can't use your devices"));
    // The final true marks the call as failed, which is what turns the line into "tap failed at".
    MCPActivity failed(Uuid::random(), std::chrono::system_clock::now(), "tap", "", 120, true);
    model->toolCalls().record(failed);
    // lastCall() answers from the log even while the switch is off. Hiding the line is up to
    // build(), which is checked separately below.
    const auto last = MenuBarMenu::lastCall(*model);
    ASSERT_TRUE(last.has_value());
    // Only the start is compared, as the time after it depends on when the test runs.
    EXPECT_TRUE(last->startsWith(QStringLiteral("Last call: tap failed at "))) << last->toStdString();

    QMenu menu;
    MenuBarMenu::build(&menu, model, actions);
    // Off: the last call stays hidden though the log has rows.
    for (const auto& text : texts(menu))
        EXPECT_FALSE(text.startsWith(QStringLiteral("Last call"))) << text.toStdString();

    item(menu, QStringLiteral("MCP Server"))->trigger();
    EXPECT_TRUE(model->mcpEnabled().get());
    // The server may already be up by now, so "Starting…" is expected only while there is none.
    if (!model->mcp().mcpServer()) {
        EXPECT_EQ(MenuBarMenu::serverStatus(*model), QStringLiteral("Starting…"));
    }
    MenuBarMenu::build(&menu, model, actions);
    const auto shown = texts(menu);
    EXPECT_NE(std::find(shown.begin(), shown.end(), QStringLiteral("[x] MCP Server")), shown.end());
    // The last call appears as a disabled item, with the same text lastCall() gave before the
    // switch was turned on.
    EXPECT_NE(std::find(shown.begin(), shown.end(), *last + QStringLiteral(" (off)")), shown.end());
    // Switches the server off again before TearDown() takes the model apart.
    model->setMcpEnabled(false);
}

TEST_F(MenuBarFixture, TheCopyItemsPutTheSetUpTextAloneOnThePasteboard) {
    struct Case {
        QString item;
        std::string text;
    };
    const std::vector<Case> cases{
        {QStringLiteral("Copy Claude Code Command"), AgentSetupTexts::claudeCodeCommand()},
        {QStringLiteral("Copy Codex Command"), AgentSetupTexts::codexCommand()},
        {QStringLiteral("Copy JSON Configuration"), AgentSetupTexts::mcpJSONConfiguration()},
    };
    QMenu menu;
    MenuBarMenu::build(&menu, model, actions);
    QMenu* connect = submenu(menu, QStringLiteral("Connect an Agent"));
    ASSERT_NE(connect, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.toStdString());
        // Each case starts from a pasteboard with something on it, so ending with one string
        // proves that the item cleared it first. The features are emptied too, so each copy has to
        // count exactly once.
        pasteboard->strings = {"what was there before"};
        features.clear();
        item(*connect, c.item)->trigger();
        EXPECT_EQ(pasteboard->strings, std::vector<std::string>{c.text});
        EXPECT_EQ(features, std::vector<std::string>{"copy_agent_setup"});
    }
    // The link does the same as the one in the popover: it stores the pane, then asks for the
    // settings window.
    item(*connect, QStringLiteral("MCP Settings…"))->trigger();
    EXPECT_EQ(defaults->string("settingsPane"), std::optional<std::string>("mcp"));
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().first, QStringLiteral("settings"));
}

TEST_F(MenuBarFixture, TheSymbolShowsAgentActionsForFourSecondsAndMirrorsInTrouble) {
    const auto phone = traySimulator("SIM-ICON", "Busy iPhone", SimulatorState::booted);
    model->registry()->store(phone);
    // One fixed moment is the base for all the checks. Later times are passed in as offsets from
    // it, so the test never has to sleep through the four seconds.
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(MenuBarIcon::symbolName(model->media(), model->sessions(), now), "iphone.gen3");
    // With no session there is no agent action that could end, so no later change of the symbol is
    // due.
    EXPECT_EQ(MenuBarIcon::nextChange(model->sessions()), std::nullopt);

    model->startMirroring(phone.udid.text());
    ASSERT_TRUE(runEventsUntil([&] { return model->sessions().count(phone.udid.text()) > 0; }));
    auto session = model->sessions().at(phone.udid.text());
    session->setLastAgentAction(now);
    EXPECT_EQ(MenuBarIcon::symbolName(model->media(), model->sessions(), now + std::chrono::seconds(1)),
              "sparkles");
    // The end of the action is when the symbol has to be worked out again: an action at second 0
    // gives second 4.
    EXPECT_EQ(MenuBarIcon::nextChange(model->sessions()), std::optional(now + std::chrono::seconds(4)));
    // The end is exclusive: at exactly four seconds the plain symbol is back, which matches the
    // moment nextChange() names.
    EXPECT_EQ(MenuBarIcon::symbolName(model->media(), model->sessions(), now + std::chrono::seconds(4)),
              "iphone.gen3");

    ASSERT_TRUE(report(phone.udid.text(),
                       EngineStatus(EngineStatus::Phase::failed, "It broke", false, {}, {}, std::nullopt)));
    // Five seconds in, the action is over, so the failed mirror is what shows. The check after it
    // asks about second 2 with the same failed session and gets the agent's symbol, which settles
    // the order of the two.
    EXPECT_EQ(MenuBarIcon::symbolName(model->media(), model->sessions(), now + std::chrono::seconds(5)),
              "iphone.gen3.badge.exclamationmark");
    // An agent acting still shows over the trouble.
    EXPECT_EQ(MenuBarIcon::symbolName(model->media(), model->sessions(), now + std::chrono::seconds(2)),
              "sparkles");
}

}  // namespace
