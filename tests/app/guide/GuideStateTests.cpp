// The connection guide's own state, on times the test passes in: what each
// stage shows, the phase that follows the stage a moment later, the steps
// that advance by themselves until something pins or pauses them, and the
// minute that looping pictures may run for after each change.
#include <gtest/gtest.h>

#include "guide/GuideState.h"

using namespace tolvane;
using Guide::Phase;

namespace {

DeviceRecord cabledPhone(const std::string& udid = "00008120-AAAA",
                         const std::string& name = "Ada's iPhone") {
    DeviceRecord record(udid, name);
    record.productType = "iPhone18,3";
    record.deviceClass = "iPhone";
    record.usbDeviceID = 7;
    return record;
}

DeviceRecord networkPad() {
    DeviceRecord record("00008120-PAD", "Studio iPad");
    record.productType = "iPad16,3";
    record.deviceClass = "iPad";
    record.networkDeviceID = 9;
    return record;
}

ConnectionStage connecting(const DeviceRecord& record) {
    return {ConnectionStage::Connecting{record}};
}
ConnectionStage developerMode(const DeviceRecord& record, bool afterRestart = false) {
    return {ConnectionStage::DeveloperMode{record, afterRestart}};
}
ConnectionStage restarting(const std::string& name = "Ada's iPhone", bool usb = true) {
    DeveloperModeWalkthrough::Device device;
    device.udid = DeviceIdentifier("00008120-AAAA");
    device.name = name;
    device.isUSB = usb;
    return {ConnectionStage::Restarting{device}};
}
ConnectionStage ready(const DeviceRecord& record) {
    return {ConnectionStage::Ready{record}};
}
ConnectionStage waiting() {
    return {};
}

}  // namespace

TEST(GuideStageFacts, EachStageGivesItsPhaseDeviceAndPinnedStep) {
    struct Case {
        const char* what;
        ConnectionStage stage;
        Phase phase;
        std::optional<std::string> name, udid;
        bool isIPad, cabled;
        std::optional<int> pinned;
    };
    const std::vector<Case> cases = {
        {"waiting", waiting(), Phase::waiting, std::nullopt, std::nullopt, false, true, std::nullopt},
        {"connecting on USB", connecting(cabledPhone()), Phase::connecting, "Ada's iPhone", "00008120-AAAA",
         false, true, std::nullopt},
        {"iPad on the network", developerMode(networkPad()), Phase::guide, "Studio iPad", "00008120-PAD",
         true, false, std::nullopt},
        {"after its restart", developerMode(cabledPhone(), true), Phase::guide, "Ada's iPhone",
         "00008120-AAAA", false, true, 3},
        {"restarting over Wi-Fi", restarting("Ada's iPhone", false), Phase::guide, "Ada's iPhone",
         std::nullopt, false, false, 3},
        {"ready", ready(cabledPhone()), Phase::ready, "Ada's iPhone", "00008120-AAAA", false, true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto facts = Guide::factsOf(c.stage);
        EXPECT_EQ(facts.phase, c.phase);
        EXPECT_EQ(facts.name, c.name);
        EXPECT_EQ(facts.udid, c.udid);
        EXPECT_EQ(facts.record.has_value(), c.udid.has_value());
        EXPECT_EQ(facts.isIPad, c.isIPad);
        EXPECT_EQ(facts.cabled, c.cabled);
        EXPECT_EQ(facts.pinnedStep, c.pinned);
    }
    // An Android phone's own cable counts.
    DeviceRecord android(AndroidPhone("R58M", {{true, "R58M", AndroidPhone::State::online}}));
    EXPECT_TRUE(Guide::factsOf(connecting(android)).cabled);
}

TEST(GuideStageFacts, TextsFollowTheStageAndThePlatform) {
    struct Case {
        const char* what;
        ConnectionStage stage;
        Guide::Platform platform;
        std::string title;
        std::optional<std::string> subtitle;
        std::string window, waitingLine, label, checklistName;
    };
    const std::vector<Case> cases = {
        {"waiting for an iPhone", waiting(), Guide::Platform::apple, "Connect a device",
         "Plug in an iPhone or iPad with iOS 27 or later, unlock it and tap Trust. usbmuxd must be running.",
         "Tolvane", "Waiting…", "iPhone or iPad", "iPhone"},
        {"waiting for an Android phone", waiting(), Guide::Platform::android, "Connect a device",
         "Turn on USB debugging and plug the phone in. adb needs udev rules that let it reach the phone.",
         "Tolvane", "Waiting…", "Android phone", "iPhone"},
        {"connecting", connecting(cabledPhone()), Guide::Platform::android, "Connecting to Ada's iPhone…",
         std::nullopt, "Ada's iPhone", "Waiting for Ada's iPhone…", "Ada's iPhone", "Ada's iPhone"},
        {"Developer Mode", developerMode(networkPad()), Guide::Platform::apple,
         "Studio iPad needs Developer Mode", std::nullopt, "Studio iPad", "Waiting for Studio iPad…",
         "Studio iPad", "Studio iPad"},
        {"restarting", restarting(), Guide::Platform::apple, "Waiting for Ada's iPhone to restart…",
         std::nullopt, "Ada's iPhone", "Waiting for Ada's iPhone to restart…", "Ada's iPhone",
         "Ada's iPhone"},
        {"ready", ready(cabledPhone()), Guide::Platform::apple, "Ada's iPhone is ready",
         "Mirroring starts in a moment.", "Ada's iPhone", "Waiting for Ada's iPhone…", "Ada's iPhone",
         "Ada's iPhone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto texts = Guide::textsOf(c.stage, c.platform);
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.subtitle, c.subtitle);
        EXPECT_EQ(texts.windowTitle, c.window);
        EXPECT_EQ(texts.waitingLine, c.waitingLine);
        EXPECT_EQ(texts.deviceLabel, c.label);
        EXPECT_EQ(texts.checklistName, c.checklistName);
    }
    // While nothing is plugged in, a first-timer is told what this system
    // needs: usbmuxd's package and service, or where USB debugging is and
    // which package brings adb's udev rules. A device on its way needs none.
    EXPECT_EQ(Guide::textsOf(waiting(), Guide::Platform::apple).help,
              "First time? Debian's usbmuxd package reaches iPhones and iPads over USB. Once it is installed, its "
              "service (usbmuxd.service) starts by itself when a device is plugged in; systemctl status usbmuxd "
              "shows whether it runs.");
    EXPECT_EQ(Guide::textsOf(waiting(), Guide::Platform::android).help,
              "First time? USB debugging lets this computer control the phone through adb. It is in Settings › "
              "Developer options, which show up once you tap Build number seven times (Settings › About phone). "
              "On Debian, the android-sdk-platform-tools-common package brings adb's udev rules, which let adb "
              "open the phone.");
    for (const auto& stage : {connecting(cabledPhone()), developerMode(networkPad()), ready(cabledPhone())})
        EXPECT_EQ(Guide::textsOf(stage, Guide::Platform::android).help, std::nullopt);

    // The window's subtitle is the record's; nothing without one.
    EXPECT_EQ(Guide::textsOf(ready(cabledPhone()), Guide::Platform::apple).windowSubtitle,
              cabledPhone().subtitle());
    EXPECT_EQ(Guide::textsOf(restarting(), Guide::Platform::apple).windowSubtitle, "");
    EXPECT_EQ(Guide::platformNamed("android"), Guide::Platform::android);
    EXPECT_EQ(Guide::platformNamed("windows"), std::nullopt);
    EXPECT_EQ(Guide::platformKey(Guide::Platform::apple), "apple");
}

TEST(GuideStateTiming, LeavingTheWaitingSceneHoldsItBrieflyThenPlugsTheDeviceIn) {
    GuideState state;
    state.start(waiting(), true, 100);
    EXPECT_EQ(state.shown(), Phase::waiting);
    EXPECT_EQ(state.plugs(), 0);
    EXPECT_EQ(state.flow(), Guide::Flow::invite);
    EXPECT_FALSE(state.cablePlugged());

    state.setStage(connecting(cabledPhone()), 101);
    EXPECT_EQ(state.shown(), Phase::waiting);
    EXPECT_EQ(state.nextDeadline(), 101 + GuideState::phaseDelay);
    state.advance(101.2);
    EXPECT_EQ(state.shown(), Phase::waiting);
    state.advance(101.25);
    EXPECT_EQ(state.shown(), Phase::connecting);
    EXPECT_EQ(state.plugs(), 1);
    EXPECT_EQ(state.plugsChangedAt(), 101.25);
    EXPECT_EQ(state.glyph().kind, Guide::Glyph::Kind::connecting);
    EXPECT_EQ(state.flow(), Guide::Flow::data);
    EXPECT_TRUE(state.cablePlugged());
    EXPECT_FALSE(state.lineFilled());

    // Between two device phases there is no pause and no second plug-in.
    state.setStage(ready(cabledPhone()), 102);
    EXPECT_EQ(state.shown(), Phase::ready);
    EXPECT_EQ(state.plugs(), 1);
    EXPECT_TRUE(state.lineFilled());
    EXPECT_EQ(state.glyph().kind, Guide::Glyph::Kind::connected);

    // A stage that goes back before the pause ends never shows.
    state.setStage(waiting(), 103);
    EXPECT_EQ(state.shown(), Phase::waiting);
    state.setStage(connecting(cabledPhone()), 104);
    state.setStage(waiting(), 104.1);
    state.advance(105);
    EXPECT_EQ(state.shown(), Phase::waiting);
    EXPECT_EQ(state.plugs(), 1);

    // Less motion: the scene changes at once.
    GuideState still(true);
    still.start(waiting(), true, 0);
    still.setStage(connecting(cabledPhone()), 1);
    EXPECT_EQ(still.shown(), Phase::connecting);
    EXPECT_EQ(still.plugs(), 1);
}

TEST(GuideStateTiming, TheWalkthroughAdvancesHoldsTheFirstStepLongerAndWraps) {
    GuideState state;
    state.start(waiting(), true, 0);
    state.setStage(developerMode(cabledPhone()), 10);
    state.advance(10.25);
    ASSERT_EQ(state.shown(), Phase::guide);
    EXPECT_TRUE(state.opening());
    EXPECT_EQ(state.screenLead(), 0.6);
    EXPECT_TRUE(state.showsChecklist());
    EXPECT_TRUE(state.lineFilled());
    EXPECT_EQ(state.flow(), Guide::Flow::none);
    EXPECT_EQ(state.step(), 0);

    double at = 10.25;
    state.advance(at + 2.79);
    EXPECT_EQ(state.step(), 0);
    at += GuideState::firstStepHold;
    state.advance(at);
    EXPECT_EQ(state.step(), 1);
    EXPECT_FALSE(state.opening());
    EXPECT_EQ(state.screenLead(), 0);
    const std::vector<int> after = {2, 3, 4, 0, 1};
    const std::vector<int> screens = {2, 3, 3, 0, 1};
    for (std::size_t i = 0; i < after.size(); ++i) {
        at += GuideState::stepHold;
        state.advance(at - 0.01);
        EXPECT_EQ(state.step(), i == 0 ? 1 : after[i - 1]);
        state.advance(at);
        EXPECT_EQ(state.step(), after[i]);
        EXPECT_EQ(state.glyph(), (Guide::Glyph{Guide::Glyph::Kind::step, screens[i]}));
    }

    // Hovering stops the advance; leaving starts a full wait again.
    state.setHovering(true, at + 1);
    state.advance(at + 30);
    EXPECT_EQ(state.step(), 1);
    state.setHovering(false, at + 31);
    state.advance(at + 31 + 2.19);
    EXPECT_EQ(state.step(), 1);
    state.advance(at + 31 + 2.2);
    EXPECT_EQ(state.step(), 2);

    // Leaving the guide phase puts the step back and ends the hover.
    state.setHovering(true, at + 34);
    state.setStage(ready(cabledPhone()), at + 35);
    EXPECT_EQ(state.shown(), Phase::ready);
    EXPECT_EQ(state.step(), 0);
    EXPECT_FALSE(state.hovering());
}

TEST(GuideStateTiming, ARestartPinsTheLastStepAndAnotherDeviceStartsAgain) {
    GuideState state;
    // A new guide, too, shows the waiting scene a moment first.
    state.start(developerMode(cabledPhone(), true), true, 0);
    EXPECT_EQ(state.shown(), Phase::waiting);
    state.advance(0.25);
    EXPECT_EQ(state.shown(), Phase::guide);
    EXPECT_EQ(state.step(), 3);
    EXPECT_TRUE(state.paused());
    state.advance(30);
    EXPECT_EQ(state.step(), 3);
    EXPECT_TRUE(state.lineFilled());

    state.setStage(restarting(), 31);
    EXPECT_EQ(state.step(), 3);
    EXPECT_EQ(state.glyph().kind, Guide::Glyph::Kind::restarting);
    EXPECT_FALSE(state.lineFilled());
    state.advance(40);
    EXPECT_EQ(state.step(), 3);

    // Another device that has not restarted: from the first step,
    // advancing again, the first step still held as long as on opening.
    state.setStage(developerMode(cabledPhone("00008120-BBBB", "Bo's iPhone")), 41);
    EXPECT_EQ(state.step(), 0);
    state.advance(41 + 2.79);
    EXPECT_EQ(state.step(), 0);
    state.advance(41 + 2.8);
    EXPECT_EQ(state.step(), 1);
    // Another device whose restart is known takes the pinned step.
    state.setStage(developerMode(cabledPhone("00008120-CCCC", "Cy's iPhone"), true), 44);
    EXPECT_EQ(state.step(), 3);
}

TEST(GuideStateTiming, LoopsRunForAMinuteAfterEachChangeAndNeverWhileInactive) {
    GuideState state;
    state.start(waiting(), false, 0);
    EXPECT_FALSE(state.loopsRun());
    state.setActive(true, 5);
    EXPECT_TRUE(state.loopsRun());
    state.advance(5 + 59.9);
    EXPECT_TRUE(state.loopsRun());
    state.advance(5 + 60);
    EXPECT_FALSE(state.loopsRun());

    // A change of phase gives them another minute.
    state.setStage(connecting(cabledPhone()), 70);
    state.advance(70.25);
    EXPECT_TRUE(state.loopsRun());
    state.setActive(false, 80);
    EXPECT_FALSE(state.loopsRun());
    EXPECT_EQ(state.nextDeadline(), std::nullopt);
    state.setStage(ready(cabledPhone()), 90);
    EXPECT_FALSE(state.loopsRun());
    state.setActive(true, 100);
    EXPECT_TRUE(state.loopsRun());
    state.advance(160);
    EXPECT_FALSE(state.loopsRun());
}
