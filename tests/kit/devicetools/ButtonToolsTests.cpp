// press_button, system_gesture, go_back, rotate, fold and turn_crown on a
// recording engine: what each sends, what it answers, and what it refuses
// before anything reaches the device.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "devicetools/ButtonTools.h"
#include "devicetools/DeviceHandlers.h"
#include "engine/CrownTurning.h"
#include "engine/FoldingFacts.h"
#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "screentools/PromptHandoff.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "support/GestureEngine.h"
#include "support/RecordingAndroidBackend.h"
#include "support/Refusal.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

using nlohmann::json;
using Node = AccessibilityTree::Node;
// The codes of the tools' own refusals: a wrong argument, and what the device has no control for.
constexpr auto badArgument = ToolErrorCode::invalidArguments;
constexpr auto cannot = ToolErrorCode::unsupported;
namespace tt = TolvaneTools;

// An engine that writes down every device operation the tools make, in
// order, and answers as the test sets it: its kind, a Back control, a
// rotation note, a hinge and pose, and failures.
class ButtonToolsEngine : public testing::GestureEngine, public CrownTurning, public FoldKnowing, public PanelKeeping {
public:
    using GestureEngine::GestureEngine;

    // The fold tests switch this to move between the tool's branches: the panel sentence appears
    // for a simulator, while knownToFold matters for a native engine only.
    EngineKind engineKind = EngineKind::simulator;
    bool backButton = false;
    // Handed back from rotate after the operation is logged. It survives clear(), so a loop has to
    // assign it for each case.
    std::optional<RotationNote> note;
    // Either this or reportedPose being set is enough for fold to accept the device. Setting
    // posture alone leaves the answer to be worded from the requested hinge angle, because no pose
    // can be read back.
    std::optional<FoldPosture> posture;
    std::optional<DevicePose> reportedPose;
    bool folds = false;
    std::optional<std::string> keptOn;
    std::optional<std::string> failure;  // every device operation throws this
    // Separate from failure because reading the size isn't a device operation: it goes through no
    // act() call and leaves no log line.
    bool sizeFails = false;
    // One line for each operation that went through, in order. A failed operation leaves no line,
    // so an empty log means nothing reached the device.
    std::vector<std::string> log;
    // Where each tap landed, in fractions of the screen. The log line is only "tap", so tests of
    // the position read this as well.
    std::vector<NormalizedPoint> taps;

    EngineKind kind() const override { return engineKind; }
    // The logged word is the button's raw value, which equals the tool's argument name. Tests can
    // therefore build the expected line from the argument, such as "press volume_up". Overriding
    // press hides the base class's other overloads, hence the using declaration that follows.
    void press(HardwareButton button) override { act("press " + std::string(rawValue(button))); }
    using DeviceEngine::press;
    void perform(SystemGesture gesture) override { act("perform " + std::string(rawValue(gesture))); }
    bool hasBackButton() const override { return backButton; }
    void goBack() override { act("goBack"); }
    // Logging comes first, so a set failure throws before the note can be returned.
    std::optional<RotationNote> rotate(DeviceOrientation orientation) override {
        act("rotate " + std::string(rawValue(orientation)));
        return note;
    }
    std::optional<FoldPosture> foldPosture() const override { return posture; }
    std::optional<DevicePose> pose() const override { return reportedPose; }
    // std::to_string writes a double with six decimals, so 90 is logged as "hinge 90.000000".
    // Expected lines must be built from a double in the same way; an int would give "hinge 90".
    void setHinge(double degrees) override { act("hinge " + std::to_string(degrees)); }
    void turnCrown(double amount) override { act("crown " + std::to_string(amount)); }
    bool knownToFold() override { return folds; }
    std::optional<std::string> screenKeptOn() const override { return keptOn; }
    // The point is stored only after act() returns, so a failing tap leaves neither a log line nor
    // a point.
    void tap(NormalizedPoint point) override {
        act("tap");
        taps.push_back(point);
    }
    // After logging, the stroke goes on to the base engine, whose sent list keeps its points,
    // duration and hold for the edge swipe checks.
    void swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) override {
        act("swipe");
        GestureEngine::swipe(points, duration, holdAtEnd);
    }
    Size screenSize() override {
        if (sizeFails) throw TolvaneError(std::string("the screen size can't be read"));
        return GestureEngine::screenSize();
    }

private:
    // Throws before it writes. That order lets refused() demand an empty log for engine failures
    // just as for the tools' own refusals.
    void act(std::string what) {
        if (failure) throw TolvaneError(*failure);
        log.push_back(std::move(what));
    }
};

// A single content comes out as its bare text, and further ones follow after a "---" line.
// Comparing the result with one sentence therefore also proves that the tool returned no second
// content.
std::string buttonToolsTexts(const std::vector<MCPContent>& contents) {
    std::string all;
    for (const auto& content : contents) all += (all.empty() ? "" : "\n---\n") + content.text;
    return all;
}

// The device class is what makes a record a watch ("Watch") or a Vision Pro ("RealityDevice") to
// the tools; the plain two-value record used elsewhere leaves it at its default.
DeviceRecord buttonToolsRecord(std::string udid, std::string name, std::string deviceClass) {
    DeviceRecord record{std::move(udid), std::move(name)};
    record.deviceClass = std::move(deviceClass);
    return record;
}

// A button node on a 390×844 screen.
Node buttonToolsButton(std::string id, std::optional<std::string> label, Rect frame) {
    return testing::elementNode(std::move(id), "Button", std::move(label), frame);
}

// Each test gets a fake host with one selected device and a recording engine behind it. Tests call
// a tool through call() or refused(), then compare the engine's log and the host's list of
// acted-on devices.
class ButtonTools : public ::testing::Test {
protected:
    using Handler = std::vector<MCPContent> (*)(const json&, const tt::ToolContext&);

    void SetUp() override { use(DeviceRecord{"PHONE-1", "Test Phone"}); }
    // The handoff is installed through a free function and not through the context, so it would
    // outlive the fixture and change the lock advice in later tests.
    void TearDown() override { tt::installPromptHandoff({}); }

    // Makes `record` the one device, driven by a fresh engine.
    void use(DeviceRecord record) {
        // Record list, selection and engine map must all agree on the udid for a call without a
        // device argument to reach this engine. Since the engine is new, set its note, posture,
        // tree or kind after use(), not before.
        device = record;
        engine = std::make_shared<ButtonToolsEngine>(record);
        host->records = {record};
        host->selected = record.udid.text();
        host->engines = {{record.udid.text(), engine}};
        host->acted.clear();
    }
    // For calls expected to succeed. An exception from the tool isn't caught here, so it fails the
    // test.
    std::string call(Handler handler, const json& arguments) {
        return buttonToolsTexts(handler(arguments, context));
    }
    // The failure's message; nothing may have reached the device or been
    // marked as the agent's action. With a code, the tool's own refusal
    // (nothing sent); without, the engine's failure passed on as it came.
    std::string refused(Handler handler, const json& arguments, std::optional<ToolErrorCode> code = std::nullopt) {
        // Wrapped in a lambda because both helpers run the call themselves in order to catch what
        // it throws.
        const auto run = [&] { handler(arguments, context); };
        const auto message = code ? testing::refusalMessage(run, *code) : testing::plainFailure(run);
        // The log must already be empty when refused() is called, so tests that made a successful
        // call before it run clear() first.
        EXPECT_TRUE(engine->log.empty()) << message;
        EXPECT_TRUE(host->acted.empty()) << message;
        return message;
    }
    // Empties what was recorded but keeps how the engine is set to answer: tree, note, posture and
    // failure stay. Loops call it first, then set the case's own answers.
    void clear() {
        engine->log.clear();
        engine->taps.clear();
        engine->sent.clear();
        host->acted.clear();
    }
    std::vector<std::string> acted() const { return host->acted; }
    // The expected acted() after one successful call: the device's udid exactly once. An action
    // marked twice, or on another device, fails the comparison.
    std::vector<std::string> once() const { return {device.udid.text()}; }

    DeviceRecord device;
    std::shared_ptr<ButtonToolsEngine> engine;
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<tt::Listings> listings = std::make_shared<tt::Listings>();
    // Must stay below host and listings, since members are initialized in declaration order. It is
    // built once per test, so use() changes the host in place instead of replacing it.
    tt::ToolContext context{host, listings, {}};
};

// ---- press_button

TEST_F(ButtonTools, PressesEveryButtonByItsExactName) {
    // Names as the tool takes them, each with the display name its answer uses, which isn't always
    // the same words: play_pause is reported as "Play/Pause".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"home", "Pressed Home."},           {"volume_up", "Pressed Volume Up."},
        {"volume_down", "Pressed Volume Down."}, {"mute", "Pressed Mute."},
        {"siri", "Pressed Siri."},           {"select", "Pressed Select."},
        {"menu", "Pressed Menu."},           {"play_pause", "Pressed Play/Pause."},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        clear();
        EXPECT_EQ(call(tt::pressButton, {{"button", name}}), answer);
        EXPECT_EQ(engine->log, std::vector<std::string>{"press " + name});
        EXPECT_EQ(acted(), once());
    }
    // Matching is exact: a capital letter, or a space in place of the underscore, is refused.
    // "back" is no button here, and a number or a missing argument gets the same message as an
    // unknown name.
    for (const json& arguments : {json{{"button", "Home"}}, json{{"button", "volume up"}}, json{{"button", "back"}},
                                  json{{"button", 1}}, json::object()}) {
        SCOPED_TRACE(arguments.dump());
        clear();
        EXPECT_EQ(refused(tt::pressButton, arguments, badArgument), "Unknown button");
    }
}

// On Android a button named after an Apple device's says the key it sent.
TEST_F(ButtonTools, OnAndroidAButtonOfAnotherFamilysNameSaysItsKey) {
    use(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted)));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"siri", "Pressed Siri (on Android, the Assist key)."},
        {"select", "Pressed Select (on Android, the D-pad Center key)."},
        {"menu", "Pressed Menu (on Android, the Back key)."},
        {"home", "Pressed Home."},
        {"play_pause", "Pressed Play/Pause."},
    };
    // Only the answer changes on Android: the engine is still asked for the button by its given
    // name, so "siri" logs "press siri". Home and Play/Pause get no added words.
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        clear();
        EXPECT_EQ(call(tt::pressButton, {{"button", name}}), answer);
        EXPECT_EQ(engine->log, std::vector<std::string>{"press " + name});
    }
}

// The advice depends on the record and on whether a passcode is saved, not on the engine's kind,
// which stays at its default through all the parts below.
TEST_F(ButtonTools, LockAdviceNamesTheDevicesSecret) {
    const std::string iphone = "Pressed Lock. If that locked Test Phone, only the user can unlock it (Face ID or "
                               "passcode): ask them with request_human_action (for Tolvane to unlock it, they save its "
                               "passcode in Settings \u203A Automation with Always Allow, or give it to you for "
                               "set_automation) when you need it unlocked.";
    EXPECT_EQ(call(tt::pressButton, {{"button", "lock"}}), iphone);
    EXPECT_EQ(engine->log, std::vector<std::string>{"press lock"});

    // With a saved passcode Tolvane unlocks it itself.
    std::vector<std::string> asked;
    // The second member is asked, with the kind of secret and the udid, how a request would be
    // handled. Answering typesSecret turns the advice from asking the user into Tolvane unlocking
    // the device.
    tt::installPromptHandoff({{}, [&](const std::string& kind, const std::string& udid) {
                                  asked.push_back(kind + " for " + udid);
                                  return ActForUser::Handling::typesSecret(SavedSecretKind::passcode);
                              }});
    EXPECT_EQ(call(tt::pressButton, {{"button", "lock"}}),
              "Pressed Lock. If that locked Test Phone, Tolvane unlocks it with the passcode the user saved: call "
              "request_human_action when you need it unlocked.");
    // One question per press, about the passcode and for the pressed device.
    EXPECT_EQ(asked, std::vector<std::string>{"passcode for PHONE-1"});
    // The callback holds a reference to the local asked, which is gone by the time TearDown runs.
    // Removing it here also puts the next devices back to having no saved passcode.
    tt::installPromptHandoff({});

    use(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted)));
    EXPECT_EQ(call(tt::pressButton, {{"button", "lock"}}),
              "Pressed Lock. If that locked Pixel 9, only the user can unlock it (PIN, pattern or password): ask them "
              "with request_human_action (for Tolvane to unlock it, they save its passcode in Settings \u203A "
              "Automation with Always Allow, or give it to you for set_automation) when you need it unlocked.");

    // For this record the advice leaves out saving a passcode for Tolvane and only says to ask the
    // user.
    use(testing::bootedPhoneRecord("SIM-1", "Sim Phone"));
    EXPECT_EQ(call(tt::pressButton, {{"button", "lock"}}),
              "Pressed Lock. If that locked Sim Phone, only the user can unlock it (Face ID or passcode): ask them "
              "with request_human_action when you need it unlocked.");
}

// One failure text serves all four tools, so the comparison shows that none of them adds words of
// its own or swaps in another message.
TEST_F(ButtonTools, EngineFailuresPassUnchangedAndMarkNothing) {
    engine->failure = "Test Phone has no Siri button";
    engine->note = RotationNote(RotationNote::Kind::screenStayed, std::string("never seen"));
    // Without a posture, fold would refuse the device as not foldable and never reach the failing
    // setHinge.
    engine->posture = FoldPosture::open;
    struct Case {
        Handler handler;
        json arguments;
    };
    const std::vector<Case> cases = {
        {tt::pressButton, {{"button", "siri"}}},
        {tt::systemGesture, {{"gesture", "spotlight"}}},
        {tt::rotate, {{"orientation", "portrait"}}},
        {tt::fold, {{"posture", "open"}}},
    };
    // No clear() is needed between cases, since a failing engine writes nothing down.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(refused(c.handler, c.arguments), "Test Phone has no Siri button");
    }
}

TEST_F(ButtonTools, PressAndBackAppendTheScreenAfterwards) {
    engine->tree = [] { return testing::appReading({buttonToolsButton("b", "Play", Rect(20, 100, 80, 44))}, 1, "Mixer"); };
    const auto pressed = tt::pressButton({{"button", "home"}, {"then", "elements"}}, context);
    // ASSERT rather than EXPECT, because the lines below index the second content and would read
    // past the end if it were missing.
    ASSERT_EQ(pressed.size(), 2u);
    EXPECT_EQ(pressed[0].text, "Pressed Home.");
    EXPECT_NE(pressed[1].text.find("\"Play\""), std::string::npos) << pressed[1].text;

    // With a Back control go_back presses it directly, so the same tree, which has no back button
    // in it, still gives "Pressed Back."
    engine->backButton = true;
    const auto back = tt::goBack({{"then", "elements"}}, context);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].text, "Pressed Back.");
    EXPECT_NE(back[1].text.find("\"Play\""), std::string::npos) << back[1].text;
}

// ---- system_gesture

TEST_F(ButtonTools, PerformsTheOfferedGestures) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"go_home", "Performed Go Home (swipe up)."},
        {"app_switcher", "Performed App Switcher."},
        {"control_center", "Performed Control Center."},
        {"notification_center", "Performed Notification Center."},
        {"spotlight", "Performed Spotlight Search."},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        clear();
        // "then" is passed on purpose: the answer must still be the one sentence, so for these
        // gestures no element listing is appended.
        EXPECT_EQ(call(tt::systemGesture, {{"gesture", name}, {"then", "elements"}}), answer);
        EXPECT_EQ(engine->log, std::vector<std::string>{"perform " + name});
        EXPECT_EQ(acted(), once());
    }
    // The gesture is "go_home" in lower case, so "home" and "Go_Home" are both refused, as are a
    // boolean and a missing argument.
    for (const json& arguments : {json{{"gesture", "dock"}}, json{{"gesture", "Go_Home"}}, json{{"gesture", "home"}},
                                  json{{"gesture", true}}, json::object()}) {
        SCOPED_TRACE(arguments.dump());
        clear();
        EXPECT_EQ(refused(tt::systemGesture, arguments, badArgument), "Unknown gesture");
    }
}

// An Android phone's shade comes down as the phone lets it: the answer says
// what its screen shows then, the system UI's window in front or not.
TEST_F(ButtonTools, OnAndroidTheShadesAnswerSaysWhatTheScreenShows) {
    use(testing::androidPhoneRecord("Pixel 9"));
    // On Android the first node's identifier carries the package of the window in front, and that
    // is what the answer depends on. The reading has this node even when it is given no elements.
    const auto inFront = [](std::string package) {
        auto tree = testing::appReading({}, 1, "front");
        tree.nodes[0].identifier = std::move(package);
        return tree;
    };
    struct Case {
        const char* name;
        std::function<AccessibilityTree()> tree;
        const char* gesture;
        std::string answer;
    };
    // Three outcomes: the system UI in front means the shade shows, any other package means it was
    // sent but didn't come down, and a reading that throws leaves it open. None of them is an
    // error to the caller.
    const std::vector<Case> cases{
        {"the quick settings show", [&] { return inFront("com.android.systemui"); }, "control_center",
         "Performed Control Center: Quick Settings show on Pixel 9 (go_back or press_button home closes them)."},
        {"the notifications show", [&] { return inFront("com.android.systemui"); }, "notification_center",
         "Performed Notification Center: the notification shade shows on Pixel 9 (go_back or press_button home "
         "closes it)."},
        {"the app stays in front", [&] { return inFront("com.example.kiosk"); }, "control_center",
         "Sent Control Center to Pixel 9, but its screen doesn't show Quick Settings: a locked phone, or an app "
         "pinned to the screen, keeps the shade from coming down. Take a screenshot to see what it shows."},
        {"the screen can't be read", [] () -> AccessibilityTree { throw TolvaneError(std::string("no dump")); },
         "notification_center",
         "Performed Notification Center, but Pixel 9's screen couldn't be read to see whether the notification shade "
         "shows: take a screenshot to check."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // Set after clear(), which leaves the tree alone; otherwise the previous case's screen
        // would be read.
        engine->tree = c.tree;
        EXPECT_EQ(call(tt::systemGesture, {{"gesture", c.gesture}}), c.answer);
        // The gesture goes out once in every case. What the screen shows affects the wording only,
        // and there is no second try when the shade stays up.
        EXPECT_EQ(engine->log, std::vector<std::string>{"perform " + std::string(c.gesture)});
        EXPECT_EQ(acted(), once());
    }
}

// ---- go_back

TEST_F(ButtonTools, BackControlsPressBack) {
    engine->backButton = true;
    EXPECT_EQ(call(tt::goBack, json::object()), "Pressed Back.");
    EXPECT_EQ(engine->log, std::vector<std::string>{"goBack"});
    EXPECT_EQ(acted(), once());
}

// The refusal comes before any look for a back button and before the edge swipe, which other
// devices without a Back control fall back to.
TEST_F(ButtonTools, VisionProHasNoBackGesture) {
    use(buttonToolsRecord("VISION-1", "Vision", "RealityDevice"));
    EXPECT_EQ(testing::refusalMessage([&] { tt::goBack(json::object(), context); }, ToolErrorCode::unsupported),
              "Nothing was sent: Vision is an Apple Vision Pro: visionOS has no Back gesture. Tap the back button at "
              "the top left of the app's window (take_screenshot shows it; list_elements reads the screen with OCR).");
    EXPECT_TRUE(engine->log.empty());
}

// The order go_back keeps without a Back control: an enabled on-screen button with the BackButton
// identifier, then one whose whole label matches, then a swipe from the left edge. Each case
// either names the point tapped or expects the swipe.
TEST_F(ButtonTools, TapsTheScreensBackButtonElseSwipesFromTheEdge) {
    // Spans x 8 to 88 and y 50 to 94, so its center is (48, 72), the point expected wherever no
    // activation point is used.
    const Rect bar(8, 50, 80, 44);
    auto disabled = buttonToolsButton("d", "Back", bar);
    disabled.isEnabled = false;
    auto identified = buttonToolsButton("i", "Inbox", Rect(300, 50, 80, 44));
    // The identifier alone marks it as the back button: its label, "Inbox", wouldn't match.
    identified.identifier = "BackButton";
    auto traitOnly = testing::elementNode("t", "Image", std::string("Back"), bar);
    // The type is Image, so only the trait can make it count as a button; the answer still names
    // the type.
    traitOnly.traits = {"Button"};
    auto pointed = buttonToolsButton("p", "Back", bar);
    // Lies inside the frame, so it is tapped instead of the center.
    pointed.activationPoint = Point{20, 60};
    auto pointOff = buttonToolsButton("o", "Back", bar);
    // Lies outside the frame, so it is ignored and the center (48, 72) is tapped.
    pointOff.activationPoint = Point{200, 400};
    struct Case {
        std::string name;
        std::vector<Node> nodes;
        std::string answer;  // empty: the edge swipe
        NormalizedPoint at{0, 0};
    };
    // Labels are compared without case, accents or outer white space, so "  Go Bäck\n" matches,
    // but "Back to List" doesn't because the whole label must fit. That button's center is (9 +
    // 81/2, 51 + 43/2) = (49.5, 72.5): the tap uses the exact value, while the answer drops the
    // fractions and says (49, 72). The frame starting at x -90 ends at -10, so it is off the
    // screen.
    const std::vector<Case> cases = {
        {"identifier beats an earlier label",
         {buttonToolsButton("a", "Back", bar), identified},
         "Tapped \"Inbox\" (Button) at (340, 72).",
         {340.0 / 390, 72.0 / 844}},
        {"label folded and trimmed", {buttonToolsButton("g", "  Go Bäck\n", Rect(9, 51, 81, 43))},
         "Tapped \"  Go Bäck\n\" (Button) at (49, 72).", {49.5 / 390, 72.5 / 844}},
        {"a button by its trait", {traitOnly}, "Tapped \"Back\" (Image) at (48, 72).", {48.0 / 390, 72.0 / 844}},
        {"its activation point", {pointed}, "Tapped \"Back\" (Button) at (20, 60).", {20.0 / 390, 60.0 / 844}},
        {"an activation point off the button", {pointOff}, "Tapped \"Back\" (Button) at (48, 72).",
         {48.0 / 390, 72.0 / 844}},
        {"no label", [&] {
             // The identifier still finds the button when it has no label; the answer then says
             // "the back button" where the quoted label would stand.
             auto node = identified;
             node.label.reset();
             return std::vector<Node>{node};
         }(),
         "Tapped the back button (Button) at (340, 72).", {340.0 / 390, 72.0 / 844}},
        {"a longer label", {buttonToolsButton("l", "Back to List", bar)}, ""},
        {"disabled", {disabled}, ""},
        {"off the screen", {buttonToolsButton("x", "Back", Rect(-90, 50, 80, 44))}, ""},
        {"not a button", {testing::elementNode("s", "StaticText", std::string("Back"), bar)}, ""},
        {"nothing", {}, ""},
    };
    const std::string swiped = "No back button on screen, so swiped in from the left edge. Check with list_elements or "
                               "take_screenshot: on a screen with nothing to go back to, it may have done nothing.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // Refers to the current case by reference, so it is replaced on each turn and used only
        // within it.
        engine->tree = [&] { return testing::appReading(c.nodes, 1, "Mail"); };
        if (c.answer.empty()) {
            EXPECT_EQ(call(tt::goBack, json::object()), swiped);
            EXPECT_EQ(engine->log, std::vector<std::string>{"swipe"});
            ASSERT_EQ(engine->sent.size(), 1u);
            const auto& stroke = engine->sent.front();
            ASSERT_EQ(stroke.points.size(), 2u);
            // On a 390-point-wide screen the stroke runs from 0.004 × 390, about 1.6 points from
            // the left edge, to 0.7 × 390 = 273, level at half height. The start has to be this
            // close to the edge to count as a back swipe and not as a drag in the content.
            EXPECT_EQ(stroke.points[0], (NormalizedPoint{0.004, 0.5}));
            EXPECT_EQ(stroke.points[1], (NormalizedPoint{0.7, 0.5}));
            EXPECT_EQ(stroke.duration, 0.3);
            EXPECT_EQ(stroke.holdAtEnd, 0);
        } else {
            EXPECT_EQ(call(tt::goBack, json::object()), c.answer);
            EXPECT_EQ(engine->log, std::vector<std::string>{"tap"});
            ASSERT_EQ(engine->taps.size(), 1u);
            // Compared with a small tolerance because points are turned into fractions of the
            // screen by floating-point division.
            EXPECT_NEAR(engine->taps[0].x, c.at.x, 1e-9);
            EXPECT_NEAR(engine->taps[0].y, c.at.y, 1e-9);
        }
        EXPECT_EQ(acted(), once());
    }
}

TEST_F(ButtonTools, UnreadableOrStaleScreensGetTheEdgeSwipe) {
    // This button would be tapped on a fresh reading, so a swipe below can only come from the
    // reading being stale or failing.
    const auto withBack = [] {
        return testing::appReading({buttonToolsButton("b", "Back", Rect(8, 50, 80, 44))}, 1, "Mail");
    };
    engine->tree = [&] {
        auto tree = withBack();
        tree.isLikelyStale = true;
        return tree;
    };
    // rfind with position 0 can match only at the start, so this checks the answer's beginning
    // without repeating the whole sentence.
    EXPECT_EQ(call(tt::goBack, json::object()).rfind("No back button on screen", 0), 0u);
    EXPECT_EQ(engine->log, std::vector<std::string>{"swipe"});

    clear();
    // A reading that throws doesn't fail go_back: it counts as finding no button.
    engine->tree = []() -> AccessibilityTree { throw TolvaneError(std::string("no tree")); };
    EXPECT_EQ(call(tt::goBack, json::object()).rfind("No back button on screen", 0), 0u);
    EXPECT_EQ(engine->log, std::vector<std::string>{"swipe"});

    // A screen size that can't be read is the tool's failure.
    clear();
    engine->tree = withBack;
    engine->sizeFails = true;
    // The tree is readable and holds a back button, so what stops the call is the size, needed to
    // turn the button's point into fractions. Nothing is tapped or swiped instead.
    EXPECT_EQ(refused(tt::goBack, json::object()), "the screen size can't be read");
}

TEST_F(ButtonTools, BackButtonsAreLookedForOnTheScreenSizeGiven) {
    // A point of it on screen is enough; three quarters of one isn't. An
    // element of an app's process passes wherever it lies.
    auto edge = [](double x) { return buttonToolsButton("e", "Back", Rect(x, 50, 80, 44)); };
    // With x at -79 and a width of 80 the right edge is at 1, so one point is visible. At -79.25
    // it is at 0.75, which is too little.
    auto tree = testing::appTree({edge(-79)}, 7, "Mail");
    EXPECT_TRUE(tt::backButton(tree, 390, 844).has_value());
    tree = testing::appTree({edge(-79.25)}, 7, "Mail");
    EXPECT_FALSE(tt::backButton(tree, 390, 844).has_value());
    EXPECT_TRUE(tt::backButton(tree, 0, 844).has_value()) << "a screen without a size takes every element";
    auto owned = edge(-500);
    // The same process id as the tree's app. That skips the on-screen test, so even x -500 is
    // accepted.
    owned.pid = 7;
    tree = testing::appTree({owned}, 7, "Mail");
    EXPECT_TRUE(tt::backButton(tree, 390, 844).has_value());
    // Well within the screen and labeled "Back", so its zero height is the only reason to turn it
    // down.
    auto flat = buttonToolsButton("f", "Back", Rect(8, 50, 80, 0));
    tree = testing::appTree({flat}, 7, "Mail");
    EXPECT_FALSE(tt::backButton(tree, 390, 844).has_value()) << "no height";
}

// ---- rotate

TEST_F(ButtonTools, RotatesAndExplainsTheNote) {
    using Kind = RotationNote::Kind;
    struct Case {
        std::string orientation;
        std::optional<RotationNote> note;
        std::string answer;
    };
    // The note's kind picks the opening words: "Rotated to" when the screen followed, including
    // after rotation lock was turned off, and "Turned the device to" when it stayed or didn't
    // confirm. The note's text follows, then its advice if it has any.
    const std::vector<Case> cases = {
        {"portrait", std::nullopt, "Rotated to portrait."},
        {"landscape_left", RotationNote(Kind::screenStayed, std::string("The Home Screen stayed upright."), "Open an app."),
         "Turned the device to landscape_left. The Home Screen stayed upright. Open an app."},
        {"landscape_right", RotationNote(Kind::screenUnconfirmed, std::string("The screen didn't confirm it.")),
         "Turned the device to landscape_right. The screen didn't confirm it."},
        {"portrait_upside_down", RotationNote(Kind::lockRotationTurnedOff, std::string("Rotation lock was turned off.")),
         "Rotated to portrait_upside_down. Rotation lock was turned off."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        clear();
        engine->note = c.note;
        EXPECT_EQ(call(tt::rotate, {{"orientation", c.orientation}}), c.answer);
        EXPECT_EQ(engine->log, std::vector<std::string>{"rotate " + c.orientation});
        EXPECT_EQ(acted(), once());
    }
    // No near match is accepted: "landscape" doesn't say which side, and camel case or a capital
    // letter isn't folded.
    for (const json& arguments : {json{{"orientation", "landscape"}}, json{{"orientation", "landscapeLeft"}},
                                  json{{"orientation", "Portrait"}}, json::object()}) {
        SCOPED_TRACE(arguments.dump());
        clear();
        EXPECT_EQ(refused(tt::rotate, arguments, badArgument), "Unknown orientation");
    }
}

// ---- fold

TEST_F(ButtonTools, FoldsToAnAngleOrAPosture) {
    // Makes the device foldable. It stays closed through all the cases, so an answer such as
    // "open" must come from the requested angle and not from this value.
    engine->posture = FoldPosture::closed;
    struct Case {
        json arguments;
        double hinge;
        std::string answer;
    };
    // A numeric angle wins over a posture: 90 with "closed" sends 90. An angle given as text
    // counts as absent, so "90" with "closed" falls back to the posture and sends 0. half_open
    // stands for 130 degrees.
    const std::vector<Case> cases = {
        {{{"angle", 90}, {"posture", "closed"}}, 90, "Test Phone: hinge 90°, half open."},
        {{{"angle", 0}}, 0, "Test Phone: hinge 0°, closed."},
        {{{"angle", 180.0}}, 180, "Test Phone: hinge 180°, open."},
        {{{"posture", "half_open"}}, 130, "Test Phone: hinge 130°, half open."},
        {{{"posture", "open"}}, 180, "Test Phone: hinge 180°, open."},
        {{{"angle", "90"}, {"posture", "closed"}}, 0, "Test Phone: hinge 0°, closed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        clear();
        EXPECT_EQ(call(tt::fold, c.arguments), c.answer);
        EXPECT_EQ(engine->log, std::vector<std::string>{"hinge " + std::to_string(c.hinge)});
        EXPECT_EQ(acted(), once());
    }
    // A number outside 0 to 180 is refused even beside a valid posture: -1 with "open" doesn't
    // fall back. A text angle on its own is treated as nothing given, so the message asks for an
    // angle or a posture.
    const std::vector<std::pair<json, std::string>> refusals = {
        {{{"angle", 180.5}}, "angle is from 0 (closed) to 180 (open flat)"},
        {{{"angle", -1}, {"posture", "open"}}, "angle is from 0 (closed) to 180 (open flat)"},
        {json::object(), "Give an angle (0\u2013180) or a posture (closed, half_open, open)"},
        {{{"angle", "90"}}, "Give an angle (0\u2013180) or a posture (closed, half_open, open)"},
        {{{"posture", "half"}}, "posture is closed, half_open or open"},
        {{{"posture", "Open"}}, "posture is closed, half_open or open"},
    };
    for (const auto& [arguments, message] : refusals) {
        SCOPED_TRACE(arguments.dump());
        clear();
        EXPECT_EQ(refused(tt::fold, arguments, badArgument), message);
    }
}

TEST_F(ButtonTools, OnlyFoldablesFold) {
    const std::string doesntFold = "Test Phone doesn't fold: fold moves the hinge of a foldable device only. Name a "
                                   "foldable with device, or turn this one with rotate.";
    // Neither a posture nor a pose: a phone, an Android device, and a real
    // device not known to fold.
    EXPECT_EQ(refused(tt::fold, {{"angle", 90}}, cannot), doesntFold);
    engine->engineKind = EngineKind::android;
    engine->folds = true;  // only a real device's engine is asked
    EXPECT_EQ(refused(tt::fold, {{"angle", 90}}, cannot), doesntFold);
    engine->engineKind = EngineKind::native;
    engine->folds = false;
    EXPECT_EQ(refused(tt::fold, {{"angle", 90}}, cannot), doesntFold);

    // For a native engine this is enough by itself: neither a posture nor a pose has been set.
    engine->folds = true;
    EXPECT_EQ(call(tt::fold, {{"posture", "closed"}}), "Test Phone: hinge 0°, closed.");

    // A pose alone shows a foldable; the answer is the pose read afterwards.
    use(DeviceRecord{"PHONE-2", "Duo"});
    engine->reportedPose = DevicePose{93.4, 2, 1, true};
    // The request was 120, but the pose read back says 93.4, shown as 93. The log line below
    // confirms that 120 was what the hinge was sent.
    EXPECT_EQ(call(tt::fold, {{"angle", 120}}), "Duo: hinge 93°, half open, StandBy.");
    EXPECT_EQ(engine->log, std::vector<std::string>{"hinge " + std::to_string(120.0)});
}

TEST_F(ButtonTools, SimulatorsTellThePanelTheyKeptOn) {
    use(testing::bootedPhoneRecord("SIM-DUO", "Duo Simulator"));
    engine->posture = FoldPosture::open;
    // The screen's name is put into the answer as it is given here.
    engine->keptOn = "inner";
    EXPECT_EQ(call(tt::fold, {{"posture", "closed"}}),
              "Duo Simulator: hinge 0°, closed. The simulator kept its inner screen on, as iPhone Duo simulators "
              "sometimes do after a fold; take_screenshot shows that screen. Restarting the simulator resets it.");
    // Only a simulator's engine says that.
    engine->engineKind = EngineKind::native;
    // The record and the kept-on screen are unchanged from the call above, so the engine's kind
    // alone drops the extra sentences.
    EXPECT_EQ(call(tt::fold, {{"posture", "closed"}}), "Duo Simulator: hinge 0°, closed.");
}

// ---- turn_crown

TEST_F(ButtonTools, TurnsAWatchsCrown) {
    use(buttonToolsRecord("WATCH-1", "Wrist", "Watch"));
    struct Case {
        double amount;
        std::string answer;
    };
    // The sign gives the direction, positive for down, and the answer shows the size rounded with
    // halves going up: 1999.5 reads as 2000 and -2.5 as 3. An amount of 0.4 is accepted although
    // it reads as 0.
    const std::vector<Case> cases = {
        {60, "Turned Wrist's Digital Crown down by 60 points."},
        {-60, "Turned Wrist's Digital Crown up by 60 points."},
        {2000, "Turned Wrist's Digital Crown down by 2000 points."},
        {-2000, "Turned Wrist's Digital Crown up by 2000 points."},
        {1999.5, "Turned Wrist's Digital Crown down by 2000 points."},
        {-2.5, "Turned Wrist's Digital Crown up by 3 points."},
        {0.4, "Turned Wrist's Digital Crown down by 0 points."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        clear();
        EXPECT_EQ(call(tt::turnCrown, {{"amount", c.amount}}), c.answer);
        // The engine gets the amount unrounded and with its sign: 1999.5 is logged as "crown
        // 1999.500000".
        EXPECT_EQ(engine->log, std::vector<std::string>{"crown " + std::to_string(c.amount)});
        EXPECT_EQ(acted(), once());
    }
    // The range is checked before rounding and includes its ends: 2000 passes and 2000.5 doesn't.
    // Exactly 0 is refused because it turns nothing, and a number given as text isn't converted.
    for (const json& arguments : {json{{"amount", 0}}, json{{"amount", 2000.5}}, json{{"amount", -2000.5}},
                                  json{{"amount", "60"}}, json::object()}) {
        SCOPED_TRACE(arguments.dump());
        clear();
        EXPECT_EQ(refused(tt::turnCrown, arguments, badArgument),
                  "amount is a number of points from -2000 to 2000 (not 0)");
    }
}

TEST_F(ButtonTools, OnlyWatchesHaveACrown) {
    const auto noCrown = [](const std::string& name) {
        return name + " has no Digital Crown: turn_crown turns an Apple Watch's only. Scroll this device with scroll "
                      "or swipe, or name a watch with device.";
    };
    EXPECT_EQ(refused(tt::turnCrown, {{"amount", 60}}, cannot), noCrown("Test Phone"));

    // A watch whose engine can't turn the crown.
    const auto watch = buttonToolsRecord("WATCH-2", "Plain Watch", "Watch");
    // The host is set up by hand because use() would install ButtonToolsEngine, which can turn a
    // crown. A plain GestureEngine can't, so being a watch isn't enough.
    host->records = {watch};
    host->selected = watch.udid.text();
    host->engines = {{watch.udid.text(), std::make_shared<testing::GestureEngine>(watch)}};
    // Called without refused(), whose log check looks at the fixture's engine, and that engine no
    // longer belongs to the host's device.
    EXPECT_EQ(testing::refusalMessage([&] { tt::turnCrown({{"amount", 60}}, context); }, cannot),
              noCrown("Plain Watch"));

    use(buttonToolsRecord("VISION-1", "Vision", "RealityDevice"));
    // An amount of 0 would be a wrong argument on a watch. Getting unsupported here shows that the
    // device is checked before the amount.
    EXPECT_EQ(testing::refusalMessage([&] { tt::turnCrown({{"amount", 0}}, context); }, ToolErrorCode::unsupported),
              "Nothing was sent: Vision is an Apple Vision Pro: turning its Digital Crown (immersion) isn't available "
              "here; press_button home presses it.");
    EXPECT_TRUE(engine->log.empty());
}

// ---- device resolution comes first

TEST_F(ButtonTools, AnUnknownDeviceIsRefusedBeforeTheArguments) {
    struct Case {
        Handler handler;
        json arguments;
    };
    // Apart from go_back, which needs no argument, each call also carries a value its tool
    // refuses. If arguments were checked first, the code would be invalidArguments instead of
    // deviceNotFound.
    const std::vector<Case> cases = {
        {tt::pressButton, {{"button", "Home"}}},   {tt::systemGesture, {{"gesture", "dock"}}},
        {tt::goBack, json::object()},              {tt::rotate, {{"orientation", "landscape"}}},
        {tt::fold, {{"posture", "half"}}},         {tt::turnCrown, {{"amount", 0}}},
    };
    for (const auto& c : cases) {
        auto arguments = c.arguments;
        // Test Phone is still selected, so a tool that fell back to the selected device would not
        // answer with deviceNotFound.
        arguments["device"] = "Nowhere";
        SCOPED_TRACE(arguments.dump());
        try {
            c.handler(arguments, context);
            // Reached only when the handler returns normally; without it, a tool that accepted the
            // unknown device could pass unnoticed.
            ADD_FAILURE() << "nothing was refused";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.code(), ToolErrorCode::deviceNotFound) << error.message();
        }
        EXPECT_TRUE(engine->log.empty());
    }
}

}  // namespace
}  // namespace tolvane
