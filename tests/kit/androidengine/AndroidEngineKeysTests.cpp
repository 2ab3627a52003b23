// The Android engine's keys, buttons and system actions: the key map and
// the meta state held by modifier keys, the messages of buttons and system
// gestures, the readers of device replies, shaking an emulator through its
// console, the on-screen keyboard, rotation and its bookkeeping, the lock
// state and unlocking with a passcode typed as key events.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "AndroidEngineThroughAdb.h"
#include "RecordingAndroidBackend.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "android/ADBCommands.h"
#include "android/AndroidSettingsMemory.h"
#include "androidengine/AndroidEngine.h"
#include "devicetools/DeviceHandlers.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::androidEmulatorRecord;
using tolvane::testing::androidPhoneRecord;
using tolvane::testing::callsMatching;
using tolvane::testing::describe;
using tolvane::testing::driveClock;
using tolvane::testing::plainFailure;
using tolvane::testing::RecordingAndroidBackend;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::scriptedADB;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;

namespace {

using Lines = std::vector<std::string>;

// The emulator console as the shake uses it: each call's words and time,
// with a reply or a failure chosen by the test.
class RecordingConsole : public AndroidCommands {
public:
    // The time is read on entry, before a slow set moves the clock, so the difference between two
    // entries is the time between two requests of the shake.
    struct Call {
        double at = 0;
        std::vector<std::string> words;
    };
    // The reply to a get. The shake builds its swings from these values and puts them back at the
    // end, so the default leads to swings like 25:9.7:0.3 and a last set of 0.1:9.7:0.3.
    std::string reading = "acceleration = 0.1:9.7:0.3\nOK";
    int failSetNumber = 0;       // the set (from 1) that fails; 0: none
    double secondsPerCall = 0;   // how long each set keeps the console
    // Used only when secondsPerCall is above zero; a test that leaves that at 0 may leave this
    // null, as the failing and the cancelled shake do.
    std::shared_ptr<ManualClock> clock;

    // The shake needs nothing but the console, so the other commands give empty answers and record
    // nothing.
    std::vector<std::uint8_t> execOut(const std::string&, const std::string&, double) const override { return {}; }
    void push(const std::filesystem::path&, const std::string&, const std::string&, double) const override {}
    std::vector<DeviceCtl::AppInfo> listApps(const std::string&) const override { return {}; }
    bool insertText(const std::string&, const std::string&, const std::string&) const override { return false; }
    // Every call is recorded before its outcome is chosen, so a set that throws still counts in
    // calls(). That is why a shake failing at its third set shows three sets and not two.
    std::string emulatorConsole(const std::vector<std::string>& words, const std::string& serial) const override {
        EXPECT_EQ(serial, "emulator-5554");
        std::lock_guard lock(mutex_);
        calls_.push_back({hostMediaTime(), words});
        // A get returns before the counter moves, so failSetNumber counts sets alone: 3 means the
        // third swing, which is the fourth entry in calls().
        if (words.at(1) == "get") return reading;
        ++sets_;
        // Equality, not "from here on": the set after the failing one succeeds again, which lets
        // the test see the accelerometer being put back.
        if (sets_ == failSetNumber) throw TolvaneError(std::string("The emulator said: sensor busy"));
        // Time passes on the manual clock without a real wait: 0.2 becomes 200 ms. The mutex is
        // held meanwhile, so a calls() from another thread waits until the set is over.
        if (secondsPerCall > 0) clock->advance(std::chrono::milliseconds(std::lround(secondsPerCall * 1000)));
        return "OK";
    }
    // Hands out a copy made under the lock, because a test may poll it while the shake is still
    // adding calls on another thread.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // The interface's methods are const, so what they record has to be mutable.
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
    mutable int sets_ = 0;
};

// Engines that send into a recorder instead of a device, run a scripted adb and take their time
// from a manual clock. Nothing that waits on that clock gets on unless the test moves it, which is
// what driveClock and the explicit advances are for.
class AndroidKeyInput : public ::testing::Test {
protected:
    // Declared first, so it is in place before the other members are built and goes after them.
    ScopedManualClock clock;
    TempDir adbFolder;
    std::shared_ptr<RecordingAndroidBackend> backend = std::make_shared<RecordingAndroidBackend>();

    // All engines of a test share the one backend and the one adb folder. Messages and calls
    // therefore pile up across engines, and a test with several of them clears the backend or
    // removes the calls file before it compares.
    std::shared_ptr<AndroidEngine> engineFor(const DeviceRecord& record, const std::string& adbBody = "",
                                             std::shared_ptr<const AndroidCommands> commands = nullptr) {
        return tolvane::testing::engineOnRecorder(record, backend, scriptedADB(adbFolder, adbBody), {1080, 2424},
                                                  std::move(commands));
    }
    // The messages with their milliseconds in front, as in "30 key up 4 meta 0x0"; described() on
    // the backend gives the same without times.
    Lines timeline() const { return tolvane::testing::timeline(*backend); }
    // No file yet means that no adb command has run. That reads as an empty string, so "nothing
    // was asked of the device" is simply calls() == "".
    std::string calls() const {
        std::error_code error;
        return std::filesystem::exists(adbFolder / "calls", error) ? tolvane::testing::readFile(adbFolder / "calls")
                                                                     : std::string();
    }
};

// The key and the modifier flags are independent, as the tests need both combinations: pressing
// command is code 55 with the command flag, releasing it is code 55 without, and a letter may
// arrive with no flags although a modifier is held.
KeyInput keyInput(std::uint16_t code, bool down, bool shift = false, bool control = false, bool option = false,
                  bool command = false) {
    KeyInput input;
    input.keyCode = code;
    input.isDown = down;
    input.shift = shift;
    input.control = control;
    input.option = option;
    input.command = command;
    return input;
}

TEST(AndroidKeyMap, MacKeysMapToTheseAndroidKeys) {
    // Two parallel lists: the Mac key at an index belongs to the Android key at the same index, so
    // the first row says that Mac key 0 is Android key 29.
    struct Row {
        std::vector<std::uint16_t> mac;
        std::vector<std::int32_t> android;
    };
    // Sorted by the Android side, where the letters and digits run in order; Mac codes follow the
    // places of keys on the keyboard and so look shuffled. The map is not one to one: 36 and 76
    // both give 66, and control (59) and command (55) both give 113.
    const Row rows[] = {
        {{0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6},
         {29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54}},
        {{29, 18, 19, 20, 21, 23, 22, 26, 28, 25}, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {{43, 47, 50, 27, 24, 33, 30, 42, 41, 39, 44}, {55, 56, 68, 69, 70, 71, 72, 73, 74, 75, 76}},
        {{36, 76, 48, 49, 51, 117, 53}, {66, 66, 61, 62, 67, 112, 111}},
        {{123, 124, 125, 126, 115, 119, 116, 121}, {21, 22, 20, 19, 122, 123, 92, 93}},
        {{56, 60, 58, 61, 59, 55, 62, 54, 57}, {59, 60, 57, 58, 113, 113, 114, 114, 115}},
        {{122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111},
         {131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142}},
    };
    // The sizes are asserted first, since a list one entry short would shift or cut the comparison
    // and read past the end of the other.
    for (const auto& row : rows) {
        ASSERT_EQ(row.mac.size(), row.android.size());
        for (std::size_t i = 0; i < row.mac.size(); ++i)
            EXPECT_EQ(AndroidEngine::androidKeyCode(row.mac[i]), std::optional<std::int32_t>(row.android[i]))
                << "Mac key " << row.mac[i];
    }
    // The keypad's digits and operators, F13 and up, the function key: none.
    for (std::uint16_t mac : {82, 83, 84, 85, 86, 87, 88, 89, 91, 92, 65, 67, 69, 75, 78, 81, 105, 107, 113, 63})
        EXPECT_EQ(AndroidEngine::androidKeyCode(mac), std::nullopt) << "Mac key " << mac;

    // Left and right keys of a pair give the same bits, and control and command give the same
    // 0x3000, in line with sharing key codes in the map. Caps lock (57) is passed on as a key but
    // contributes no bits, like an ordinary key.
    const std::pair<std::uint16_t, std::int32_t> meta[] = {
        {56, 0x41}, {60, 0x41}, {58, 0x12}, {61, 0x12}, {59, 0x3000}, {62, 0x3000},
        {55, 0x3000}, {54, 0x3000}, {57, 0}, {0, 0}, {36, 0},
    };
    for (const auto& [mac, bits] : meta) EXPECT_EQ(AndroidEngine::metaBits(mac), bits) << "Mac key " << mac;
}

// The engine remembers which modifiers are down and combines their bits with the flags of each
// event. The clock stands still through the first part, so the phone is woken once, before the
// first key, and not again for the keys that follow.
TEST_F(AndroidKeyInput, ModifiersHeldOnTheMacApplyToTheKeysTypedMeanwhile) {
    auto engine = engineFor(androidPhoneRecord());
    engine->key(keyInput(55, true, false, false, false, true));  // command down
    // This C has no flags of its own; its 0x3000 in the expected list comes only from the command
    // key that is still down.
    engine->key(keyInput(8, true));                              // C, no flags
    engine->key(keyInput(8, false));
    engine->key(keyInput(55, false));  // command up, no flags
    engine->key(keyInput(60, true, true));  // right shift
    // Shift is both held and flagged here. The bits are combined, not added, so the result stays
    // 0x41.
    engine->key(keyInput(0, true, true));   // A with shift held
    engine->key(keyInput(60, false));
    // Only a press is sent, and it leaves nothing behind: the option key after it carries 0x12 and
    // no bits for caps lock.
    engine->key(keyInput(57, true));  // caps lock
    engine->key(keyInput(58, true, false, false, true));  // option
    // Both modifiers now count: 0x3000 and 0x12 give 0x3012. Releasing option on the next line
    // takes off just its own bits and leaves 0x3000.
    engine->key(keyInput(59, true, false, true, true));   // control with option still held
    engine->key(keyInput(58, false, false, true));
    engine->key(keyInput(59, false));
    engine->key(keyInput(83, true));  // keypad 1: not passed on
    engine->key(keyInput(83, false));
    // Twelve of the fourteen events above are passed on, the two of the keypad are not, and the
    // wake pair in front makes fourteen lines again.
    EXPECT_EQ(backend->described(), (Lines{
                                        "key down 224 meta 0x0",
                                        "key up 224 meta 0x0",
                                        "key down 113 meta 0x3000",
                                        "key down 31 meta 0x3000",
                                        "key up 31 meta 0x3000",
                                        "key up 113 meta 0x0",
                                        "key down 60 meta 0x41",
                                        "key down 29 meta 0x41",
                                        "key up 60 meta 0x0",
                                        "key down 115 meta 0x0",
                                        "key down 57 meta 0x12",
                                        "key down 113 meta 0x3012",
                                        "key up 57 meta 0x3000",
                                        "key up 113 meta 0x0",
                                    }));

    // A Mac key the map lacks sends nothing, not even the wake.
    backend->clear();
    // Long enough that the next key has to wake the phone again, as the last expectation shows.
    // Without this step the empty list below could just mean that the phone was still awake.
    clock->advance(std::chrono::seconds(2));
    engine->key(keyInput(83, true));
    EXPECT_TRUE(backend->sent().empty());
    // Keys come from the mirror view: no readiness check.
    engine->setStatus(EngineStatus::Phase::connecting, "Connecting", false);
    // Goes through while the engine is connecting, where press, goBack and the other actions
    // refuse.
    engine->key(keyInput(36, true));
    EXPECT_EQ(backend->described(), (Lines{"key down 224 meta 0x0", "key up 224 meta 0x0", "key down 66 meta 0x0"}));
}

// An emulator gets no wake pair, so the single message in the recorder is the key itself.
TEST_F(AndroidKeyInput, OneKeyMessageHasTheWireLayout) {
    auto engine = engineFor(androidEmulatorRecord());
    engine->key(keyInput(8, true, true, false, false, true));
    // Fourteen bytes, numbers in big-endian order: the message type 0, the action 0 for down, four
    // bytes of key code (31), four of repeat count (0) and four of meta state. The last is 0x3041,
    // made of command's 0x3000 and shift's 0x41.
    const std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 31, 0, 0, 0, 0, 0, 0, 0x30, 0x41};
    ASSERT_EQ(backend->sent().size(), 1u);
    EXPECT_EQ(backend->sent()[0].bytes, expected);
}

// Holds the difference between two ways to the same key: the home button sends key 3 alone, while
// the goHome gesture wakes the phone first and then sends key 3.
TEST_F(AndroidKeyInput, ButtonsGesturesAndBackSendTheseMessages) {
    using Engine = AndroidEngine;
    struct Case {
        std::string name;
        std::function<void(Engine&)> action;
        Lines expected;  // on a phone last woken long ago
    };
    // A press is down and, 30 ms later, up; the hold is part of the expectation because timeline()
    // gives the times.
    auto pressOf = [](int code) {
        return Lines{fmt::format("0 key down {} meta 0x0", code), fmt::format("30 key up {} meta 0x0", code)};
    };
    // The wake pair goes in front with time 0, and the lines after it start at 0 as well: waking a
    // phone doesn't delay the action that follows.
    auto woken = [](Lines lines) {
        lines.insert(lines.begin(), {"0 key down 224 meta 0x0", "0 key up 224 meta 0x0"});
        return lines;
    };
    // Menu sends key 4, the same key as goBack, but as a button it comes without the wake.
    const std::pair<HardwareButton, int> buttons[] = {
        {HardwareButton::home, 3},   {HardwareButton::lock, 26},   {HardwareButton::volumeUp, 24},
        {HardwareButton::volumeDown, 25}, {HardwareButton::mute, 164}, {HardwareButton::siri, 219},
        {HardwareButton::select, 23}, {HardwareButton::menu, 4},    {HardwareButton::playPause, 85},
    };
    std::vector<Case> cases;
    // Buttons press their key without waking the phone.
    for (const auto& [button, code] : buttons)
        cases.push_back({"button " + std::to_string(code), [b = button](Engine& e) { e.press(b); }, pressOf(code)});
    cases.push_back({"back", [](Engine& e) { e.goBack(); }, woken(pressOf(4))});
    cases.push_back({"home", [](Engine& e) { e.perform(SystemGesture::goHome); }, woken(pressOf(3))});
    cases.push_back({"app switcher", [](Engine& e) { e.perform(SystemGesture::appSwitcher); }, woken(pressOf(187))});
    cases.push_back({"search", [](Engine& e) { e.perform(SystemGesture::spotlight); }, woken(pressOf(84))});
    cases.push_back(
        {"control center", [](Engine& e) { e.perform(SystemGesture::controlCenter); }, woken({"0 panel 6"})});
    cases.push_back({"notification center", [](Engine& e) { e.perform(SystemGesture::notificationCenter); },
                     woken({"0 panel 5"})});
    // Each case gets a new engine, because an engine that has just woken the phone would leave out
    // the pair the next case expects.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend->clear();
        auto engine = engineFor(androidPhoneRecord());
        // The press sleeps on the manual clock between down and up, so a plain call would not
        // return; driveClock moves the time while the action runs.
        driveClock(*clock, [&] { c.action(*engine); });
        EXPECT_EQ(timeline(), c.expected);
    }

    // The Dock is refused after the wake.
    backend->clear();
    auto engine = engineFor(androidPhoneRecord());
    EXPECT_EQ(tolvane::testing::refusalMessage([&] { engine->perform(SystemGesture::dock); }, ToolErrorCode::unsupported),
              "Android has no Dock; press_button home shows the Home screen");
    EXPECT_EQ(backend->described(), (Lines{"key down 224 meta 0x0", "key up 224 meta 0x0"}));
}

TEST_F(AndroidKeyInput, ActionsRefuseUntilInputIsReady) {
    // The script reports a shown keyboard and the passcode below can be typed, so neither action
    // has another reason to refuse than the missing readiness.
    auto engine = engineFor(androidEmulatorRecord(), "echo mInputShown=true");
    engine->setStatus(EngineStatus::Phase::connecting, "Connecting", false);
    const std::vector<std::function<void()>> actions = {
        [&] { engine->press(HardwareButton::home); },
        [&] { engine->goBack(); },
        [&] { engine->perform(SystemGesture::goHome); },
        [&] { engine->shake(); },
        [&] { engine->toggleOnScreenKeyboard(); },
        [&] { engine->rotate(DeviceOrientation::landscapeLeft); },
        [&] { engine->unlock("1234"); },
    };
    // Every action has to give the same refusal, and the checks after the loop show that it comes
    // first: no wake, no key and not one adb command.
    for (const auto& action : actions)
        EXPECT_EQ(plainFailure(action), "Input isn't ready on Pixel 9 emulator yet");
    EXPECT_TRUE(backend->sent().empty());
    EXPECT_EQ(calls(), "");
}

TEST(AndroidDeviceReplies, ReadersTakeWhatTheDeviceSays) {
    using A = std::optional<std::array<double, 3>>;
    // The first line with "acceleration" decides, even if a later one would do. It must yield
    // three numbers; a part that is no number is passed over, so 1:2:x:3 reads as 1, 2 and 3,
    // while 0:9.8 is too short and gives none.
    const std::pair<std::string, A> accelerations[] = {
        {"acceleration = 0.1:9.7:0.3\nOK", A({0.1, 9.7, 0.3})},
        {"acceleration = 0:9.8\nOK", std::nullopt},
        {"OK\nacceleration: x = -1 : 2 : 3e0\n", A({-1, 2, 3})},
        {"acceleration = 1:2:x:3\n", A({1, 2, 3})},
        {"acceleration = 1:2\nacceleration = 1:2:3\n", std::nullopt},  // only the first such line counts
        {"KO: bad sensor", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [reply, values] : accelerations)
        EXPECT_EQ(AndroidEngine::accelerationValues(reply), values) << reply;

    // Five significant digits, with an exponent for very small and very large values. The resting
    // 9.80665 is therefore sent as 9.8066, the text the shake tests look for.
    EXPECT_EQ(AndroidEngine::accelerationArgument(-25, 0.5, 0), "-25:0.5:0");
    EXPECT_EQ(AndroidEngine::accelerationArgument(25, 9.80665, 0), "25:9.8066:0");
    EXPECT_EQ(AndroidEngine::accelerationArgument(0.000012345678, 123456789, -1.5), "1.2346e-05:1.2346e+08:-1.5");

    using R = std::optional<std::pair<std::int64_t, std::int64_t>>;
    // The first line is accelerometer_rotation, the second user_rotation. Blank lines and stray
    // whitespace are dropped and lines after the second ignored. A value that is no whole number
    // takes its default, 1 for the first and 0 for the second, so "null, 0" gives (1, 0); fewer
    // than two lines give nothing.
    const std::pair<std::string, R> rotations[] = {
        {"null\n0\n", R({1, 0})},      {"0\n3\n", R({0, 3})},    {"  1 \n\n 2\r\n", R({1, 2})},
        {"1\nnull\n", R({1, 0})},      {"1\n", std::nullopt},    {"", std::nullopt},
        {"0\n1.5\nextra\n", R({0, 0})},
    };
    for (const auto& [reply, settings] : rotations) EXPECT_EQ(AndroidEngine::rotationSettings(reply), settings) << reply;

    // Only 0 and 1 count as values, so "deviceLocked=true, deviceLocked=0" is decided by its
    // second entry. A reply without such a value is unknown rather than unlocked, and unlock()
    // depends on the difference: it types when the state is unknown and not when it is unlocked.
    const std::pair<std::string, std::optional<bool>> trusts[] = {
        {" User \"Owner\" (id=0, flags=0x13) (current): trusted=0, trustManaged=0, deviceLocked=1, strongAuthRequired=0x0",
         true},
        {"(current): trusted=1, deviceLocked=0", false},
        {"deviceLocked=true, deviceLocked=0", false},
        {"(current): trusted=false", std::nullopt},
        {"deviceLocked=", std::nullopt},
    };
    for (const auto& [reply, locked] : trusts) EXPECT_EQ(AndroidEngine::deviceLocked(reply), locked) << reply;

    using P = std::vector<std::pair<std::int32_t, std::int32_t>>;
    // One press per character, with shift as meta bits instead of a key of its own: B is key 30
    // with 0x41, and the question mark is the slash key, 76, with 0x41.
    EXPECT_EQ(AndroidEngine::keyPresses("1a'B ?"),
              std::optional<P>(P{{8, 0}, {29, 0}, {75, 0}, {30, 0x41}, {62, 0}, {76, 0x41}}));
    // An empty text is typed by no keys and is still a valid answer. A text with even one
    // character that no key types gives no list at all, so a passcode can't end up half typed.
    EXPECT_EQ(AndroidEngine::keyPresses(""), std::optional<P>(P{}));
    EXPECT_EQ(AndroidEngine::keyPresses("caf\xC3\xA9"), std::nullopt);
    EXPECT_EQ(AndroidEngine::keyPresses("a\tb"), std::nullopt);
}

// A shake is one get, up to twelve sets that swing the first axis between 25 and -25, and a last
// set with the values read at the start. That last set has to come however the swings end, or the
// emulator would stay tilted.
TEST_F(AndroidKeyInput, AShakeSwingsTheEmulatorsAccelerometerAndPutsItBack) {
    auto console = std::make_shared<RecordingConsole>();
    console->clock = clock.get();
    auto engine = engineFor(androidEmulatorRecord(), "", console);
    driveClock(*clock, [&] { engine->shake(); });
    auto calls = console->calls();
    ASSERT_EQ(calls.size(), 1u + 12u + 1u);
    EXPECT_EQ(calls[0].words, (std::vector<std::string>{"sensor", "get", "acceleration"}));
    // The other two axes keep what was read, 9.7 and 0.3. Swing i starts 0.07 s times i after the
    // first, so the twelfth is at 0.77 s and the set that puts the values back at 12 times 0.07,
    // or 0.84 s.
    for (int i = 0; i < 12; ++i) {
        const auto& set = calls[1 + i];
        EXPECT_EQ(set.words, (std::vector<std::string>{"sensor", "set", "acceleration",
                                                       i % 2 == 0 ? "25:9.7:0.3" : "-25:9.7:0.3"}));
        EXPECT_NEAR(set.at - calls[1].at, 0.07 * i, 1e-6);
    }
    EXPECT_EQ(calls.back().words, (std::vector<std::string>{"sensor", "set", "acceleration", "0.1:9.7:0.3"}));
    EXPECT_NEAR(calls.back().at - calls[1].at, 0.84, 1e-6);
    EXPECT_TRUE(backend->sent().empty());  // no wake for an emulator

    // Unreadable values: the resting ones. A slow console gets fewer swings
    // within the 0.88 s.
    auto slow = std::make_shared<RecordingConsole>();
    slow->clock = clock.get();
    slow->reading = "acceleration = 0:9.8\nOK";
    // Five swings of 0.2 s fill a whole second. The fifth can start at 0.8 s, within the limit,
    // but a sixth could not start before 1.0 s.
    slow->secondsPerCall = 0.2;
    auto other = engineFor(androidEmulatorRecord(), "", slow);
    driveClock(*clock, [&] { other->shake(); });
    calls = slow->calls();
    ASSERT_EQ(calls.size(), 1u + 5u + 1u);
    // The reading has two values and so counts as unreadable as a whole: even its 9.8 is not used,
    // and both the swings and the last set take 0, 9.80665 and 0.
    EXPECT_EQ(calls[1].words.back(), "25:9.8066:0");
    EXPECT_EQ(calls.back().words.back(), "0:9.8066:0");

    // A set that fails: the accelerometer is put back, then the shake fails
    // with the console's error.
    auto failing = std::make_shared<RecordingConsole>();
    // The third set throws and the fourth, which puts the values back, succeeds: one get, three
    // swings and one more set make the five calls below.
    failing->failSetNumber = 3;
    auto third = engineFor(androidEmulatorRecord(), "", failing);
    try {
        driveClock(*clock, [&] { third->shake(); });
        ADD_FAILURE() << "the shake succeeded";
    } catch (const TolvaneError& error) {
        // The error that ended the swings has to survive the set that follows it.
        EXPECT_EQ(error.message(), "The emulator said: sensor busy");
    }
    calls = failing->calls();
    ASSERT_EQ(calls.size(), 1u + 3u + 1u);
    EXPECT_EQ(calls.back().words.back(), "0.1:9.7:0.3");
}

// Cancelling ends the swings at once, but the values read at the start must still be written back.
TEST_F(AndroidKeyInput, ACancelledShakeStillPutsTheAccelerometerBack) {
    auto console = std::make_shared<RecordingConsole>();
    auto engine = engineFor(androidEmulatorRecord(), "", console);
    auto shaking = Task<>::spawn([&] { engine->shake(); }, "test.shake");
    // Time moves in steps of 10 ms, and only while the shake is asleep, so the clock can't run
    // ahead of it. The loop ends with the get and three swings recorded.
    while (console->calls().size() < 1 + 3)
        if (clock->waitForSleepers(1, std::chrono::milliseconds(20))) clock->advance(std::chrono::milliseconds(10));
    // Makes sure the shake is waiting for its next swing when it is cancelled, not inside a
    // console call.
    ASSERT_TRUE(clock->waitForSleepers(1));
    shaking.cancel();
    EXPECT_THROW(tolvane::testing::within(shaking), CancellationError);
    // Exactly one more call than before the cancellation: no fourth swing, only the set that
    // restores the values. It is waited for, as it need not be there the moment the error arrives.
    ASSERT_TRUE(waitUntil([&] { return console->calls().size() == 1 + 3 + 1; }));
    EXPECT_EQ(console->calls().back().words.back(), "0.1:9.7:0.3");
}

TEST_F(AndroidKeyInput, APhoneIsNotShaken) {
    auto console = std::make_shared<RecordingConsole>();
    auto engine = engineFor(androidPhoneRecord(), "", console);
    try {
        engine->shake();
        ADD_FAILURE() << "the phone was shaken";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "Nothing was sent: Pixel 9 is a real phone: Android apps feel a shake only through the accelerometer, "
                  "which Tolvane can set on an emulator only. Ask the user to shake it (request_human_action).");
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
        // Tells the caller that nothing reached the device. The empty console and backend below
        // bear it out: the refusal comes before the reading of the sensor and before the wake.
        EXPECT_EQ(error.inputSent(), false);
    }
    EXPECT_TRUE(console->calls().empty());
    EXPECT_TRUE(backend->sent().empty());
}

TEST_F(AndroidKeyInput, TheOnScreenKeyboardIsToldFromTheInputMethodDump) {
    struct Case {
        std::string adbBody;
        std::optional<bool> shown;
    };
    // The script gives the same output whatever it is asked. A reply without mInputShown and an
    // adb that fails both mean "unknown", and neither is an error for the one who asks.
    const Case cases[] = {
        {"echo '  mInputShown=true'", true},
        {"echo '    mInputShown=false'", false},
        {"echo 'mShowRequested=true'", std::nullopt},
        {"echo 'error: device offline' >&2; exit 1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adbBody);
        backend->clear();
        auto engine = engineFor(androidEmulatorRecord(), c.adbBody);
        EXPECT_EQ(engine->isKeyboardShown(), c.shown);
        EXPECT_NE(calls().find("-s emulator-5554 shell dumpsys input_method | grep -m 1 mInputShown"),
                  std::string::npos);
        // An unknown state compares unequal to false and takes the other branch, so the toggle
        // refuses only when the device clearly says that no keyboard shows.
        if (c.shown == false) {
            EXPECT_EQ(plainFailure([&] { engine->toggleOnScreenKeyboard(); }),
                      "Android shows its keyboard only for a text field: tap one to show it");
            EXPECT_TRUE(backend->sent().empty());
        } else {
            // Shown, or not to be told: back hides it, and the keyboard gets time to go.
            const double took = driveClock(*clock, [&] { engine->toggleOnScreenKeyboard(); });
            EXPECT_EQ(backend->described(), (Lines{"key down 4 meta 0x0", "key up 4 meta 0x0"}));
            // The 30 ms for which the back key is held and 0.3 s for the keyboard to go.
            EXPECT_NEAR(took, 0.33, 1e-9);
        }
    }
}

// A device whose display turns to the user rotation last put, unless
// "stuck" is set; its portrait rotation is the one given.
std::string turningDevice(const TempDir& folder, int portraitRotation, bool stuck = false,
                          const std::string& settingsReply = "") {
    // The file is the display's memory: a put writes the number after its last "user_rotation "
    // there, and the window dump reports it times 90, or 0 while there is no file. Only the last
    // mention counts, which matters on a phone, whose command reads user_rotation before it sets
    // it. The reply passes through printf, so a "\\n" given by a test becomes a line break.
    const auto state = (folder / "rotation").string();
    return "case \"$*\" in\n"
           "  *'settings put system user_rotation'*) " +
           std::string(stuck ? "" : "echo \"$*\" | sed 's/.*user_rotation //' > '" + state + "'; ") + "printf '" +
           settingsReply +
           "';;\n"
           "  *'dumpsys window'*) r=$(cat '" +
           state +
           "' 2>/dev/null || echo 0); echo '  Display: mDisplayId=0'; echo \"    mCurrentRotation=ROTATION_$((r * "
           "90))\"; echo '  mPortraitRotation=ROTATION_" +
           std::to_string(portraitRotation * 90) +
           "';;\n"
           "esac";
}

TEST_F(AndroidKeyInput, RotatingAsksForTheUserRotationThatShowsTheOrientation) {
    struct Case {
        int portraitRotation;
        DeviceOrientation orientation;
        int userRotation;
    };
    // The user rotation is counted from the device's portrait rotation and wraps at four.
    // Landscape right is three steps on: 0 + 3 is 3 for a device that is upright at 0, and 1 + 3
    // wraps to 0 for one that is upright at 1.
    const Case cases[] = {
        {0, DeviceOrientation::portrait, 0},           {0, DeviceOrientation::landscapeLeft, 1},
        {0, DeviceOrientation::landscapeRight, 3},     {0, DeviceOrientation::portraitUpsideDown, 2},
        {1, DeviceOrientation::portrait, 1},           {1, DeviceOrientation::landscapeRight, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.portraitRotation) + " " + std::string(wireName(c.orientation)));
        // The calls file has to start empty for the count of one below, and without the rotation
        // file the display starts at 0 again. Removing a file that isn't there is no error.
        std::filesystem::remove(adbFolder / "calls");
        std::filesystem::remove(adbFolder / "rotation");
        auto engine = engineFor(androidEmulatorRecord(), turningDevice(adbFolder, c.portraitRotation));
        engine->displayFacts().readRotation();  // learns the portrait rotation
        const double took = driveClock(*clock, [&] { EXPECT_EQ(engine->rotate(c.orientation), std::nullopt); },
                                       std::chrono::milliseconds(10));
        // Automatic rotation is switched off before the user rotation is set, in one shell
        // command, since otherwise the sensor would go on deciding. An emulator's settings are not
        // read first, as a phone's are.
        EXPECT_EQ(callsMatching(adbFolder, "-s emulator-5554 shell settings put system accelerometer_rotation 0; "
                                           "settings put system user_rotation " +
                                               std::to_string(c.userRotation)),
                  1u);
        // Turns of the picture run the other way round from user rotations: landscape left is user
        // rotation 1 but three quarter turns. They depend on the orientation alone, not on the
        // portrait rotation.
        const auto turns = quarterTurns(c.orientation);
        EXPECT_EQ(engine->deviceTurns(), turns);
        EXPECT_EQ(engine->orientationTurns(), turns);
        // The turned screen without a picture: done at the first look.
        EXPECT_NEAR(took, 0.1, 1e-9);
    }
}

TEST_F(AndroidKeyInput, APhonesOwnRotationIsRememberedOnceAndAFailedRotationPutsTheTurnsBack) {
    auto defaults = UserDefaults::inMemory();
    // The engine is never handed the defaults; it uses the standard ones, which for this test are
    // the ones in memory, so nothing is written to the user's own settings.
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    auto phone = androidPhoneRecord();
    auto engine = engineFor(phone, turningDevice(adbFolder, 0, false, "null\\n0\\n"));
    driveClock(*clock, [&] { engine->rotate(DeviceOrientation::landscapeRight); }, std::chrono::milliseconds(10));
    // The reads come before the writes in the same command, so the reply holds the phone's
    // settings as they were before this rotation touched them.
    EXPECT_EQ(callsMatching(adbFolder, "-s PHONE1 shell settings get system accelerometer_rotation; settings get "
                                       "system user_rotation; settings put system accelerometer_rotation 0; settings "
                                       "put system user_rotation 3"),
              1u);
    AndroidRotationMemory memory(defaults);
    EXPECT_EQ(memory.recall(phone.udid.text()), (std::pair<std::int64_t, std::int64_t>(1, 0)));
    // The memory keeps the first settings it was given.
    auto again = engineFor(phone, turningDevice(adbFolder, 0, false, "0\\n3\\n"));
    driveClock(*clock, [&] { again->rotate(DeviceOrientation::portrait); }, std::chrono::milliseconds(10));
    EXPECT_EQ(memory.recall(phone.udid.text()), (std::pair<std::int64_t, std::int64_t>(1, 0)));
    EXPECT_EQ(again->deviceTurns(), 0);

    // A screen that does not turn: the wait gives up after 1.5 s, no error.
    auto stuck = engineFor(androidEmulatorRecord(), turningDevice(adbFolder, 0, true));
    const double took = driveClock(*clock, [&] { EXPECT_EQ(stuck->rotate(DeviceOrientation::landscapeLeft), std::nullopt); },
                                   std::chrono::milliseconds(10));
    // The 0.1 s that a screen which turns at once also takes, and then the whole 1.5 s of waiting.
    EXPECT_NEAR(took, 1.6, 1e-9);
    // The orientation asked for is kept although the screen never showed it; only a command that
    // fails takes it back.
    EXPECT_EQ(stuck->deviceTurns(), 3);

    // A command that fails: its error, and the device turns from before.
    auto failing = engineFor(androidEmulatorRecord(), "echo 'error: closed' >&2; exit 1");
    // Neither the 0 of a fresh device nor the 3 that landscape left would set, so the final check
    // can tell a restored value from both.
    failing->displayFacts().setDeviceTurns(2);
    try {
        // Needs no driven clock: the command fails before the rotation gets to wait for the
        // screen.
        failing->rotate(DeviceOrientation::landscapeLeft);
        ADD_FAILURE() << "the rotation succeeded";
    } catch (const ADB::Failure& error) {
        EXPECT_EQ(std::string(error.what()), "error: closed");
    }
    EXPECT_EQ(failing->deviceTurns(), 2);
    // The display reads are not held back by a rotation that ended.
    failing->displayFacts().setDeviceTurns(std::nullopt);
}

TEST_F(AndroidKeyInput, OnlyTheLatestRotationsFailurePutsTheTurnsBack) {
    // The first rotation's command hangs until the test lets it fail; the
    // second one turns the screen.
    const auto go = (adbFolder / "go").string();
    // The first command waits in real time for the file, whatever the manual clock does. The
    // second, with user_rotation 3, falls through the first pattern and succeeds, and the dump
    // reports 270 degrees, which is what it asked for.
    auto engine = engineFor(androidEmulatorRecord(),
                            "case \"$*\" in *'user_rotation 1'*) while [ ! -e '" + go +
                                "' ]; do sleep 0.01; done; echo 'error: closed' >&2; exit 1;; "
                                "*'dumpsys window'*) echo '  mCurrentRotation=ROTATION_270';; esac");
    // The value the first rotation would put back. Had its failure done so after the second began,
    // the test would end with 0 instead of 1.
    engine->displayFacts().setDeviceTurns(0);
    // Written by the thread and read only after it was joined, so it needs no lock.
    std::exception_ptr firstError;
    tolvane::testing::EndingThread first([&] {
        try {
            engine->rotate(DeviceOrientation::landscapeLeft);
        } catch (...) {
            firstError = std::current_exception();
        }
    });
    // The first rotation must have sent its command before the second starts, or it would not be
    // certain which of them is the latest.
    ASSERT_TRUE(waitUntil([&] { return callsMatching(adbFolder, "user_rotation 1") == 1; }));
    bool failed = false;
    driveClock(
        *clock, [&] { engine->rotate(DeviceOrientation::landscapeRight); }, std::chrono::milliseconds(10),
        [&] {
            // The second rotation has begun: now the first one fails.
            if (failed) return;
            // Runs once: the file lets the hanging command fail, and the join makes sure the first
            // rotation has dealt with its error while the second is still under way.
            tolvane::testing::writeFile(go, "");
            first.join();
            failed = true;
        });
    ASSERT_TRUE(failed);
    EXPECT_TRUE(firstError);
    EXPECT_EQ(engine->deviceTurns(), 1);
    EXPECT_EQ(engine->orientationTurns(), 1);
}

TEST_F(AndroidKeyInput, AnAndroidTVDoesNotRotate) {
    auto record = androidEmulatorRecord("Living Room TV");
    record.emulator->isAndroidTV = true;
    // The TV flag is taken from the emulator's record, so the refusal needs no question to the
    // device and no adb call is made.
    auto engine = engineFor(record);
    EXPECT_EQ(tolvane::testing::refusalMessage([&] { engine->rotate(DeviceOrientation::landscapeLeft); },
                                               ToolErrorCode::unsupported),
              "Living Room TV is an Android TV: it doesn't rotate, its picture is always landscape");
    EXPECT_EQ(calls(), "");
}

TEST_F(AndroidKeyInput, TheLockStateComesFromTheTrustService) {
    const std::string locked =
        "echo ' User \"Owner\" (id=0, flags=0x13) (current): trusted=0, trustManaged=0, deviceLocked=1'";
    // The script would report a locked device, yet isLocked() on an emulator answers "unknown"
    // without asking. trustLocked() does ask, on an emulator too, with the one command compared
    // below.
    auto emulator = engineFor(androidEmulatorRecord(), locked);
    EXPECT_EQ(emulator->isLocked(), std::nullopt);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(emulator->trustLocked(), true);
    EXPECT_EQ(calls(), "-s emulator-5554 shell dumpsys trust | grep -m 1 '(current)'\n");

    EXPECT_EQ(engineFor(androidPhoneRecord(), locked)->isLocked(), true);
    EXPECT_EQ(engineFor(androidPhoneRecord(), "echo '(current): trusted=1, deviceLocked=0'")->isLocked(), false);
    // A trust dump without a deviceLocked value and an adb that fails both leave the state
    // unknown; neither may pass for unlocked.
    EXPECT_EQ(engineFor(androidPhoneRecord(), "echo '(current): trusted=false'")->isLocked(), std::nullopt);
    EXPECT_EQ(engineFor(androidPhoneRecord(), "exit 1")->isLocked(), std::nullopt);
}

TEST_F(AndroidKeyInput, AnUnlockTypesThePasscodeAsKeysOnlyWhileTheDeviceSaysItIsLocked) {
    const std::string passcode = "1a'B";
    // Only the trust query gets an answer. The wake command matches no pattern and so succeeds
    // silently.
    const std::string locked = "case \"$*\" in *'dumpsys trust'*) echo '(current): deviceLocked=1';; esac";
    auto engine = engineFor(androidPhoneRecord(), locked);
    const double took = driveClock(*clock, [&] { engine->unlock(passcode); }, std::chrono::milliseconds(10));
    // The shifted B carries its meta bits on both the down and the up, with no shift key around
    // it. Key 66 at the end is Return, which confirms the passcode.
    EXPECT_EQ(backend->described(), (Lines{"key down 8 meta 0x0", "key up 8 meta 0x0", "key down 29 meta 0x0",
                                           "key up 29 meta 0x0", "key down 75 meta 0x0", "key up 75 meta 0x0",
                                           "key down 30 meta 0x41", "key up 30 meta 0x41", "key down 66 meta 0x0",
                                           "key up 66 meta 0x0"}));
    // Five presses of 30 ms, four characters and Return, on top of 0.9 s of waiting: 1.05 s in
    // all.
    EXPECT_NEAR(took, 0.9 + 5 * 0.03, 1e-9);
    // The wake and the dismissal of the keyguard come before the question, because dismissing may
    // already open a device without a passcode.
    EXPECT_EQ(calls(), "-s PHONE1 shell input keyevent KEYCODE_WAKEUP; wm dismiss-keyguard\n"
                       "-s PHONE1 shell dumpsys trust | grep -m 1 '(current)'\n");
    // The passcode travels as key events over the control channel and must not turn up in an adb
    // command line, which other processes on the Mac could read.
    EXPECT_EQ(calls().find("a'B"), std::string::npos);

    // Already unlocked after the keyguard went: nothing typed.
    backend->clear();
    std::filesystem::remove(adbFolder / "calls");
    auto open = engineFor(androidPhoneRecord(), "echo '(current): deviceLocked=0'");
    driveClock(*clock, [&] { open->unlock(passcode); }, std::chrono::milliseconds(10));
    // On an open phone the keys would land in whatever app has the focus, passcode and all.
    EXPECT_TRUE(backend->sent().empty());

    // A lock state that can't be read: typed all the same.
    auto unknown = engineFor(androidPhoneRecord(), "case \"$*\" in *'dumpsys trust'*) exit 1;; esac");
    driveClock(*clock, [&] { unknown->unlock("42"); }, std::chrono::milliseconds(10));
    // Digits are keys from 7 up, so 4 is 11 and 2 is 9. Return follows here as well.
    EXPECT_EQ(backend->described(), (Lines{"key down 11 meta 0x0", "key up 11 meta 0x0", "key down 9 meta 0x0",
                                           "key up 9 meta 0x0", "key down 66 meta 0x0", "key up 66 meta 0x0"}));

    // A failing wake fails the unlock before anything is typed.
    backend->clear();
    auto broken = engineFor(androidPhoneRecord(), "echo 'error: closed' >&2; exit 1");
    // The error is adb's own and comes before any wait, so the clock needn't be driven.
    EXPECT_THROW(broken->unlock(passcode), ADB::Failure);
    EXPECT_TRUE(backend->sent().empty());

    // A passcode no key types is refused before the device hears of it.
    std::filesystem::remove(adbFolder / "calls");
    auto refused = engineFor(androidPhoneRecord(), locked);
    try {
        refused->unlock("caf\xC3\xA9");
        ADD_FAILURE() << "the passcode was taken";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
        EXPECT_EQ(error.inputSent(), false);
        // The refusal may say that the passcode can't be typed but must not quote any of it.
        EXPECT_EQ(error.message().find("caf"), std::string::npos);
    }
    // Not even the wake was sent: the whole passcode is turned into keys before the first command.
    EXPECT_EQ(calls(), "");
}

}  // namespace

namespace {

using tolvane::testing::AndroidEngineOnTestApp;

// The same keys and actions against a phone that answers through adb with the test app in front.
// Results are read back from the phone, so most checks wait until it has caught up.
class AndroidKeysThroughAdb : public AndroidEngineOnTestApp {
protected:
    void tapOn(const std::string& id) { mirror->tap(middleOf(id)); }
    // Takes Mac key codes, not characters: 4 with shift is H, 34 is i. The shift flag goes with
    // both the down and the up, as it does from a real keyboard.
    void type(std::uint16_t macKey, bool shift = false) {
        mirror->key(keyInput(macKey, true, shift));
        mirror->key(keyInput(macKey, false, shift));
    }
    // What the Name field holds, as the phone itself keeps it.
    std::string nameHeld() {
        // Gives an empty string while the app has no entry for the field, so it can be polled
        // before anything was typed.
        return phoneState().value(nlohmann::json::json_pointer("/screen/states/" + app + "/name"), std::string());
    }
};

TEST_F(AndroidKeysThroughAdb, KeysReachTheFocusedFieldAndBackGoesBack) {
    tapOn("name");
    // The keyboard showing is the sign that the field has the focus; keys sent sooner might not
    // reach it.
    ASSERT_TRUE(waitUntil([&] { return mirror->isKeyboardShown() == true; }, std::chrono::seconds(20)));
    mirror->key(keyInput(56, true, true));  // shift held for the H
    type(4, true);
    mirror->key(keyInput(56, false));
    type(34);  // i
    type(29);  // 0
    type(49);  // space
    type(13);  // w
    mirror->key(keyInput(55, true, false, false, false, true));  // command held: a shortcut, not a letter
    // A C with command held. It must leave no letter, which is why the expected words have none at
    // their end.
    type(8);
    mirror->key(keyInput(55, false));
    // The keys land one by one: the field holds the start of the words on
    // the way, and anything else as soon as a key other than those sent
    // lands.
    const std::string words = "Hi0 w";
    // The last condition ends the wait early once the field no longer holds a beginning of the
    // words: "Hi" is on the way, "Hi0 wc" is not, and an empty field still is.
    EXPECT_TRUE(tolvane::testing::waitUnless([&] { return nameHeld() == words; },
                                             "the field took a key other than those sent",
                                             [&] { return words.rfind(nameHeld(), 0) != 0; }))
        << nameHeld();
    // The text on the screen has to agree with what the app keeps.
    EXPECT_EQ(node("name")["text"], words);

    // Return ends the editing, leaving the field as it was; the keyboard
    // then can't be toggled.
    const std::string held = nameHeld();
    type(36);
    ASSERT_TRUE(tolvane::testing::waitUnless([&] { return mirror->isKeyboardShown() == false; },
                                             "the field took a key other than Return",
                                             [&] { return nameHeld() != held; }))
        << nameHeld();
    EXPECT_EQ(tolvane::testing::plainFailure([&] { mirror->toggleOnScreenKeyboard(); }),
              "Android shows its keyboard only for a text field: tap one to show it");

    tapOn("list");
    // The row shows that the app is on its second screen, so the counter found after goBack can
    // only mean that the phone really went back.
    ASSERT_TRUE(waitUntil([&] { return !node("row").empty(); }, std::chrono::seconds(20)));
    mirror->goBack();
    EXPECT_TRUE(waitUntil([&] { return !node("counter").empty(); }, std::chrono::seconds(20)));
    mirror->perform(SystemGesture::goHome);
    EXPECT_TRUE(waitUntil([&] { return shell("dumpsys window").find(app) == std::string::npos; },
                          std::chrono::seconds(20)));
}

TEST_F(AndroidKeysThroughAdb, RotateTurnsThePhone) {
    ASSERT_EQ(mirror->rotate(DeviceOrientation::landscapeLeft), std::nullopt);
    EXPECT_EQ(shell("settings get system accelerometer_rotation"), "0");
    EXPECT_EQ(shell("settings get system user_rotation"), "1");
    EXPECT_NE(shell("dumpsys window displays").find("mCurrentRotation=ROTATION_90"), std::string::npos);
    // Three turns for the user rotation 1 checked above, as the two count in opposite directions.
    EXPECT_EQ(mirror->orientationTurns(), 3);
    EXPECT_EQ(mirror->deviceTurns(), 3);
    // The video turns with it.
    EXPECT_TRUE(waitUntil([&] {
        // Frames follow the turn with a delay, so the size of the video is waited for, unlike the
        // settings, which are in place when rotate returns.
        const auto size = mirror->displayFacts().videoSize();
        return size.width > size.height;
    }));
    // The phone's own settings from before are kept to be put back.
    EXPECT_EQ(AndroidRotationMemory(defaults).recall(record().udid.text()),
              (std::pair<std::int64_t, std::int64_t>(1, 0)));

    ASSERT_EQ(mirror->rotate(DeviceOrientation::landscapeRight), std::nullopt);
    EXPECT_EQ(shell("settings get system user_rotation"), "3");
    EXPECT_EQ(mirror->orientationTurns(), 1);
    // Still the values from before the first rotation, although the phone's settings by now are
    // the ones the mirror set.
    EXPECT_EQ(AndroidRotationMemory(defaults).recall(record().udid.text()),
              (std::pair<std::int64_t, std::int64_t>(1, 0)));
    ASSERT_EQ(mirror->rotate(DeviceOrientation::portrait), std::nullopt);
    EXPECT_EQ(shell("settings get system user_rotation"), "0");
    EXPECT_EQ(mirror->orientationTurns(), 0);
}

TEST_F(AndroidKeysThroughAdb, TheSavedPasscodeUnlocksThePhone) {
    EXPECT_EQ(mirror->isLocked(), false);
    // The order matters: without a PIN the phone counts as unlocked, and it is the sleep after
    // setting one that locks it.
    shell("locksettings set-pin 2468");
    shell("input keyevent KEYCODE_SLEEP");
    ASSERT_EQ(mirror->isLocked(), true);
    // Types into a screen that is off, so the unlock has to wake the phone as well; the display
    // state below confirms that.
    mirror->unlock("2468");
    EXPECT_TRUE(waitUntil([&] { return mirror->isLocked() == false; }, std::chrono::seconds(20)));
    EXPECT_NE(shell("dumpsys display").find("state ON"), std::string::npos);
    // Unlocked, the app takes taps again.
    mirror->tap(middleOf("counter"));
    EXPECT_TRUE(waitUntil([&] { return node("counter")["text"] == "Count 1"; }, std::chrono::seconds(20)));
    EXPECT_EQ(mirror->trustLocked(), false);
}

// system_gesture's shade on the phone, judged by the phone's own dump: the
// gesture brings it down over the app, the answer says what the screen
// shows, and Back or Home puts it away.
TEST_F(AndroidKeysThroughAdb, TheShadeComesDownOverTheAppAsTheAnswerSays) {
    const auto context = toolContext();
    struct Case {
        const char* gesture;
        const char* panel;  // the system UI's panel that shows
        const char* answer;
        const char* closing;  // the tool that closes it, and its argument
        nlohmann::json closingArguments;
    };
    // The two cases close the shade in different ways, Back for the quick settings and the home
    // button for the notifications, which are the two ways the answers name.
    const Case cases[] = {
        {"control_center", "com.android.systemui:id/quick_settings_panel",
         "Performed Control Center: Quick Settings show on Test Pixel (go_back or press_button home closes them).",
         "go_back", nlohmann::json::object()},
        {"notification_center", "com.android.systemui:id/notification_stack_scroller",
         "Performed Notification Center: the notification shade shows on Test Pixel (go_back or press_button home "
         "closes it).",
         "press_button", {{"button", "home"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gesture);
        // The app is brought to the front for each case, since closing the shade with home leaves
        // the home screen behind it.
        shell("am start -n " + app + "/.MainActivity");
        ASSERT_TRUE(waitUntil([&] { return !node("counter").empty(); }, std::chrono::seconds(30)));
        const auto answer = tolvane::TolvaneTools::systemGesture({{"gesture", c.gesture}}, context);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].text, c.answer);
        // One look at the phone's screen, without waiting: the answer says that the panel shows,
        // so it must be there once the tool has returned.
        const auto shown = dump();
        EXPECT_TRUE(shown.count(c.panel)) << "the phone shows no " << c.panel;
        EXPECT_TRUE(node("counter").empty()) << "the app shows through the shade";
        if (std::string(c.closing) == "go_back")
            tolvane::TolvaneTools::goBack(c.closingArguments, context);
        else
            tolvane::TolvaneTools::pressButton(c.closingArguments, context);
        // The panel needs time to slide away, and the phone is asked again until it has gone.
        EXPECT_TRUE(waitUntil([&] { return !dump().count(c.panel); }, std::chrono::seconds(20)))
            << "the shade stays after " << c.closing;
    }
    // The app behind the quick settings came back with Back.
    EXPECT_EQ(phoneState()["screen"].value("panel", ""), "");
}

}  // namespace
