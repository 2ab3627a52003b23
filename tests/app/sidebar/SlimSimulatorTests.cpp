// The slim-or-full choice: the kind a simulator is shown as by its state
// and the model's settings, the switch button's title (tables), the row's
// texts and info button, and the popover's texts for a slim and a full
// simulator, over a real app model. The switch's restart of a simulator
// is held by the shell's tests on the stand-in simulators.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "StandardDefaults.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "approvals/HandoffCenter.h"
#include "devices/SimulatorTypes.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/SimulatorVersionRow.h"
#include "sidebar/SlimSimulatorChoice.h"
#include "sidebar/SlimSimulatorPopover.h"
#include "simulator/SimulatorSlimCatalog.h"

using namespace tolvane;
using namespace tolvane::testing;
using Kind = SlimSimulatorChoice::Kind;

namespace {

// Checks the slim-or-full choice from its pure functions up to its widgets. Tables cover the
// button titles, the help texts and the rule that picks the kind from the model's settings. The
// widget tests build a version row or a popover directly on an app model, list simulators in its
// registry and expect open widgets to follow. The model must exist before such a widget, and the
// widgets are locals of the test body, so they are gone before the fixture releases the model.
SimulatorInfo slimPhone(SimulatorState state, std::string udid = "SLIM-1") {
    return phoneSimulatorInfo(std::move(udid), "Slim Phone", state);
}

// Both the product family and the runtime are changed, so that the info describes a TV
// consistently. It has an identifier of its own, which lets a slim choice be stored for it
// separately from the phone's.
SimulatorInfo slimTV(SimulatorState state) {
    auto info = phoneSimulatorInfo("SLIM-TV", "Slim TV", state);
    info.productFamily = "Apple TV";
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.tvOS-27-0";
    return info;
}

struct SlimFixture : ::testing::Test {
    void SetUp() override {
        qtApplication();
        model = windowTestModel(defaults);
        registry = model->registry();
    }
    void TearDown() override {
        // The model is released before the events run, so work queued by its end is handled within
        // this test. Clearing the handoff centre last leaves none installed for the next one.
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }
    // Each call applies a complete new listing, so a simulator left out of it is no longer in the
    // list. The pairs map a watch's identifier to its phone's, and leaving them out means no
    // pairs.
    void list(std::vector<SimulatorInfo> simulators, std::map<DeviceIdentifier, DeviceIdentifier> pairs = {}) {
        SimulatorList listing;
        listing.simulators = std::move(simulators);
        listing.pairedPhones = std::move(pairs);
        registry->applySimulatorList(listing);
    }
    // Turns category names into the lines the popover shows, keeping their order, so a comparison
    // also checks the order.
    static QStringList bullets(const std::vector<std::string>& names) {
        QStringList lines;
        for (const auto& name : names) lines << QString::fromStdString("• " + name);
        return lines;
    }
    // Declared ahead of standardDefaults, which is initialised from it in declaration order.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<AppModel> model;
};

}  // namespace

TEST(SlimSimulatorChoice, TheSwitchNamesTheKindItChangesToAndWhetherItRestarts) {
    struct Case {
        bool running, slim;
        std::string title;
    };
    // The title names the kind switched to, the opposite of the current one, and running decides
    // between Start and Restart. A running slim simulator therefore reads "Restart as Full
    // Simulator".
    for (const auto& c : {Case{false, true, "Start as Full Simulator"}, Case{false, false, "Start as Slim Simulator"},
                          Case{true, true, "Restart as Full Simulator"},
                          Case{true, false, "Restart as Slim Simulator"}})
        EXPECT_EQ(SlimSimulatorChoice::switchTitle(c.running, c.slim), c.title) << c.running << c.slim;
    EXPECT_EQ(SlimSimulatorChoice::kindText(Kind::slim), "Slim");
    EXPECT_EQ(SlimSimulatorChoice::kindText(Kind::full), "Full");
    EXPECT_EQ(SlimSimulatorChoice::kindText(Kind::checking), "Checking…");
    EXPECT_EQ(SlimSimulatorChoice::infoHelp(Kind::slim), "What a slim simulator is");
    EXPECT_EQ(SlimSimulatorChoice::infoHelp(Kind::full), "Slim and full simulators");
    // While the kind is still being read, the help is the same general text as for a full
    // simulator; only slim has its own.
    EXPECT_EQ(SlimSimulatorChoice::infoHelp(Kind::checking), "Slim and full simulators");
}

TEST_F(SlimFixture, ANotBootedSimulatorShowsTheKindOfItsNextStart) {
    struct Case {
        const char* what;
        SimulatorInfo simulator;
        bool setting;
        std::map<std::string, bool> choices;
        Kind kind;
    };
    // A simulator's own choice beats the general setting in either direction: with the setting on
    // and SLIM-1 stored as false, the result is full. A TV is full even when both the setting and
    // its own choice say slim.
    const std::vector<Case> cases{
        {"the setting, slim", slimPhone(SimulatorState::shutdown), true, {}, Kind::slim},
        {"the setting, full", slimPhone(SimulatorState::shutdown), false, {}, Kind::full},
        {"its own choice over the setting", slimPhone(SimulatorState::shutdown), true, {{"SLIM-1", false}},
         Kind::full},
        {"its own slim choice", slimPhone(SimulatorState::shutdown), false, {{"SLIM-1", true}}, Kind::slim},
        {"a booting one, by its next start", slimPhone(SimulatorState::booting), true, {}, Kind::slim},
        {"a TV can't start slim whatever is set", slimTV(SimulatorState::shutdown), true, {{"SLIM-TV", true}},
         Kind::full},
    };
    for (const auto& c : cases) {
        // Both values are set for each row, including an empty map of choices, so nothing carries
        // over from the row before.
        model->setSlimSimulators(c.setting);
        model->setSimulatorStartsSlim(c.choices);
        // The simulators here are passed in directly and never listed. startsSlim settles setting,
        // choice and platform into one answer, which decides the kind as long as the simulator
        // isn't booted.
        EXPECT_EQ(SlimSimulatorChoice::kind(model->simulatorSlimStates().get(), c.simulator,
                                            model->startsSlim(c.simulator)),
                  c.kind)
            << c.what;
    }
}

TEST_F(SlimFixture, ABootedSimulatorNotReadYetIsCheckingWithItsInfoButtonOff) {
    list({slimPhone(SimulatorState::booted)});
    SimulatorVersionRow row(model, slimPhone(SimulatorState::booted));
    EXPECT_EQ(row.kind(), Kind::checking);
    EXPECT_EQ(row.label()->text(), "Version");
    EXPECT_EQ(row.kindText()->text(), "Checking…");
    EXPECT_FALSE(row.infoButton()->isEnabled());
    EXPECT_EQ(row.infoButton()->toolTip(), "Slim and full simulators");
    EXPECT_EQ(row.infoButton()->accessibleName(), "About slim simulators");
    // Asking for the popover while the kind is still being checked has no effect, in line with the
    // disabled button.
    row.setShowsInfo(true);
    EXPECT_FALSE(row.showsInfo());

    // Shut down, it shows its next start; the button opens the popover.
    list({slimPhone(SimulatorState::shutdown)});
    // The row was built with the booted info and still follows the new listing. Slim is what the
    // model answers here with no setting or choice made by the test.
    EXPECT_EQ(row.kindText()->text(), "Slim");
    EXPECT_EQ(row.infoButton()->toolTip(), "What a slim simulator is");
    row.show();
    QTest::mouseClick(row.infoButton(), Qt::LeftButton);
    ASSERT_TRUE(row.showsInfo());
    // The popover is read through this pointer next, so the test stops here if there is none.
    ASSERT_TRUE(row.popover());
    EXPECT_EQ(row.popover()->title()->text(), "Slim Simulator");
    EXPECT_EQ(row.popover()->switchButton()->text(), "Start as Full Simulator");
    row.setShowsInfo(false);
    // Closing doesn't have to remove the popover at once, so events are run until the pointer is
    // null.
    EXPECT_TRUE(runEventsUntil([&] { return !row.popover(); }));
}

TEST_F(SlimFixture, ASlimPhoneListsWhatASlimStartTurnsOffLessWhatAWatchPairNeeds) {
    const auto& catalog = SimulatorSlimCatalog::simslim();
    const auto phone = slimPhone(SimulatorState::shutdown);
    // Works out the expected names from the catalogue: the services a slim start turns off for
    // this phone, then the categories they make up. The test therefore follows changes to the
    // catalogue without edits.
    const auto expected = [&](bool paired) {
        std::vector<std::string> names;
        for (const auto& category :
             SimulatorSlim::categoriesOff(SimulatorSlim::servicesToTurnOff(phone, paired, catalog), catalog))
            names.push_back(category.localizedName());
        return names;
    };
    // If pairing made no difference to the list, the last check would pass even with a popover
    // that ignored the watch, so the test stops here.
    ASSERT_NE(expected(false), expected(true));

    list({phone});
    // The two flags after the simulator are slim and running, so this is a slim phone that isn't
    // running.
    SlimSimulatorPopover alone(model, {phone, true, false}, {});
    EXPECT_EQ(alone.title()->text(), "Slim Simulator");
    EXPECT_EQ(alone.explanation()->text(),
              "Started without background services most testing doesn't need, for about 40% less memory and CPU.");
    EXPECT_EQ(alone.offHeading()->text(), "Off");
    EXPECT_EQ(alone.categoryLines(), bullets(expected(false)));
    EXPECT_EQ(alone.note()->text(),
              "Push notifications, in-app purchases, universal links and the photo picker still work.");
    // The reason is for a simulator that can't be slim, so here it doesn't exist and the switch
    // does.
    EXPECT_FALSE(alone.reason());
    ASSERT_TRUE(alone.switchButton());
    EXPECT_EQ(alone.footer()->text(), "Every simulator's default: Settings › General › Slim Simulators.");
    EXPECT_EQ(alone.width(), 320);

    // Paired with a watch (the list changes under the open popover).
    list({phone}, {{DeviceIdentifier("WATCH-1"), DeviceIdentifier("SLIM-1")}});
    // The open popover has to pick up the new pair from the registry without being built again.
    EXPECT_EQ(alone.categoryLines(), bullets(expected(true)));
}

TEST_F(SlimFixture, AFullTVExplainsWhyAndOffersNoSwitch) {
    // Neither slim nor running.
    SlimSimulatorPopover popover(model, {slimTV(SimulatorState::shutdown), false, false}, {});
    EXPECT_EQ(popover.title()->text(), "Full Simulator");
    EXPECT_EQ(popover.explanation()->text(), "Every background service runs, as when Xcode starts it.");
    ASSERT_TRUE(popover.reason());
    EXPECT_EQ(popover.reason()->text(), "Slim simulators are iOS and watchOS only.");
    // Parts that don't apply are not created at all, so their accessors return null rather than a
    // hidden widget.
    EXPECT_FALSE(popover.switchButton());
    EXPECT_FALSE(popover.footer());
    EXPECT_FALSE(popover.offHeading());

    // A full phone that can start slim: the switch and no reason.
    SlimSimulatorPopover phone(model, {slimPhone(SimulatorState::booted), false, true}, {});
    EXPECT_FALSE(phone.reason());
    ASSERT_TRUE(phone.switchButton());
    // With slim false and running true, the switch offers the other kind and says that it
    // restarts.
    EXPECT_EQ(phone.switchButton()->text(), "Restart as Slim Simulator");
}
