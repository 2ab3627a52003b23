// The Info tab over a real app model: each kind of device as the framework
// reads it (simulators of the stand-in xcrun, an Android phone record, a
// real iPhone record), the session rows of a mirrored device whose engine
// reports as a device's would, the Wi-Fi connections row where the
// readiness probe gives one, the action buttons by kind, and the unpair
// question that comes before any unpairing.
#include <gtest/gtest.h>

#include <QtCore/QLocale>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ClippedInScroll.h"
#include "FakeAgentHost.h"
#include "MirrorPictures.h"
#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "StandInSimulators.h"
#include "StandardDefaults.h"
#include "WindowTestModel.h"
#include "XvfbDisplay.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/DeviceUnpairingService.h"
#include "approvals/HandoffCenter.h"
#include "detail/DeviceActions.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "engine/EngineStatus.h"
#include "foundation/UserDefaults.h"
#include "devicepanel/AndroidPhoneDetails.h"
#include "devicepanel/InfoTab.h"
#include "devicepanel/InfoTabRow.h"
#include "devicepanel/PanelTabs.h"
#include "devicepanel/WiFiConnectionsRow.h"
#include "support/ImageSurface.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {
namespace {

using testing::qtApplication;
using testing::RecordingMirrorEngine;
using testing::runEvents;
using testing::runEventsUntil;
using testing::StandInSimulators;
using testing::unlockedUSBPhone;
using Phase = EngineStatus::Phase;
using InfoTabRows = std::vector<std::pair<std::string, std::string>>;

// The recording engine, of the kind the test names.
class InfoTabEngine : public RecordingMirrorEngine {
  public:
    // The kind is fixed when the engine is made, so a test picks it before its session exists;
    // changing the rig's setting later leaves engines already made as they were.
    InfoTabEngine(std::shared_ptr<MirrorSurface> surface, DeviceRecord record, EngineKind kind)
        : RecordingMirrorEngine(std::move(surface), std::move(record)), kind_(kind) {}
    // The pane's Engine row follows this answer and not the record, which lets an iPhone's record
    // show "Android (adb)" in a test.
    EngineKind kind() const override { return kind_; }

  private:
    EngineKind kind_;
};

// Holds a model on in-memory defaults, the engines its sessions ask for, and the one pane under
// test. A test calls show() before rows() or value(), since both read through the pane, and
// mirror() before report(), since report() needs an engine to speak for. The engine factory
// captures the rig's address, so a rig stays where it was built.
struct InfoTabRig {
    InfoTabRig() {
        // Widgets can't be made without a QApplication, so this comes before anything else in the
        // rig's body.
        qtApplication();
        model = testing::windowTestModel(defaults);
        // Runs when a session needs its engine, and reads engineKind at that moment. Each engine
        // is also kept in the list, which is how report() later reaches the callback the session
        // has put on it.
        model->engineFactory = [this](const DeviceRecord& device) {
            auto engine = std::make_shared<InfoTabEngine>(surface, device, engineKind);
            engines.push_back(engine);
            return engine;
        };
    }
    // The pane goes first because it was built on the model, then the sessions stop while the
    // model still lists them, then the rig's hold on the model ends. Events run after that, so
    // work already queued is delivered while the surface, the engines and the defaults still
    // exist.
    ~InfoTabRig() {
        pane.reset();
        for (auto& [key, open] : model->sessions()) open->stop();
        model.reset();
        runEvents();
        // The environment and the handoff center are set through static calls, so what one test
        // installs would still be there for the next. The reset also drops callbacks that captured
        // a test's locals.
        DeviceInfoPane::setEnvironment({});
        HandoffCenter::install(nullptr);
    }

    // Makes the pane on the first call and returns the same one afterwards. It doesn't show the
    // widget on screen, which is why the tests ask isHidden() or isVisibleTo(&pane): plain
    // isVisible() is false for a child of a window not shown.
    DeviceInfoPane& show() {
        if (!pane) pane = std::make_unique<DeviceInfoPane>(model);
        runEvents();
        return *pane;
    }
    // The record is stored before its UDID is selected, because a selection the registry doesn't
    // list counts as no device. Storing and selecting again with a changed record works the same
    // way.
    void select(const DeviceRecord& record) {
        model->registry()->store(record);
        model->select(record.udid.text());
        runEvents();
    }
    // Selects the device, then asks the model for its session, which is what brings the factory's
    // engine into being. The result can be tested for null, and callers do so before they report
    // on it.
    std::shared_ptr<DeviceSession> mirror(const DeviceRecord& record) {
        select(record);
        auto session = model->session(record);
        runEvents();
        return session;
    }
    // Plays the engine's part: hands the status to the callback of the engine made last, then runs
    // events until the session holds an equal one. It needs at least one engine, and the last one
    // made has to belong to the session passed in. False means the status never arrived in the
    // time allowed.
    bool report(const std::shared_ptr<DeviceSession>& session, const EngineStatus& status) {
        if (auto callback = engines.back()->onStatusChange()) callback(status);
        return runEventsUntil([&] { return session->status().get() == status; });
    }
    // Keeps the order in which the pane lists its rows, so comparing the whole result checks
    // order, labels, values and the absence of extra rows at once.
    InfoTabRows rows(QGroupBox* section) const {
        InfoTabRows shown;
        for (const auto& [label, value] : pane->shownRows(section))
            shown.emplace_back(label.toStdString(), value.toStdString());
        return shown;
    }
    // A missing row gives "(no row)", which can't be mistaken for a row that is there with a dash
    // or an empty value.
    std::string value(QGroupBox* section, const char* label) const {
        const auto found = pane->shownValue(section, QString::fromUtf8(label));
        return found ? found->toStdString() : "(no row)";
    }

    // Declared ahead of standardDefaults, which is built from it: members are initialised in the
    // order they are declared.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    // One surface serves each engine of the rig, so a test that displays a picture here gives it
    // to whichever session is mirrored.
    std::shared_ptr<tolvane::testing::ImageSurface> surface = std::make_shared<tolvane::testing::ImageSurface>();
    std::shared_ptr<AppModel> model;
    // Read by the factory when an engine is made, so set it before mirror().
    EngineKind engineKind = EngineKind::native;
    // In the order they were made; report() speaks for the last.
    std::vector<std::shared_ptr<InfoTabEngine>> engines;
    std::unique_ptr<DeviceInfoPane> pane;
};

// The slow Wi-Fi flag isn't among the arguments; a test that needs it sets it on the result.
EngineStatus infoTabStatus(Phase phase, std::string message, bool input, std::string path,
                           std::string quality) {
    return EngineStatus(phase, std::move(message), input, std::move(path), std::move(quality));
}

// Drops the values, for tests that care which rows appear and in what order but not what each one
// says.
std::vector<std::string> infoTabLabels(const InfoTabRows& rows) {
    std::vector<std::string> labels;
    for (const auto& row : rows) labels.push_back(row.first);
    return labels;
}

TEST(InfoTabTest, WithoutASelectionItSaysSoAndTheTabHostMakesThePane) {
    InfoTabRig rig;
    auto& pane = rig.show();
    // Covers both ways of having no device: nothing selected at all, and a selection that leads to
    // no record.
    EXPECT_FALSE(pane.device());
    EXPECT_TRUE(pane.noDeviceLabel()->isVisibleTo(&pane));
    EXPECT_EQ(pane.noDeviceLabel()->text(), "No device selected");
    EXPECT_FALSE(pane.deviceSection()->isVisibleTo(&pane));

    // A selected UDID the registry doesn't list is no device either.
    rig.model->select(std::string("GONE-UDID"));
    runEvents();
    EXPECT_TRUE(pane.noDeviceLabel()->isVisibleTo(&pane));

    // Made with no parent, so the unique_ptr is the sole owner and deletes it. The cast gives null
    // for another widget class, so it proves which pane the tab host gets.
    std::unique_ptr<QWidget> made(makeInfoTab(rig.model, nullptr));
    EXPECT_TRUE(qobject_cast<DeviceInfoPane*>(made.get()));
}

TEST(InfoTabTest, ARealIPhoneShowsItsFactsAndWhyItIsNotMirrored) {
    InfoTabRig rig;
    const DeviceRecord phone = unlockedUSBPhone("00008140-INFO", "Desk iPhone");
    // The expected Model text below dereferences the marketing name, so a phone without one has to
    // end the test here.
    ASSERT_TRUE(phone.marketingName());
    auto& pane = rig.show();
    rig.select(phone);
    ASSERT_TRUE(pane.device());
    // The list is compared whole, so it also shows that a probe with no word on Wi-Fi connections
    // adds no row for them.
    EXPECT_EQ(rig.rows(pane.deviceSection()),
              (InfoTabRows{{"Name", "Desk iPhone"},
                           {"Model", *phone.marketingName() + " (iPhone17,1)"},
                           {"iOS", "27.0"},
                           {"Connection", phone.localizedConnectionLabel()},
                           {"UDID", "00008140-INFO"}}));
    EXPECT_EQ(rig.rows(pane.sessionSection()), (InfoTabRows{{"Status", "Not mirrored"}}));
    EXPECT_TRUE(pane.slowWiFiSection()->isHidden());

    // Locked: its issue; stopped by the user: that.
    DeviceRecord locked = phone;
    locked.probe->locked = true;
    rig.model->registry()->store(locked);
    // The expected text is taken from the model's own issue for the locked record, so the test
    // follows the wording instead of repeating it.
    const auto issue = rig.model->issue(locked);
    ASSERT_TRUE(issue);
    // The stored change reaches the labels through the event loop, so the test waits for the text.
    // On a timeout the message prints what the row said instead.
    EXPECT_TRUE(runEventsUntil([&] {
        return rig.value(pane.sessionSection(), "Status") == issue->label(locked).localized;
    })) << rig.value(pane.sessionSection(), "Status");
    // The stored record is still locked at this point, so this also fixes the order of precedence:
    // the user's stop is shown ahead of the device's issue.
    rig.model->stopMirroring(phone.udid.text());
    EXPECT_TRUE(runEventsUntil([&] {
        return rig.value(pane.sessionSection(), "Status") == "Mirroring stopped";
    })) << rig.value(pane.sessionSection(), "Status");

    // Its actions: reconnect with the mirror's menu, and unpair.
    ASSERT_TRUE(pane.actions());
    EXPECT_EQ(pane.actions()->shownKind(), DeviceActions::Kind::full);
    ASSERT_TRUE(pane.actions()->trailingButton());
    EXPECT_EQ(pane.actions()->trailingButton()->text(), "Unpair");
}

TEST(InfoTabTest, ModelAndSystemRowsFallBackToADash) {
    // Only a UDID and a name, so there is no product type and no system version to show. Once a
    // product type without a marketing name is set, the type itself stands in for the model.
    DeviceRecord bare("BARE-1", "Bare");
    EXPECT_EQ(DeviceInfoPane::modelText(bare), "—");
    EXPECT_EQ(DeviceInfoPane::systemText(bare), "—");
    bare.productType = "Gadget1,1";
    EXPECT_EQ(DeviceInfoPane::modelText(bare), "Gadget1,1");
    struct Case {
        Size size;
        const char* text;
    };
    // The fraction is cut off, not rounded: 1179.6 gives 1179, where rounding would give 1180.
    // Zero in both directions means no picture yet and gives the dash, while zero in just one is
    // still printed, as in 0×640.
    for (const auto& c :
         std::vector<Case>{{{0, 0}, "—"}, {{1179.6, 2556}, "1179×2556"}, {{0, 640}, "0×640"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DeviceInfoPane::resolutionText(c.size).toStdString(), c.text);
    }
    EXPECT_EQ(DeviceInfoPane::engineText(EngineKind::native), "Native (iOS 27)");
    EXPECT_EQ(DeviceInfoPane::engineText(EngineKind::simulator), "iOS Simulator");
    EXPECT_EQ(DeviceInfoPane::engineText(EngineKind::android), "Android (adb)");
}

TEST(InfoTabTest, AMirroredDeviceShowsItsSessionAsTheEngineReportsIt) {
    InfoTabRig rig;
    const DeviceRecord phone = unlockedUSBPhone("00008140-LIVE", "Live iPhone");
    auto& pane = rig.show();
    auto session = rig.mirror(phone);
    ASSERT_TRUE(session);
    // Before the first picture: no size, no path or quality yet.
    ASSERT_TRUE(rig.report(session, infoTabStatus(Phase::connecting, "Connecting", false, "", "")));
    EXPECT_EQ(rig.rows(pane.sessionSection()), (InfoTabRows{{"Engine", "Native (iOS 27)"},
                                                            {"Mirror", "—"},
                                                            {"Quality", "—"},
                                                            {"Resolution", "—"},
                                                            {"Frame rate", "0 fps"},
                                                            {"Input", "Unavailable"},
                                                            {"Status", "Connecting"}}));
    EXPECT_TRUE(pane.slowWiFiSection()->isHidden());

    // Streaming, a picture in, over a Wi-Fi link too slow for high quality.
    EngineStatus streaming =
        infoTabStatus(Phase::streaming, "Streaming", true, "Wi-Fi (CoreDevice)", "Standard");
    // This flag alone decides the notice here: the quality stays "Standard" through both reports,
    // yet the notice comes and goes with the flag.
    streaming.slowWiFi = true;
    ASSERT_TRUE(rig.report(session, streaming));
    auto picture = std::make_shared<RGBAImage>();
    picture->width = 1179;
    picture->height = 2556;
    // Four bytes for each pixel, so 1179 × 2556 × 4 = 12,054,096 bytes; width, height and buffer
    // size have to agree. The values are an even grey, as the test reads only the size.
    picture->pixels.assign(std::size_t(1179) * 2556 * 4, 0x80);
    // The resolution comes from the picture on the surface and not from the engine's status, so it
    // needs a wait of its own after the report.
    rig.surface->display(picture);
    ASSERT_TRUE(
        runEventsUntil([&] { return rig.value(pane.sessionSection(), "Resolution") == "1179×2556"; }));
    EXPECT_EQ(rig.value(pane.sessionSection(), "Mirror"), "Wi-Fi (CoreDevice)");
    EXPECT_EQ(rig.value(pane.sessionSection(), "Quality"), "Standard");
    EXPECT_EQ(rig.value(pane.sessionSection(), "Input"), "Ready");
    EXPECT_EQ(rig.value(pane.sessionSection(), "Status"), "Streaming");
    EXPECT_FALSE(pane.slowWiFiSection()->isHidden());
    // Takes a fresh sample of the frame rate. The expected text is read from the session at each
    // try, so the test doesn't depend on how many frames were counted.
    session->sampleStats();
    EXPECT_TRUE(runEventsUntil([&] {
        return rig.value(pane.sessionSection(), "Frame rate") ==
               std::to_string(session->fps().get()) + " fps";
    }));

    // The link recovers: the notice goes.
    streaming.slowWiFi = false;
    ASSERT_TRUE(rig.report(session, streaming));
    EXPECT_TRUE(pane.slowWiFiSection()->isHidden());
}

TEST(InfoTabTest, TheEngineRowNamesEachKindOfEngine) {
    struct Case {
        EngineKind kind;
        const char* text;
    };
    for (const auto& c : std::vector<Case>{{EngineKind::native, "Native (iOS 27)"},
                                           {EngineKind::simulator, "iOS Simulator"},
                                           {EngineKind::android, "Android (adb)"}}) {
        SCOPED_TRACE(c.text);
        // A new rig for each kind, since a session keeps the engine it was made with. The old rig
        // is torn down at the end of each pass, before the next one installs anything.
        InfoTabRig rig;
        rig.engineKind = c.kind;
        auto& pane = rig.show();
        // The record is an iPhone's in all three cases, so only the engine's kind can account for
        // the different texts.
        ASSERT_TRUE(rig.mirror(unlockedUSBPhone("00008140-KIND", "Kind iPhone")));
        EXPECT_EQ(rig.value(pane.sessionSection(), "Engine"), c.text);
    }
}

TEST(InfoTabTest, TheButtonsActOnTheDeviceSelectedNow) {
    InfoTabRig rig;
    const DeviceRecord first = unlockedUSBPhone("00008140-FIRST", "First iPhone");
    const DeviceRecord second = unlockedUSBPhone("00008140-SECOND", "Second iPhone", 8);
    auto& pane = rig.show();
    // Selecting one phone and then another, with the pane already made, would expose buttons still
    // tied to the first: the click would leave the second phone's stop in place.
    rig.select(first);
    rig.select(second);
    rig.model->stopMirroring(second.udid.text());
    runEvents();
    // Checked before the click, so that the stop's absence afterwards is the button's doing.
    ASSERT_TRUE(rig.model->stoppedUDIDs().get().contains(second.udid.text()));
    ASSERT_TRUE(pane.actions() && pane.actions()->mirrorButton());
    // Reconnect ends the user's stop of the device it is for.
    pane.actions()->mirrorButton()->click();
    runEvents();
    EXPECT_FALSE(rig.model->stoppedUDIDs().get().contains(second.udid.text()));
}

TEST(InfoTabTest, AnAndroidPhoneShowsItsDetailsAndSerialInPlaceOfTheConnectionRows) {
    InfoTabRig rig;
    // One link of each sort: true marks the USB one and false the Wi-Fi one. Together they read
    // "USB and Wi-Fi", and the network link also brings the separate Wi-Fi row.
    AndroidPhone phone("R5CT10ABCDE", {{true, "R5CT10ABCDE", AndroidPhone::State::online},
                                       {false, "192.168.1.30:5555", AndroidPhone::State::online}});
    phone.model = "SM-S921B";
    phone.manufacturer = "samsung";
    phone.androidVersion = "14";
    phone.apiLevel = 34;
    phone.deviceName = "Robin's Galaxy";
    DeviceRecord record(phone);
    auto& pane = rig.show();
    rig.select(record);
    // An Android phone has Manufacturer and Serial Number rows, and there is no UDID row among
    // them.
    const auto rows = rig.rows(pane.deviceSection());
    EXPECT_EQ(infoTabLabels(rows), (std::vector<std::string>{"Name", "Model", "Android", "Manufacturer",
                                                             "Connection", "Wi-Fi", "Serial Number"}));
    EXPECT_EQ(rig.value(pane.deviceSection(), "Android"), "14 (API 34)");
    EXPECT_EQ(rig.value(pane.deviceSection(), "Connection"), "USB and Wi-Fi");
    EXPECT_EQ(rig.value(pane.deviceSection(), "Serial Number"), "R5CT10ABCDE");
    // Passes whether the row was never made or was made and hidden. The row's parent is what gets
    // hidden, so that is the widget to ask.
    EXPECT_FALSE(pane.wifiConnectionsRow() && !pane.wifiConnectionsRow()->parentWidget()->isHidden());

    // The phone's link changes: the details follow the record.
    phone.links.pop_back();
    rig.model->registry()->store(DeviceRecord(phone));
    EXPECT_TRUE(runEventsUntil([&] { return rig.value(pane.deviceSection(), "Connection") == "USB"; }));
    // Needs no wait of its own: the Connection row has just been seen to change, and both rows
    // come from the same record.
    EXPECT_EQ(rig.value(pane.deviceSection(), "Wi-Fi"), "(no row)");

    // Without a known API level the version stands alone.
    phone.apiLevel.reset();
    rig.model->registry()->store(DeviceRecord(phone));
    EXPECT_TRUE(runEventsUntil([&] { return rig.value(pane.deviceSection(), "Android") == "14"; }));

    // Its actions end with the Wi-Fi button, never Unpair.
    ASSERT_TRUE(pane.actions());
    // The cast gives null for a plain button, so this checks the button's class and not its text.
    EXPECT_TRUE(qobject_cast<AndroidWiFiButton*>(pane.actions()->trailingButton()));
}

TEST(InfoTabTest, TheWiFiConnectionsRowShowsWhereTheProbeAnswersForTheChosenTransport) {
    InfoTabRig rig;
    DeviceRecord phone = unlockedUSBPhone("00008140-WIFI", "Cabled iPhone");
    auto& pane = rig.show();
    rig.select(phone);
    // The probe hasn't said: no row.
    EXPECT_TRUE(!pane.wifiConnectionsRow() || pane.wifiConnectionsRow()->parentWidget()->isHidden());

    // An answer of false is still an answer: it brings the row up, where a probe that hasn't
    // answered leaves it out. The error goes with it and becomes part of the state the row is
    // compared with.
    phone.probe->wifiConnections = false;
    phone.wifiConnectionsError = "The device refused.";
    rig.model->registry()->store(phone);
    runEvents();
    // The state depends on the transport, so the test asks the record with the model's current one
    // and compares the row with that answer.
    const auto state = phone.wifiConnections(rig.model->nativeTransport().get());
    ASSERT_TRUE(state);
    ASSERT_TRUE(pane.wifiConnectionsRow());
    EXPECT_FALSE(pane.wifiConnectionsRow()->parentWidget()->isHidden());
    EXPECT_EQ(pane.wifiConnectionsRow()->state(), *state);
    EXPECT_EQ(rig.value(pane.deviceSection(), "Wi-Fi Connections"),
              WiFiConnectionsRow::valueText(*state).toStdString());

    // The probe finds it on: the row says so.
    phone.probe->wifiConnections = true;
    rig.model->registry()->store(phone);
    EXPECT_TRUE(runEventsUntil([&] { return rig.value(pane.deviceSection(), "Wi-Fi Connections") == "On"; }));
    // The rows keep their order around it.
    EXPECT_EQ(infoTabLabels(rig.rows(pane.deviceSection())),
              (std::vector<std::string>{"Name", "Model", "iOS", "Connection", "Wi-Fi Connections", "UDID"}));
}

TEST(InfoTabTest, AnEmulatorWithoutASessionShowsItsStateBeforeTheUsersStop) {
    InfoTabRig rig;
    // Tolvane has the mirroring server's file to drive it with.
    TempDir local;
    // Writes to the rig's own defaults, where the removal of the server path further down takes it
    // away again.
    testing::useServerPlaceholder(local, *rig.defaults);
    using State = AndroidEmulator::State;
    struct Case {
        State state;
        bool stopped;
        const char* status;
    };
    // Taken in order, the cases show the precedence. A shut-down emulator says so even when the
    // user stopped it; a booting one says "Starting"; once booted, the user's stop decides between
    // the last two texts.
    const std::vector<Case> cases{
        {State::shutdown, true, "Shut Down"},
        {State::booting, false, "Starting"},
        {State::booted, true, "Mirroring stopped"},
        {State::booted, false, "Not mirrored"},
    };
    auto& pane = rig.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const DeviceRecord emulator(testing::testEmulator("Pixel_9_API_36", "Pixel 9", c.state));
        // The four cases share one emulator, so a stop from one case would carry into the next.
        // The start in the other branch ends it, as the last case needs after the third.
        if (c.stopped)
            rig.model->stopMirroring(emulator.udid.text());
        else
            rig.model->startMirroring(emulator.udid.text());
        rig.select(emulator);
        // With no session there is no engine to report, so the status text has to come from the
        // emulator's record and the user's stop.
        ASSERT_TRUE(rig.model->sessions().empty());
        EXPECT_EQ(rig.value(pane.sessionSection(), "Status"), c.status);
        EXPECT_EQ(rig.value(pane.deviceSection(), "UDID"), "Pixel_9_API_36");
    }
    // Without that file a running emulator can't be driven, and says so.
    rig.defaults->remove(ScrcpyConnection::serverPathKey);
    const DeviceRecord other(testing::testEmulator("Pixel_9_API_37", "Pixel 9 Pro", State::booted));
    // Makes sure no stop by the user stands in the way, so that the missing server file is what
    // the status tells of.
    rig.model->startMirroring(other.udid.text());
    rig.select(other);
    EXPECT_EQ(rig.value(pane.sessionSection(), "Status"), "Can't Connect");
}

TEST(InfoTabTest, AWatchNamesTheIPhonesItIsPairedWith) {
    // Joined as the user's locale joins a list; here British English.
    const QLocale before;
    // The expected texts depend on this: British English joins three names as "A, B and C", while
    // American English puts a comma before the "and".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    DeviceRecord watch("WATCH-REAL", "Wrist");
    watch.deviceClass = "Watch";
    watch.watch = WatchStatus{};
    watch.watch->phones = {"Desk iPhone", "Travel iPhone"};
    // An empty simulator list, so the names can only come from the watch's own record.
    const SimulatorList none;
    auto paired = DeviceInfoPane::pairedPhones(watch, none);
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->first, "Paired iPhones");
    EXPECT_EQ(paired->second, "Desk iPhone and Travel iPhone");
    watch.watch->phones.push_back("Spare iPhone");
    EXPECT_EQ(DeviceInfoPane::pairedPhones(watch, none)->second,
              "Desk iPhone, Travel iPhone and Spare iPhone");
    // The label follows the count: one name gives "Paired iPhone", two or more the plural.
    watch.watch->phones = {"Desk iPhone"};
    EXPECT_EQ(DeviceInfoPane::pairedPhones(watch, none)->first, "Paired iPhone");
    // A watch with no phones gives no row at all, the same as a device that isn't a watch.
    watch.watch->phones.clear();
    EXPECT_FALSE(DeviceInfoPane::pairedPhones(watch, none));
    EXPECT_FALSE(DeviceInfoPane::pairedPhones(unlockedUSBPhone("P", "Phone"), none));
    QLocale::setDefault(before);
}

// Simulators of the stand-in, as the simulator list reads them from its
// simctl; the version row comes through the shell's factory.
struct InfoTabStandIn : InfoTabRig {
    // The base rig is complete before this body runs, and its destructor puts the empty
    // environment back, so this struct needs no cleanup of its own.
    InfoTabStandIn() {
        DeviceInfoPane::Environment environment;
        environment.simulatorVersionRow = [this](std::shared_ptr<AppModel>, const SimulatorInfo& simulator,
                                                 QWidget* parent) -> QWidget* {
            // Noting each UDID asked for lets a test see how often a row was made and for which
            // simulator.
            versionRows.push_back(simulator.udid.text());
            return new QLabel(QStringLiteral("Version row"), parent);
        };
        DeviceInfoPane::setEnvironment(std::move(environment));
    }
    void list() {
        model->registry()->applySimulatorList(SimulatorList::fromJSON(sims.run({"simctl", "list", "-j"})));
        runEvents();
    }
    StandInSimulators sims;
    std::vector<std::string> versionRows;
};

TEST(InfoTabTest, SimulatorsOfTheStandInShowTheirStateTheirPairingAndTheirStartButton) {
    InfoTabStandIn rig;
    const std::string phone = rig.sims.create("Info Phone");
    const std::string watch =
        rig.sims.create("Info Watch", StandInSimulators::watch, StandInSimulators::watchOSRuntime);
    // The command takes the watch first and the phone second.
    rig.sims.run({"simctl", "pair", watch, phone});
    rig.sims.boot(phone);
    rig.sims.boot(watch);
    rig.list();
    ASSERT_TRUE(rig.model->registry()->device(phone));
    ASSERT_TRUE(rig.model->registry()->device(watch));
    auto& pane = rig.show();

    rig.model->select(watch);
    runEvents();
    // Here the phone's name comes by way of the simulators' pairing in the list, not from phones
    // noted on a real watch's record.
    EXPECT_EQ(rig.value(pane.deviceSection(), "Paired iPhone"), "Info Phone");
    EXPECT_EQ(rig.value(pane.deviceSection(), "Connection"),
              rig.model->registry()->device(watch)->localizedConnectionLabel());
    EXPECT_EQ(rig.value(pane.sessionSection(), "Status"), "Not mirrored");
    ASSERT_TRUE(pane.simulatorVersionRow());
    EXPECT_FALSE(pane.simulatorVersionRow()->parentWidget()->isHidden());
    // One entry exactly: the version row was asked for once, for the watch selected.
    EXPECT_EQ(rig.versionRows, std::vector<std::string>{watch});

    rig.model->select(phone);
    runEvents();
    const auto record = *rig.model->registry()->device(phone);
    EXPECT_EQ(rig.rows(pane.deviceSection()),
              (InfoTabRows{{"Name", "Info Phone"},
                           {"Model", DeviceInfoPane::modelText(record).toStdString()},
                           {"iOS", record.osVersion.value_or("—")},
                           {"Connection", record.localizedConnectionLabel()},
                           {"UDID", phone}}));
    // A row of its own for the other simulator.
    EXPECT_EQ(rig.versionRows, (std::vector<std::string>{watch, phone}));
    rig.model->stopMirroring(phone);
    EXPECT_TRUE(
        runEventsUntil([&] { return rig.value(pane.sessionSection(), "Status") == "Mirroring stopped"; }));

    // Shut down, its state wins over the user's stop; its one button starts it.
    rig.sims.shutdown(phone);
    // The user's stop from just above is still in force, so "Shut Down" below shows which of the
    // two wins.
    rig.list();
    EXPECT_EQ(rig.value(pane.sessionSection(), "Status"), "Shut Down");
    ASSERT_TRUE(pane.actions());
    EXPECT_EQ(pane.actions()->shownKind(), DeviceActions::Kind::startOnly);
    ASSERT_TRUE(pane.actions()->singleButton());
    EXPECT_EQ(pane.actions()->singleButton()->text(), "Start");
}

TEST(InfoTabTest, UnpairAsksFirstAndHoldsTheDeviceUntilTheQuestionCloses) {
    InfoTabRig rig;
    // Atomic so that the count holds whichever thread the unpairing step runs on.
    std::atomic<int> unpaired{0};
    // All three steps are replaced with harmless ones, so even a mistaken unpairing would only
    // raise the count and never reach a device.
    rig.model->unpairing().unpairDevice = [&](const std::string&, std::optional<std::int64_t>) {
        ++unpaired;
    };
    rig.model->unpairing().unpairCoreDevice = [](const std::string&) {};
    rig.model->unpairing().forgetRemotePairing = [](const std::string&) {};
    // What the pane handed to the question. Keeping the closed callback lets the test decide when
    // each question ends, and in what order.
    struct Asked {
        std::string udid;
        QWidget* over;
        std::function<void()> closed;
    };
    std::vector<Asked> asked;

    // Without the shell's question nothing is unpaired and nothing held.
    const DeviceRecord phone = unlockedUSBPhone("00008140-UNPAIR", "Lent iPhone");
    auto& pane = rig.show();
    rig.select(phone);
    ASSERT_TRUE(pane.actions() && pane.actions()->trailingButton());
    ASSERT_TRUE(pane.actions()->trailingButton()->isEnabled());
    // The environment is still empty here, so the click has no question to ask and has to leave
    // the pane's held device unset.
    pane.actions()->trailingButton()->click();
    runEvents();
    EXPECT_FALSE(pane.unpairing());

    DeviceInfoPane::Environment environment;
    environment.confirmUnpair = [&](std::shared_ptr<AppModel>, const DeviceRecord& device, QWidget* over,
                                    std::function<void()> closed) {
        asked.push_back({device.udid.text(), over, std::move(closed)});
    };
    // Set after the pane was made: the next click has to use it, so the pane can't rely on what it
    // found when it was built.
    DeviceInfoPane::setEnvironment(std::move(environment));
    pane.actions()->trailingButton()->click();
    runEvents();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].udid, phone.udid.text());
    EXPECT_EQ(asked[0].over, &pane);
    ASSERT_TRUE(pane.unpairing());
    EXPECT_EQ(pane.unpairing()->udid, phone.udid);
    // Asking alone unpairs nothing; the device is merely held.
    EXPECT_EQ(unpaired.load(), 0);

    // Another device selected meanwhile: the question still owns it.
    rig.select(unlockedUSBPhone("00008140-OTHER", "Other iPhone"));
    ASSERT_TRUE(pane.unpairing());
    // Asked again before the first closed: the first's closing doesn't empty it.
    pane.actions()->trailingButton()->click();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].udid, "00008140-OTHER");
    // Traced through: the first click holds UNPAIR, and the second replaces it with OTHER. Closing
    // the first question finds another device held and leaves it; closing the second then empties
    // it.
    asked[0].closed();
    ASSERT_TRUE(pane.unpairing());
    EXPECT_EQ(pane.unpairing()->udid.text(), "00008140-OTHER");
    asked[1].closed();
    EXPECT_FALSE(pane.unpairing());
    // Both questions closed without the user's yes, so the service was never called.
    EXPECT_EQ(unpaired.load(), 0);
}

// At a large desktop font, with a long name and a long identifier, the form
// stays within the inspector at its narrowest and its usual width, for a
// mirrored simulator, an iPhone whose Wi-Fi connections were refused and an
// Android phone: the name is cut to its column with the whole of it in its
// tooltip, an identifier goes under its label where it has no room beside
// it, and no value or button lies past the pane's edge.
TEST(InfoTabTest, AtALargeFontWithALongNameNothingIsClipped) {
    // The application's font is shared by the whole process, so it is kept here and put back at
    // the end.
    const QFont usual = QApplication::font();
    QFont large = usual;
    large.setPointSizeF(15);
    QApplication::setFont(large);
    const std::string name = "Pat's iPhone 17 Pro Max for the long-running nightly test runs";
    DeviceRecord refused = unlockedUSBPhone("00008140-001A2B3C4D5E6F70", name);
    refused.probe->wifiConnections = false;
    refused.wifiConnectionsError = "The device refused to turn on Wi-Fi connections for this computer.";
    AndroidPhone android("pixel-long", {AndroidPhone::Link{true, std::string("RFCX71A2B3C4D5E"), AndroidPhone::State::online},
                                        AndroidPhone::Link{false, std::string("192.168.178.42:40123"),
                                                           AndroidPhone::State::offline}});
    android.model = "Pixel 9 Pro XL";
    android.androidVersion = "15";
    android.deviceName = name;
    struct Case {
        const char* what;
        DeviceRecord device;
        bool mirrored;
    };
    // Only the first case is mirrored, which adds the session's rows to the form; the other two
    // show the status of a device without a session.
    const std::vector<Case> cases{
        {"a mirrored simulator", testing::bootedPhoneRecord("8F2C61A4-3B7E-4D95-A0C2-51E9D7B3F6A8", name), true},
        {"an iPhone whose Wi-Fi connections were refused", refused, false},
        {"an Android phone", DeviceRecord(android), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig for each device, made after the large font is set, so its pane is built with
        // that font from the start.
        InfoTabRig rig;
        rig.engineKind = EngineKind::simulator;
        auto& pane = rig.show();
        if (c.mirrored) {
            auto session = rig.mirror(c.device);
            ASSERT_TRUE(session);
            ASSERT_TRUE(
                rig.report(session, infoTabStatus(Phase::streaming, "Streaming", true, "Simulator", "High")));
        } else {
            rig.select(c.device);
        }
        auto* scroll = pane.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        // The same pane takes both widths in turn, so the second pass also checks that the form
        // lays itself out again when it grows.
        for (const int width : {280, 320}) {
            SCOPED_TRACE(width);
            pane.resize(width, 900);
            pane.show();
            runEvents();
            // Content wider than the viewport would have to scroll sideways, so this and the
            // hidden scroll bar are two sides of one rule.
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
            // Compared with an empty list instead of just asking whether it is empty, so a failure
            // prints the entries that were clipped.
            EXPECT_EQ(clippedInScroll(*scroll), std::vector<std::string>{});
            const InfoTabRow* nameRow = nullptr;
            for (auto* row : pane.findChildren<InfoTabRow*>())
                if (row->labelText() == QStringLiteral("Name")) nameRow = row;
            ASSERT_TRUE(nameRow);
            EXPECT_TRUE(nameRow->value()->isCut());
            // The row still gives the whole name although the label draws it cut, so nothing of it
            // is lost to a reader of the row.
            EXPECT_EQ(nameRow->valueText().toStdString(), name);
            // On the same line as its label: each one's middle within the
            // other's height (a pixel either way is the font's, not the layout's).
            const QRect value = nameRow->value()->geometry();
            const QRect label = nameRow->label()->geometry();
            EXPECT_TRUE(value.top() <= label.center().y() && label.center().y() <= value.bottom() &&
                        label.top() <= value.center().y() && value.center().y() <= label.bottom())
                << "value at y " << value.top() << "-" << value.bottom() << ", label at " << label.top() << "-"
                << label.bottom();
            // The case's place in the list is found by subtracting addresses, which works because
            // the loop variable is a reference into the vector. The first case at the narrow width
            // gives "info-tab-large-font-0-280.png", so no picture overwrites another.
            pane.grab().save(QString::fromStdString(
                artifactPath("info-tab-large-font-" + std::to_string(&c - cases.data()) + "-" +
                             std::to_string(width) + ".png")
                    .string()));
        }
    }
    QApplication::setFont(usual);
}

}  // namespace
}  // namespace tolvane
