// Buttons, the Digital Crown, the keyboard key, system gestures and shakes
// of the simulator engine: the exact messages a hosted simulator's input
// service receives and how long each press is held (on a manual clock),
// the refusals of what a platform lacks, the Apple TV input chain, and
// virtual devices that go home, lock, scroll and sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "EngineTestSupport.h"
#include "HostedSimulatorPlatform.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "kit/simulator/BootedVirtualSimulator.h"
#include "media/PictureGrid.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/Offload.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using priv::XpcValue;

// A live engine of a family on a hosted simulator whose input service
// records what it gets; its clock moves 1 ms whenever something sleeps.
struct ButtonRig : testing::SteppedEngineRig {
    // The family picks the simulated platform and "Pressed" is the device name that the expected
    // messages quote. With started false the engine isn't ready for input, which the readiness
    // tests below rely on.
    explicit ButtonRig(const char* family, bool started = true) : SteppedEngineRig(family, "Pressed", started) {}
    // A derived destructor's body runs before the base part is destroyed, so the engine is stopped
    // while the rig it works with still exists.
    ~ButtonRig() { engine->stop(); }

    // Builds the whole message expected for one half of a button press, so the tests compare
    // complete messages and not just a usage number. A full press is two of these, down true and
    // then down false.
    XpcValue button(std::uint32_t page, std::uint32_t usage, bool down) const {
        return message({SimulatorHIDEvent::Button{page, usage, down}});
    }
};

// Runs each row on its own rig and checks two things: the down and up messages in order, and how
// far the manual clock moved while press() ran. The hold matters as much as the usage: on Apple
// Watch, home and siri both send 0x40 and differ only in 80 ms against 1200 ms.
TEST(SimulatorEngineButtons, EachPlatformPressesItsButtonsWithTheirHoldTimes) {
    struct Case {
        const char* family;
        HardwareButton button;
        bool keyboard;  // an Apple TV remote key on the keyboard page
        // The page is 0 and goes unread in the keyboard rows, because their expected messages are
        // built from the usage alone.
        std::uint32_t page, usage;
        // The shortest time allowed between the call and its return, in milliseconds on the manual
        // clock.
        long long holdMs;
    } cases[] = {
        {"iPhone", HardwareButton::home, false, 0x0C, 0x40, 80},
        {"iPhone", HardwareButton::lock, false, 0x0C, 0x30, 200},
        {"iPad", HardwareButton::volumeUp, false, 0x0C, 0xE9, 80},
        {"iPhone", HardwareButton::volumeDown, false, 0x0C, 0xEA, 80},
        {"iPhone", HardwareButton::mute, false, 0x0C, 0xE2, 80},
        {"iPhone", HardwareButton::siri, false, 0x0C, 0xCF, 1200},
        {"iPhone", HardwareButton::playPause, false, 0x0C, 0xCD, 80},
        {"Apple Watch", HardwareButton::home, false, 0x0C, 0x40, 80},
        {"Apple Watch", HardwareButton::lock, false, 0x0C, 0x95, 200},
        {"Apple Watch", HardwareButton::mute, false, 0xFF01, 0x0200, 80},
        {"Apple Watch", HardwareButton::siri, false, 0x0C, 0x40, 1200},
        {"Apple TV", HardwareButton::home, false, 0x0C, 0x40, 80},
        {"Apple TV", HardwareButton::siri, false, 0x0C, 0xCF, 1200},
        {"Apple TV", HardwareButton::volumeUp, false, 0x0C, 0xE9, 80},
        {"Apple TV", HardwareButton::select, true, 0, 0x28, 60},
        {"Apple TV", HardwareButton::menu, true, 0, 0x29, 60},
        {"Apple Vision", HardwareButton::home, false, 0x0C, 0x40, 80},
        {"Apple Vision", HardwareButton::playPause, false, 0x0C, 0xCD, 80},
    };
    // A fresh rig for each row keeps one row's messages and clock time out of the next row's
    // expectations.
    for (const auto& c : cases) {
        const std::string what = std::string(c.family) + " " + std::string(title(c.button));
        ButtonRig rig(c.family);
        const auto slept = rig.sleptDuring([&] { rig.engine->press(c.button); });
        // Apple TV's select and menu arrive as keyboard key messages, while the other rows arrive
        // as button messages that carry a page and a usage.
        const auto expected = c.keyboard ? std::vector<XpcValue>{rig.key(c.usage, true), rig.key(c.usage, false)}
                                         : std::vector<XpcValue>{rig.button(c.page, c.usage, true),
                                                                 rig.button(c.page, c.usage, false)};
        EXPECT_EQ(rig.events(2), expected) << what;
        // The accepted window is the hold plus less than 20 ms, so an 80 ms press passes from 80
        // up to but not including 100. The slack leaves room for other short sleeps during the
        // call, yet still tells an 80 ms press from a 200 ms one.
        EXPECT_GE(slept, c.holdMs) << what;
        EXPECT_LT(slept, c.holdMs + 20) << what;
    }
}

// Each call must fail with the unsupported code and its exact text, and the input service must
// have received nothing. A refusal that came after the down message would leave a button held,
// which is why the empty record is checked too.
TEST(SimulatorEngineButtons, WhatAPlatformLacksIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* family;
        // The engine comes in as an argument because the table is built before any rig exists.
        std::function<void(SimulatorEngine&)> call;
        const char* message;
    } cases[] = {
        {"iPhone", [](SimulatorEngine& e) { e.press(HardwareButton::select); },
         "Select is an Apple TV remote's button: an iPhone or iPad has none (tap what you want instead)"},
        {"Apple Watch", [](SimulatorEngine& e) { e.press(HardwareButton::menu); },
         "Menu is an Apple TV remote's button: Apple Watch has none (tap what you want instead)"},
        {"Apple Watch", [](SimulatorEngine& e) { e.press(HardwareButton::volumeUp); },
         "Apple Watch has no Volume Up button"},
        {"Apple Watch", [](SimulatorEngine& e) { e.press(HardwareButton::playPause); },
         "Apple Watch has no Play/Pause button"},
        {"Apple TV", [](SimulatorEngine& e) { e.press(HardwareButton::lock); },
         "Apple TV's remote has no Lock button: home is the TV button, select and menu click and go back"},
        {"Apple Vision", [](SimulatorEngine& e) { e.press(HardwareButton::siri); },
         "Apple Vision Pro has no Siri button: home presses its Digital Crown"},
        {"Apple Vision", [](SimulatorEngine& e) { e.turnCrown(1); },
         "Turning Pressed's Digital Crown (immersion) isn't available here: press_button home presses it"},
        {"iPhone", [](SimulatorEngine& e) { e.turnCrown(1); }, "Pressed has no Digital Crown"},
        {"iPhone", [](SimulatorEngine& e) { e.perform(SystemGesture::dock); }, "The Dock gesture is iPad-only"},
        {"Apple TV", [](SimulatorEngine& e) { e.perform(SystemGesture::dock); },
         "Apple TV has no Show Dock: go_home (the TV button), app_switcher (pressed twice) and control_center "
         "(held) work"},
        {"Apple TV", [](SimulatorEngine& e) { e.perform(SystemGesture::notificationCenter); },
         "Apple TV has no Notification Center: go_home (the TV button), app_switcher (pressed twice) and "
         "control_center (held) work"},
        {"Apple Watch", [](SimulatorEngine& e) { e.perform(SystemGesture::spotlight); },
         "Apple Watch has no Spotlight Search"},
        {"Apple Vision", [](SimulatorEngine& e) { e.perform(SystemGesture::appSwitcher); },
         "Apple Vision Pro has no App Switcher gesture here: go_home presses its Digital Crown"},
    };
    // These rigs are started, so a refusal here comes from the platform and not from input that
    // isn't ready.
    for (const auto& c : cases) {
        ButtonRig rig(c.family);
        EXPECT_EQ(testing::refusalMessage([&] { c.call(*rig.engine); }, ToolErrorCode::unsupported), c.message)
            << c.family;
        // Checked after the refusal: even one half of a press would make this record non-empty.
        EXPECT_TRUE(rig.received().empty()) << c.message;
    }

    // The shake is checked apart from the table because its error is examined further: the text
    // opens with "Nothing was sent" and inputSent() must agree by being false.
    ButtonRig watch("Apple Watch");
    try {
        watch.engine->shake();
        // Reached only if shake() returns normally; without it, a shake that was wrongly accepted
        // would let the test pass.
        ADD_FAILURE() << "a watch shook";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Nothing was sent: Pressed is an Apple Watch simulator: only an iPhone or iPad shakes.");
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
        EXPECT_EQ(error.inputSent(), false);
    }
}

// Uses calls that the platform does support, so the only reason left to fail is readiness. The
// platforms differ because the crown belongs to the watch, and Control Center on Apple TV is a
// held button press.
TEST(SimulatorEngineButtons, NothingIsSentBeforeInputIsReady) {
    ButtonRig phone("iPhone", false);
    for (auto call : std::vector<std::function<void()>>{
             [&] { phone.engine->press(HardwareButton::home); }, [&] { phone.engine->toggleOnScreenKeyboard(); },
             [&] { phone.engine->shake(); }})
        EXPECT_EQ(testing::errorMessage(call), "Input isn't ready on Pressed yet");
    ButtonRig watch("Apple Watch", false);
    // The amount has to be finite and non-zero to reach the readiness check: 0, infinity and NaN
    // return quietly on this same engine, which errorMessage reports as "(no failure)".
    EXPECT_EQ(testing::errorMessage([&] { watch.engine->turnCrown(2); }), "Input isn't ready on Pressed yet");
    // A turn of nothing sends nothing, ready or not.
    for (double amount : {0.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(testing::errorMessage([&] { watch.engine->turnCrown(amount); }), "(no failure)");
    ButtonRig tv("Apple TV", false);
    EXPECT_EQ(testing::errorMessage([&] { tv.engine->perform(SystemGesture::controlCenter); }),
              "Input isn't ready on Pressed yet");
}

// The move is three times the amount, limited to 10000 either way. So 20 gives 60 and -2.5 gives
// -7.5, while 5000 would give 15000 and becomes 10000, and -4000 would give -12000 and becomes
// -10000.
TEST(SimulatorEngineCrown, ATurnIsABeginAMoveOfThreeTimesTheAmountClampedAndAnEnd) {
    struct Case {
        double amount, y;
    } cases[] = {{20, 60}, {-2.5, -7.5}, {5000, 10000}, {-4000, -10000}};
    for (const auto& c : cases) {
        ButtonRig rig("Apple Watch");
        rig.engine->turnCrown(c.amount);
        // The last field runs 1, 2, 4 for begin, move and end. Only the middle message carries a
        // distance; the other two are zero in each direction.
        EXPECT_EQ(rig.events(3), (std::vector<XpcValue>{rig.message({SimulatorHIDEvent::Scroll{0, 0, 0, 1}}),
                                                        rig.message({SimulatorHIDEvent::Scroll{0, c.y, 0, 2}}),
                                                        rig.message({SimulatorHIDEvent::Scroll{0, 0, 0, 4}})}))
            << c.amount;
    }
}

// On iPhone the toggle is a button press on page 0x0C held for 80 ms. On Apple TV it sends key
// 0x29, the same key that the menu button sends in the first test.
TEST(SimulatorEngineButtons, TheKeyboardKeyIsAConsumerButtonExceptOnATVsRemote) {
    ButtonRig phone("iPhone");
    // An exact comparison, unlike the windows used for the button table: nothing but the hold
    // itself may move the clock here.
    EXPECT_EQ(phone.sleptDuring([&] { phone.engine->toggleOnScreenKeyboard(); }), 80);
    EXPECT_EQ(phone.events(2), (std::vector<XpcValue>{phone.button(0x0C, 0xB8, true), phone.button(0x0C, 0xB8, false)}));
    ButtonRig tv("Apple TV");
    tv.engine->toggleOnScreenKeyboard();
    EXPECT_EQ(tv.events(2), (std::vector<XpcValue>{tv.key(0x29, true), tv.key(0x29, false)}));
}

// These gestures are made of button presses, so they are checked like the button table: messages
// in order, then time on the manual clock.
TEST(SimulatorEngineGestures, ButtonGesturesPressHomeTwiceOrHoldIt) {
    struct Case {
        const char* family;
        SystemGesture gesture;
        std::vector<std::tuple<std::uint32_t, bool>> usages;  // consumer page
        // Holds and gaps added up. The App Switcher is two 80 ms presses with a pause between
        // them: 80 + 150 + 80 = 310 on Apple TV and 80 + 120 + 80 = 280 on Apple Watch. Control
        // Center is one press: home held 1200 ms on Apple TV, 0x95 held 200 ms on Apple Watch.
        long long sleptMs;
    } cases[] = {
        {"Apple TV", SystemGesture::appSwitcher, {{0x40, true}, {0x40, false}, {0x40, true}, {0x40, false}}, 80 + 150 + 80},
        {"Apple Watch", SystemGesture::appSwitcher, {{0x40, true}, {0x40, false}, {0x40, true}, {0x40, false}},
         80 + 120 + 80},
        {"Apple TV", SystemGesture::controlCenter, {{0x40, true}, {0x40, false}}, 1200},
        {"Apple TV", SystemGesture::goHome, {{0x40, true}, {0x40, false}}, 80},
        {"Apple Watch", SystemGesture::goHome, {{0x40, true}, {0x40, false}}, 80},
        {"Apple Watch", SystemGesture::controlCenter, {{0x95, true}, {0x95, false}}, 200},
        {"Apple Vision", SystemGesture::goHome, {{0x40, true}, {0x40, false}}, 80},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.family) + " " + std::string(title(c.gesture));
        ButtonRig rig(c.family);
        const auto slept = rig.sleptDuring([&] { rig.engine->perform(c.gesture); });
        std::vector<XpcValue> expected;
        for (const auto& [usage, down] : c.usages) expected.push_back(rig.button(0x0C, usage, down));
        // The number of messages asked for follows the row: four for a double press, two for a
        // single one.
        EXPECT_EQ(rig.events(expected.size()), expected) << what;
        EXPECT_GE(slept, c.sleptMs) << what;
        EXPECT_LT(slept, c.sleptMs + 20) << what;
    }
}

// Checks only the first and last touch of each swipe, leaving the points between them free to
// change. The edge has to be the same in both messages.
TEST(SimulatorEngineGestures, EdgeSwipesStartOnTheSnappedEdge) {
    struct Case {
        const char* family;
        SystemGesture gesture;
        // Where the first touch lands. Top-edge rows start at y 0 and bottom-edge rows at y 1;
        // Spotlight starts inside the screen at y 0.3, so its edge is none.
        double x, y;
        DigitizerEdge edge;
    } cases[] = {
        {"iPad", SystemGesture::controlCenter, 0.97, 0, DigitizerEdge::top},
        {"iPhone", SystemGesture::goHome, 0.5, 1, DigitizerEdge::bottom},
        {"iPhone", SystemGesture::notificationCenter, 0.3, 0, DigitizerEdge::top},
        {"iPad", SystemGesture::notificationCenter, 0.25, 0, DigitizerEdge::top},
        {"iPad", SystemGesture::dock, 0.5, 1, DigitizerEdge::bottom},
        {"iPhone", SystemGesture::spotlight, 0.5, 0.3, DigitizerEdge::none},
        {"Apple Watch", SystemGesture::notificationCenter, 0.3, 0, DigitizerEdge::top},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.family) + " " + std::string(title(c.gesture));
        ButtonRig rig(c.family);
        rig.engine->perform(c.gesture);
        const auto got = rig.received();
        // Stops the test before front() and back() are used on an empty list, and makes sure that
        // the first touch and the lift are two separate messages.
        ASSERT_GE(got.size(), 2u) << what;
        // The fields that aren't set keep their defaults, so this also pins the event type of the
        // first touch to the default one.
        SimulatorHIDEvent::Digitizer first;
        first.x = c.x;
        first.y = c.y;
        first.edge = c.edge;
        EXPECT_EQ(got.front(), rig.message({first})) << what;
        // The end point is taken from the gesture's own path, unlike the start, which the table
        // spells out. The flag selects the iPad's path; iPhone and Apple Watch rows both pass
        // false.
        const auto last = path(c.gesture, std::string(c.family) == "iPad").points.back();
        SimulatorHIDEvent::Digitizer lift;
        lift.x = last.x;
        lift.y = last.y;
        // Type 2 marks the lift, which has to come at the path's last point.
        lift.eventType = 2;
        lift.edge = c.edge;
        EXPECT_EQ(got.back(), rig.message({lift})) << what;
    }
}

// Queues three pieces of input without waiting between them, then checks that they ran in the
// order queued and that their key messages didn't interleave.
TEST(SimulatorEngineInputChain, QueuedArrowsArePressedInOrderOneAfterAnother) {
    ButtonRig rig("Apple TV");
    using Arrow = SimulatorEngine::RemoteArrow;
    // Guards order, which the queued pieces write while the test's own thread polls its size.
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard guard(mutex);
        order.push_back(std::move(what));
    };
    // Read before anything is queued, so the first piece's half second counts towards the total
    // checked at the end.
    const auto before = rig.runner->advanced();
    rig.engine->enqueueInput([&](SimulatorEngine& e) {
        e.sleep(0.5);  // a slow first piece: the next waits for it
        note("first");
    });
    // Notes its name before pressing, which shows when the piece began: it must come after "first"
    // even though that piece sleeps.
    rig.engine->enqueueInput([&](SimulatorEngine& e) {
        note("arrows");
        e.pressArrows({Arrow::down, Arrow::down, Arrow::down});
    });
    // Notes its name after pressing, so once "last" is in the list all six arrows have been
    // pressed and the messages can be compared.
    rig.engine->enqueueInput([&](SimulatorEngine& e) {
        e.pressArrows({Arrow::up, Arrow::left, Arrow::right});
        note("last");
    });
    // The lock is taken anew for each poll and released between polls, so waiting here doesn't
    // block the pieces from adding their names.
    ASSERT_TRUE(testing::waitUntil([&] {
        std::lock_guard guard(mutex);
        return order.size() == 3;
    }, 20s));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "arrows", "last"}));
    std::vector<XpcValue> expected;
    // Three downs (0x51), then up (0x52), left (0x50) and right (0x4F), each expanded into a key
    // down and a key up: twelve messages.
    for (std::uint32_t usage : {0x51, 0x51, 0x51, 0x52, 0x50, 0x4F}) {
        expected.push_back(rig.key(usage, true));
        expected.push_back(rig.key(usage, false));
    }
    EXPECT_EQ(rig.events(expected.size()), expected);
    // Each press held 0.06 s and followed by 0.08 s, after the half second.
    EXPECT_GE((rig.runner->advanced() - before).count(), 500 + 6 * 140);
}

// press() fails when input isn't ready, but pressArrows() returns normally: the arrow is dropped,
// nothing is sent, and the 80 ms pause after it still passes.
TEST(SimulatorEngineInputChain, ArrowsWhileInputIsntReadyAreSkipped) {
    ButtonRig rig("Apple TV", false);
    const auto slept = rig.sleptDuring([&] { rig.engine->pressArrows({SimulatorEngine::RemoteArrow::up}); });
    EXPECT_GE(slept, 80) << "the pause after a skipped press stays";
    EXPECT_TRUE(rig.received().empty());
}

// The hosted picture is 1600 by 900 pixels. The iPhone divides that by its point scale. Apple TV
// keeps 1600 by 900 as it is, but a 3840 by 2160 picture is halved to 1920 by 1080, so its size
// has to be worked out again when the picture changes.
TEST(SimulatorEngineScreen, ThePointSizeComesFromThePixelsAndTheScale) {
    ButtonRig phone("iPhone");
    const double scale = *phone.engine->pointScale();
    EXPECT_EQ(phone.engine->screenPointSize(), (Size{1600 / scale, 900 / scale}));
    ButtonRig tv("Apple TV");
    EXPECT_EQ(tv.engine->screenPointSize(), (Size{1600, 900}));
    tv.engine->video()->enqueue(PixelBufferPool::make(3840, 2160, pixelFormatBGRA)->take(), std::nullopt);
    // Waits until the surface reports the new width, since the point size is derived from the
    // picture and would otherwise be read from the old one.
    ASSERT_TRUE(testing::waitUntil([&] { return tv.engine->video()->frameSize().width == 3840; }));
    EXPECT_EQ(tv.engine->screenPointSize(), (Size{1920, 1080}));
}

// The engines aren't started, so these answers must depend on the platform alone and not on input
// being ready.
TEST(SimulatorEngineFlags, OnlyAnIPhoneOrIPadTakesComposedTextAndSharesTheClipboard) {
    for (const char* family : {"iPhone", "iPad", "Apple Watch", "Apple TV", "Apple Vision"}) {
        ButtonRig rig(family, false);
        const bool iOS = rig.engine->platform() == SimulatorPlatform::iOS;
        // "iP" begins both iPhone and iPad and none of the "Apple ..." families, so this ties the
        // expected flag to the family name independently of the engine.
        EXPECT_EQ(iOS, std::string(family).starts_with("iP")) << family;
        EXPECT_EQ(rig.engine->takesComposedText(), iOS) << family;
        EXPECT_EQ(rig.engine->sharesClipboard(), iOS) << family;
    }
}

// ---- Virtual devices ---------------------------------------------------------------------

constexpr const char* virtualTVType = "com.apple.CoreSimulator.SimDeviceType.Apple-TV-4K-3rd-generation-4K";
constexpr const char* virtualTVRuntime = "com.apple.CoreSimulator.SimRuntime.tvOS-27-0";

// True when the brightest cell of the picture is below 8. No picture, or an empty grid, counts as
// not dark: a wait for darkness can't pass before there is a picture, but "not dark" alone doesn't
// prove that something is shown.
bool dark(const SampleBufferSurface& video) {
    const auto grid = video.pictureGrid();
    // The empty check has to come before max_element, whose result for an empty range is the end
    // iterator and can't be dereferenced.
    return grid && !grid->cells.empty() && *std::max_element(grid->cells.begin(), grid->cells.end()) < 8;
}

// Shared base of the phone, watch and TV fixtures: it boots a virtual device under the name
// "Pressed" and looks up what is on its screen through accessibility. Each fixture supplies its
// platform and calls start() from SetUp.
class SimulatorEngineButtonsOnAVirtualDevice : public testing::VirtualSimulatorEngine {
protected:
    // The platform is passed in because platform() is pure virtual here and a derived override
    // can't be reached while this constructor runs.
    explicit SimulatorEngineButtonsOnAVirtualDevice(SimulatorPlatform platform) : VirtualSimulatorEngine(platform) {}

    void start(const std::string& type, const std::string& runtime, const char* family) {
        bootLive("Pressed", type, runtime, family);
    }
    // Reads the device afresh on each call, which is what lets the waits below see the screen
    // change. The flag is true only for Apple TV.
    std::vector<SimulatorAccessibility::Element> elements() {
        return SimulatorAccessibility::read(*device, platform() == SimulatorPlatform::tvOS).elements;
    }
    // Matches either the identifier or the label and returns the first hit, or nullopt if there is
    // none. The tests use it for things inside the app, such as "counter", and for the app's icon,
    // "Tolvane Test".
    std::optional<SimulatorAccessibility::Element> element(const std::string& name) {
        for (const auto& e : elements())
            if (e.identifier == name || e.label == name) return e;
        return std::nullopt;
    }
    virtual SimulatorPlatform platform() const = 0;
};

class SimulatorEngineButtonsOnAVirtualPhone : public SimulatorEngineButtonsOnAVirtualDevice {
protected:
    SimulatorEngineButtonsOnAVirtualPhone() : SimulatorEngineButtonsOnAVirtualDevice(SimulatorPlatform::iOS) {}
    SimulatorPlatform platform() const override { return SimulatorPlatform::iOS; }
    void SetUp() override {
        start(testing::StandInSimulators::iPhone, testing::StandInSimulators::iOSRuntime, "iPhone");
    }
};

// The steps build on each other: the app must be open before home can leave it, and the Home
// Screen must be showing before lock so that waking can be recognised by the same icon.
TEST_F(SimulatorEngineButtonsOnAVirtualPhone, HomeGoesHomeLockLocksAndWakesAndAShakeIsPosted) {
    sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
    ASSERT_TRUE(testing::waitUntil([&] { return element("counter").has_value(); }, 10s));
    engine->press(HardwareButton::home);
    // Both halves are needed: the counter being gone shows that the app was left, and the icon
    // shows that the Home Screen has arrived rather than a screen with nothing on it.
    ASSERT_TRUE(testing::waitUntil([&] { return !element("counter") && element("Tolvane Test"); }, 10s));

    engine->press(HardwareButton::lock);
    EXPECT_TRUE(testing::waitUntil([&] { return dark(*engine->video()); }, 10s));
    // The same button wakes the device. The icon is required as well as a lit picture, because
    // dark() is also false when there is no picture at all.
    engine->press(HardwareButton::lock);
    EXPECT_TRUE(testing::waitUntil([&] { return !dark(*engine->video()) && element("Tolvane Test"); }, 10s));

    engine->shake();
    // Read without waiting, so the notification command must already be recorded when shake()
    // returns. On a virtual device the shake is a simctl command, not a message to the input
    // service.
    const auto shakes = sims.invocations();
    EXPECT_NE(std::find(shakes.begin(), shakes.end(),
                        std::vector<std::string>{"simctl", "spawn", udid, "notifyutil", "-p",
                                                 "com.apple.UIKit.SimulatorShake"}),
              shakes.end());
}

class SimulatorEngineButtonsOnAVirtualWatch : public SimulatorEngineButtonsOnAVirtualDevice {
protected:
    SimulatorEngineButtonsOnAVirtualWatch() : SimulatorEngineButtonsOnAVirtualDevice(SimulatorPlatform::watchOS) {}
    SimulatorPlatform platform() const override { return SimulatorPlatform::watchOS; }
    void SetUp() override {
        start(testing::StandInSimulators::watch, testing::StandInSimulators::watchOSRuntime, "Apple Watch");
    }
    // The label of the first cell in reading order, or an empty string if there is no cell or it
    // has no label. It is read again on each call, so it follows the list as it scrolls.
    std::string firstVisibleRow() {
        for (const auto& e : elements())
            if (e.role == "AXCell") return e.label.value_or("");
        return "";
    }
};

TEST_F(SimulatorEngineButtonsOnAVirtualWatch, TheCrownScrollsTheList) {
    sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
    // Waits for the list to be at its top first; a turn made before the app is up would have
    // nothing to scroll.
    ASSERT_TRUE(testing::waitUntil([&] { return firstVisibleRow() == "Row 1"; }, 10s));
    // By the crown's rule this is a move of 3 × 60 = 180, well within the limit, and it is enough
    // to push Row 1 out so that Row 2 comes first.
    engine->turnCrown(60);
    EXPECT_TRUE(testing::waitUntil([&] { return firstVisibleRow() == "Row 2"; }, 10s)) << firstVisibleRow();
}

class SimulatorEngineButtonsOnAVirtualTV : public SimulatorEngineButtonsOnAVirtualDevice {
protected:
    SimulatorEngineButtonsOnAVirtualTV() : SimulatorEngineButtonsOnAVirtualDevice(SimulatorPlatform::tvOS) {}
    SimulatorPlatform platform() const override { return SimulatorPlatform::tvOS; }
    void SetUp() override { start(virtualTVType, virtualTVRuntime, "Apple TV"); }
};

// Walks through falling asleep, the press that only wakes the device, and a press that works
// again. Each stage waits for the one before it, as select acts on whatever has the focus.
TEST_F(SimulatorEngineButtonsOnAVirtualTV, ControlCentersPowerOffSleepsAndTheNextPressWakesItInstead) {
    ASSERT_TRUE(focusReaches("Tolvane Test"));
    engine->perform(SystemGesture::controlCenter);
    // Select must not be pressed until Power Off has the focus, or it would activate something
    // else.
    ASSERT_TRUE(focusReaches("Power Off"));
    engine->press(HardwareButton::select);
    // Asleep means both that a single element labelled PineBoard is left and that the picture is
    // dark; the next press depends on this state having been reached.
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto all = elements();
        return all.size() == 1 && all[0].label == "PineBoard" && dark(*engine->video());
    }, 10s));

    // A press on a sleeping device wakes it and then fails, so that the caller reads the screen
    // again instead of assuming that the select took effect.
    try {
        engine->press(HardwareButton::select);
        ADD_FAILURE() << "an asleep TV took a press";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Pressed was asleep (Control Center's Power Off): it's awake now, on its Home "
                                   "Screen. Nothing else was done: read the screen, then try again.");
        EXPECT_EQ(error.code(), ToolErrorCode::wokeFromSleep);
        // True although the select itself wasn't carried out: the device was woken, so the caller
        // can't treat this like a refusal that changed nothing.
        EXPECT_EQ(error.inputSent(), true);
    }
    // The focus back on the app's icon confirms the Home Screen that the message promised, and
    // only then is the picture checked for light.
    EXPECT_TRUE(focusReaches("Tolvane Test"));
    EXPECT_FALSE(dark(*engine->video()));
    // Awake, a press goes through again and nothing wakes it twice.
    engine->press(HardwareButton::select);
}

}  // namespace
}  // namespace tolvane
