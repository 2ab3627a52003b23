/*
 * Checks how a Lock Screen is opened with Home, how a passcode keypad or a single text field is
 * recognised in an accessibility tree, and how a passcode is tapped on the keypad.
 * LockScreenEngine plays the device: its callbacks answer from the test's script, often by looking
 * at homePresses, so one press can change what the next question returns. Tests with pauses first
 * set up a manual clock and then a runner that moves it in fixed steps. The time the runner has
 * advanced is then the exact sum of the pauses.
 */
#include "handoffs/LockScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/TypingSecret.h"
#include "FakeAgentHost.h"
#include "foundation/TolvaneError.h"
#include "LoggedErrors.h"
#include "ManualClockRunner.h"
#include "ScopedManualClock.h"
#include "ScriptedEngine.h"

namespace tolvane {
namespace {

using Node = AccessibilityTree::Node;

// A device whose lock state, Lock Screen and Home button a test scripts;
// it notes Home presses and taps (with whether a secret was being typed).
class LockScreenEngine : public testing::ScriptedEngine {
public:
    // The kind defaults to native because the keypad is tapped only there; simulator and Android
    // engines are refused.
    explicit LockScreenEngine(DeviceRecord record, EngineKind kind = EngineKind::native)
        : ScriptedEngine(std::move(record)), kind_(kind) {}

    // Left unset, this and lockShown answer "unknown", not "no".
    std::function<std::optional<bool>()> locked;
    std::function<std::optional<bool>()> lockShown;
    std::function<void(int press)> onHome;  // may throw
    int homePresses = 0;
    // Whether a secret is being typed is noted at the moment of the tap. Asked after typing has
    // ended, it would be false for every tap.
    struct Tap {
        NormalizedPoint at;
        bool secret;
    };
    std::vector<Tap> taps;
    std::optional<std::int64_t> turns = 0;
    // Matches the frame of the app node in keypadTree, so with zero turns a point on the tree
    // divided by this size gives the tap's position.
    Size size{390, 844};

    EngineKind kind() const override { return kind_; }
    std::optional<bool> isLocked() override { return locked ? locked() : std::nullopt; }
    std::optional<bool> lockScreenShown() override { return lockShown ? lockShown() : std::nullopt; }
    // Any button but Home fails the test and isn't counted. The count goes up before onHome runs,
    // so a press that throws still counts and the callback sees 1 for the first press.
    void press(HardwareButton button) override {
        ASSERT_EQ(button, HardwareButton::home);
        ++homePresses;
        if (onHome) onHome(homePresses);
    }
    using DeviceEngine::press;
    void tap(NormalizedPoint point) override { taps.push_back({point, TypingSecret::active()}); }
    std::optional<std::int64_t> orientationTurns() const override { return turns; }
    Size screenSize() override { return size; }

private:
    EngineKind kind_;
};

DeviceRecord lockScreenRecord(const char* deviceClass, const char* name = "Alex's iPhone") {
    DeviceRecord record("00008140-000A1C2E3D4F5B6A", name);
    record.deviceClass = deviceClass;
    return record;
}

// Without a frame the node has no place on the screen. Such a field still counts as shown, but
// such a key gives no point to tap.
Node lockScreenNode(const char* type, std::optional<std::string> label, std::optional<Rect> frame = std::nullopt) {
    Node node;
    node.type = type;
    node.label = std::move(label);
    node.frame = frame;
    return node;
}

// An app node over a 390 × 844 screen and the keypad's keys: 1 … 9, then 0,
// each 80 points square, with `labels` in place of the digits where given.
AccessibilityTree keypadTree(std::vector<std::string> labels = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"},
                             const char* type = "Button") {
    AccessibilityTree tree;
    auto app = lockScreenNode("Application", "SpringBoard", Rect(0, 0, 390, 844));
    app.pid = 31;
    tree.nodes.push_back(app);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const double x = 35 + (i % 3) * 120.0, y = 300 + (i / 3) * 100.0;
        // Keys start at x 35, 155 and 275 and at y 300, 400, 500 and 600. The tenth key would land
        // at x 35 in the last row, so it is moved to 155, under the 8. The middle of the 0 is then
        // (195, 640).
        tree.nodes.push_back(lockScreenNode(type, labels[i], Rect(i == 9 ? 155 : x, y, 80, 80)));
    }
    // Indexes follow positions: the app is 0, and the key of labels[i] is node i + 1.
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.nodes[i].index = static_cast<std::int64_t>(i);
    return tree;
}

// Each row breaks one condition and meets the others. The answer is false, "not opened", and not
// the empty one that stands for a try without success. Before the first press an unknown lock
// state or Lock Screen is a reason to leave Home alone.
TEST(LockScreenOpening, PressesHomeOnlyOnARealPhoneOrTabletShowingAnUnlockedLockScreen) {
    struct Case {
        const char* what;
        DeviceRecord record;
        std::optional<bool> locked, shown;
    };
    const Case cases[] = {
        {"simulator", testing::bootedPhoneRecord("5D2E3A41-1B7C-4F0E-9A6B-2C8D4E6F1A3B", "Sim"), false, true},
        {"TV", lockScreenRecord("AppleTV", "Den"), false, true},
        {"watch", lockScreenRecord("Watch", "Wrist"), false, true},
        {"locked", lockScreenRecord("iPhone"), true, true},
        {"lock state unknown", lockScreenRecord("iPhone"), std::nullopt, true},
        {"no Lock Screen", lockScreenRecord("iPhone"), false, false},
        {"Lock Screen unknown", lockScreenRecord("iPhone"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LockScreenEngine engine(c.record);
        engine.locked = [&] { return c.locked; };
        engine.lockShown = [&] { return c.shown; };
        EXPECT_EQ(TolvaneTools::openLockScreen(c.record, engine), std::optional<bool>(false));
        EXPECT_EQ(engine.homePresses, 0);
    }
}

TEST(LockScreenOpening, OneHomePressOpensALockScreenThatNoPasscodeLocks) {
    // No runner moves this clock, so the look right after the press has to settle it; a pause
    // before that look would not end.
    testing::ScopedManualClock clock;
    testing::LoggedLines info('I');
    const auto record = lockScreenRecord("iPad", "Studio iPad");
    LockScreenEngine engine(record);
    engine.locked = [] { return false; };
    // Shown until the first press and gone from then on, so a second press would show up in the
    // count below.
    engine.lockShown = [&] { return engine.homePresses == 0; };
    EXPECT_EQ(TolvaneTools::openLockScreen(record, engine), std::optional<bool>(true));
    EXPECT_EQ(engine.homePresses, 1);
    EXPECT_EQ(info.lines(), std::vector<std::string>{"lock screen: " + record.logTag() +
                                                     " showed its Lock Screen, which no passcode locked; Home opened it"});
}

TEST(LockScreenOpening, ALockScreenThatStaysGetsThreePressesEachWaitedForThenNone) {
    testing::ScopedManualClock clock;
    testing::LoggedLines info('I');
    const auto record = lockScreenRecord("iPhone");
    LockScreenEngine engine(record);
    engine.locked = [] { return false; };
    // Slot 0 takes the looks before any press, slots 1 to 3 those after each press. A fourth press
    // would fall outside the vector, so its size has to grow with the number of presses.
    std::vector<int> looksPerPress(4, 0);
    engine.lockShown = [&] {
        ++looksPerPress[static_cast<std::size_t>(engine.homePresses)];
        return engine.homePresses == 0 ? std::optional<bool>(true) : std::nullopt;  // unknown counts as shown
    };
    // This thread is busy inside openLockScreen while it waits, so something else has to move the
    // clock. The step equals one pause between looks.
    testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(250));
    // Empty means that Home was pressed and the Lock Screen wasn't seen to go. An unknown answer
    // after a press counts as still shown, the reverse of its effect before the first press.
    EXPECT_EQ(TolvaneTools::openLockScreen(record, engine), std::nullopt);
    EXPECT_EQ(engine.homePresses, 3);
    // After each press: at once, after each 0.25 s pause until 1.5 s, and once more.
    for (int press = 1; press <= 3; ++press) EXPECT_EQ(looksPerPress[static_cast<std::size_t>(press)], 7) << press;
    // Six pauses of 250 ms after each press make 1500 ms, and three presses make 4500 ms. The last
    // press is thus waited for as long as the others.
    EXPECT_EQ(runner.advanced(), std::chrono::milliseconds(3 * 1500));
    EXPECT_EQ(info.lines(), std::vector<std::string>{"lock screen: " + record.logTag() +
                                                     " still shows its Lock Screen after three Home presses"});
}

TEST(LockScreenOpening, StopsWhenAPressLocksTheDeviceOrFails) {
    testing::ScopedManualClock clock;
    testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(250));
    const auto record = lockScreenRecord("iPhone");
    {
        LockScreenEngine engine(record);
        // The first press makes the device report itself locked. That ends the tries with a plain
        // false and no second press, since Home can't open a locked device.
        engine.locked = [&] { return engine.homePresses > 0; };
        engine.lockShown = [] { return true; };
        EXPECT_EQ(TolvaneTools::openLockScreen(record, engine), std::optional<bool>(false));
        EXPECT_EQ(engine.homePresses, 1);
    }
    {
        testing::LoggedLines info('I');
        LockScreenEngine engine(record);
        engine.locked = [] { return false; };
        engine.lockShown = [] { return true; };
        // The error from the press must not leave openLockScreen. It ends the tries with an empty
        // answer, and its message goes into the log line.
        engine.onHome = [](int) { throw TolvaneError(std::string("The Home button didn't go down")); };
        EXPECT_EQ(TolvaneTools::openLockScreen(record, engine), std::nullopt);
        EXPECT_EQ(info.lines(), std::vector<std::string>{"lock screen: pressing Home on " + record.logTag() +
                                                         " failed: The Home button didn't go down"});
    }
}

TEST(LockScreenRecognising, TheKeypadNeedsTenDigitKeysOfAnyScript) {
    struct Case {
        const char* what;
        AccessibilityTree tree;
        bool keypad;
    };
    // Ten keys aren't enough; they have to cover ten different digits. With 5 twice the 6 is
    // missing, and with "10" in the last place the 0 is. Spaces, tabs and no-break spaces around a
    // digit are ignored, a line break is not, and static texts don't count as keys.
    const Case cases[] = {
        {"buttons", keypadTree(), true},
        {"keys", keypadTree({"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}, "Key"), true},
        {"blanks around the digits", keypadTree({" 1", "2 ", "\t3", "4\u00A0", "5", "6", "7", "8", "9", "0"}), true},
        {"Arabic-Indic digits", keypadTree({"١", "٢", "٣", "٤", "٥", "٦", "٧", "٨", "٩", "٠"}), true},
        {"one digit missing", keypadTree({"1", "2", "3", "4", "5", "6", "7", "8", "9"}), false},
        {"a digit twice", keypadTree({"1", "2", "3", "4", "5", "5", "7", "8", "9", "0"}), false},
        {"a line break is no blank", keypadTree({"1\n", "2", "3", "4", "5", "6", "7", "8", "9", "0"}), false},
        {"static texts", keypadTree({"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}, "StaticText"), false},
        {"two digits in a label", keypadTree({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TolvaneTools::showsPasscodeKeypad(c.tree), c.keypad);
    }
}

TEST(LockScreenRecognising, APromptHasOneTextFieldOnScreenAndNoSearchField) {
    auto app = lockScreenNode("Application", "SpringBoard", Rect(0, 0, 390, 844));
    app.pid = 31;
    // The app node goes in first because its 390 by 844 frame is the screen that the fields are
    // held against.
    auto withNodes = [&](std::vector<Node> nodes) {
        AccessibilityTree tree;
        tree.nodes.push_back(app);
        for (auto& node : nodes) tree.nodes.push_back(std::move(node));
        return tree;
    };
    struct Case {
        const char* what;
        AccessibilityTree tree;
        bool single;
    };
    // Plain and secure fields count alike, and a visible search field rules the prompt out. The
    // field at y 900 starts below the screen's 844 and is left out, while one without a frame
    // can't be shown to be off screen and so counts.
    const Case cases[] = {
        {"one secure field", withNodes({lockScreenNode("SecureTextField", "Password", Rect(20, 200, 350, 44))}), true},
        {"and a visible search field",
         withNodes({lockScreenNode("SecureTextField", "Password", Rect(20, 200, 350, 44)),
                    lockScreenNode("SearchField", "Search", Rect(20, 100, 350, 44))}),
         false},
        {"another field wholly off screen",
         withNodes({lockScreenNode("TextField", "Name", Rect(20, 200, 350, 44)),
                    lockScreenNode("TextField", "Other", Rect(20, 900, 350, 44))}),
         true},
        {"two fields", withNodes({lockScreenNode("TextField", "Name", Rect(20, 200, 350, 44)),
                                  lockScreenNode("SecureTextField", "Password", Rect(20, 260, 350, 44))}),
         false},
        {"a field without a frame counts as shown",
         withNodes({lockScreenNode("TextField", "Name", Rect(20, 200, 350, 44)), lockScreenNode("TextField", "Other")}),
         false},
        {"no field", withNodes({lockScreenNode("Button", "OK", Rect(20, 200, 350, 44))}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TolvaneTools::hasSingleTextField(c.tree), c.single);
    }
}

TEST(LockScreenRecognising, OnlyFourOrSixASCIIDigitsSubmitThemselves) {
    for (const char* passcode : {"1234", "000000"}) EXPECT_TRUE(TolvaneTools::isNumericPasscode(passcode)) << passcode;
    // Length alone isn't enough: a letter or a blank among four or five characters is refused.
    // Digits of other scripts are refused too, although showsPasscodeKeypad accepts them as key
    // labels.
    for (const char* passcode : {"", "12345", "12345678", "12a4", "١٢٣٤", "12 34", "１２３４"})
        EXPECT_FALSE(TolvaneTools::isNumericPasscode(passcode)) << passcode;
}

TEST(LockScreenKeypad, TheFirstKeyOfADigitGivesItsPointAndKeysWithoutOneAreLeftOut) {
    // The second 5 sits in the place of the 6, at (315, 440). If a later key replaced an earlier
    // one, the point below would be that one.
    auto tree = keypadTree({"1", "2", "3", "4", "5", "5", "7", "8", "9", "0"});
    tree.nodes.push_back(lockScreenNode("Button", "6"));  // no frame, no point
    const auto points = TolvaneTools::keypadPoints(tree);
    EXPECT_EQ(points.count("6"), 0u);
    ASSERT_EQ(points.count("5"), 1u);
    EXPECT_EQ(points.at("5"), (Point{195, 440}));  // the first 5, the middle of the second row
    // Ten digits less the 6, whose only key has no frame. A key without a point is left out rather
    // than listed with an empty one.
    EXPECT_EQ(points.size(), 9u);
}

TEST(LockScreenKeypad, TapsEachDigitAsASecretWithPausesBetween) {
    testing::ScopedManualClock clock;
    // The pauses of 120 ms are a multiple of this step, so the advanced time comes out exact.
    testing::ManualClockRunner runner(clock.get(), std::chrono::milliseconds(10));
    LockScreenEngine engine(lockScreenRecord("iPhone"));
    engine.tree = [] { return keypadTree(); };
    ASSERT_TRUE(TolvaneTools::typeOnKeypad("2580", engine));
    ASSERT_EQ(engine.taps.size(), 4u);
    // The digits 2, 5, 8 and 0 all lie in the middle column, at x 195, one row of 100 points
    // apart. Taps are given as shares of the screen, so 195 of 390 becomes 0.5.
    const Point expected[] = {{195, 340}, {195, 440}, {195, 540}, {195, 640}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(engine.taps[i].at.x, expected[i].x / 390);
        EXPECT_DOUBLE_EQ(engine.taps[i].at.y, expected[i].y / 844);
        EXPECT_TRUE(engine.taps[i].secret);
    }
    EXPECT_EQ(runner.advanced(), std::chrono::milliseconds(3 * 120));  // none after the last tap
    // The mark for secret typing must end with the call, or later input would be treated as part
    // of the passcode.
    EXPECT_FALSE(TypingSecret::active());
}

TEST(LockScreenKeypad, TapsNothingWithoutAKeypadOrAKeyForEveryCharacter) {
    struct Case {
        const char* what;
        std::string passcode;
        EngineKind kind;
        std::function<AccessibilityTree()> tree;
    };
    // All characters must have a key before the first tap. "12a4" shows it: 1 and 2 could be
    // tapped, but half a passcode must not be entered. An empty passcode is refused as well, and a
    // tree that can't be read gives false instead of an error.
    const Case cases[] = {
        {"empty passcode", "", EngineKind::native, [] { return keypadTree(); }},
        {"a simulator", "1234", EngineKind::simulator, [] { return keypadTree(); }},
        {"an Android device", "1234", EngineKind::android, [] { return keypadTree(); }},
        {"a letter", "12a4", EngineKind::native, [] { return keypadTree(); }},
        {"no keypad", "1234", EngineKind::native, [] { return keypadTree({"1", "2", "3"}); }},
        {"an unreadable tree", "1234", EngineKind::native,
         []() -> AccessibilityTree { throw TolvaneError(std::string("no tree")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LockScreenEngine engine(lockScreenRecord("iPhone"), c.kind);
        engine.tree = c.tree;
        EXPECT_FALSE(TolvaneTools::typeOnKeypad(c.passcode, engine));
        EXPECT_TRUE(engine.taps.empty());
    }
}

TEST(LockScreenKeypad, ATurnedEngineGetsTurnedAndClampedPoints) {
    LockScreenEngine engine(lockScreenRecord("iPhone"));
    auto tree = keypadTree();
    // Node 0 is the app, so node 1 is the key of the 1. Its middle is at (-70, -70), outside the
    // screen, yet it still counts as a key and its tap is pulled back to the edge.
    tree.nodes[1].frame = Rect(-100, -100, 60, 60);  // the 1 lies off the screen's corner
    engine.tree = [&] { return tree; };
    engine.turns = 1;
    // The screen is given turned, 844 wide, while the tree keeps its upright 390 by 844 frame.
    // Dividing by the size alone would put the taps in the wrong place.
    engine.size = {844, 390};
    ASSERT_TRUE(TolvaneTools::typeOnKeypad("15", engine));
    for (const auto& tap : engine.taps) {
        EXPECT_GE(tap.at.x, 0);
        EXPECT_LE(tap.at.x, 1);
        EXPECT_GE(tap.at.y, 0);
        EXPECT_LE(tap.at.y, 1);
    }
    // The expected point comes from the tree's own touchPoint with the same turn and size, so this
    // checks that typing uses that conversion. It is the second tap, the 5, whose middle is at
    // (195, 440).
    const auto five = tree.touchPoint({195, 440}, 1, {844, 390}).clamped();
    EXPECT_DOUBLE_EQ(engine.taps[1].at.x, five.x);
    EXPECT_DOUBLE_EQ(engine.taps[1].at.y, five.y);
}

TEST(LockScreenKeypad, IsUnlockedIsTheOppositeOfTheLockState) {
    LockScreenEngine engine(lockScreenRecord("iPhone"));
    // An unknown lock state must stay unknown. Turning it into true would let a caller go on as if
    // the device were open.
    for (auto locked : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
        engine.locked = [&] { return locked; };
        EXPECT_EQ(TolvaneTools::isUnlocked(engine), locked ? std::optional<bool>(!*locked) : std::nullopt);
    }
}

}  // namespace
}  // namespace tolvane
