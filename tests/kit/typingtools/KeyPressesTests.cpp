// Key names as the key codes engines take, key presses with their modifiers
// and pacing, and the select-all key, probed on a field of the test engine
// whose keys come out through the device's own layout.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "ManualClockRunner.h"
#include "ScopedManualClock.h"
#include "support/TypingEngine.h"
#include "StandardDefaults.h"
#include "TestKeyboardLayouts.h"
#include "typing/KeyboardLayouts.h"
#include "typingtools/KeyPresses.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

const KeyboardLayout& french() {
    // Looked up on first use and kept until the program ends, so the reference handed out stays
    // valid.
    static const auto layout = *KeyboardLayout::named("French");
    return layout;
}

// One key event as the engine got it, with the time since the first.
struct TimedKey {
    std::uint16_t code;
    bool down;
    long long at;  // milliseconds
    // Compares the times as well, so an expected list matches only if each pause is exact to the
    // millisecond.
    bool operator==(const TimedKey&) const = default;
};

// Lets a failed comparison print events in a readable form, such as 55↓@0 for key 55 going down at
// the start.
std::ostream& operator<<(std::ostream& out, const TimedKey& key) {
    return out << key.code << (key.down ? "↓" : "↑") << "@" << key.at;
}

// Records when each key event comes, on the process clock.
class TimedTypingEngine : public TypingEngine {
public:
    using TypingEngine::TypingEngine;
    std::vector<TimedKey> timed;
    std::vector<KeyInput> raw;

    // Notes the event first and then hands it to the base class, so the field still changes as it
    // would without the timing.
    void key(const KeyInput& input) override {
        const auto now = Clock::shared()->monotonic();
        {
            // Held only for this block and let go before the base class gets the event, which
            // leaves that class free to take the same lock.
            auto held = lock();
            // The first event after construction or a restart becomes time 0.
            if (!start_) start_ = now;
            timed.push_back({input.keyCode, input.isDown,
                             std::chrono::duration_cast<std::chrono::milliseconds>(now - *start_).count()});
            raw.push_back(input);
        }
        TypingEngine::key(input);
    }
    // Times count from the next event again.
    void restart() {
        // Clearing the start along with the lists makes the next event time 0, so one engine can
        // serve several presses in a test.
        auto held = lock();
        timed.clear();
        raw.clear();
        start_.reset();
    }

private:
    std::optional<Clock::Instant> start_;
};

TypingEngine::Field fieldShowing(std::string text, std::string type = "TextField") {
    TypingEngine::Field field;
    field.text = std::move(text);
    field.type = std::move(type);
    return field;
}

std::vector<std::pair<std::uint16_t, bool>> events(TypingEngine& engine) {
    // Keys may still be arriving from a task on another thread, so the list is copied under the
    // engine's lock.
    auto held = engine.lock();
    std::vector<std::pair<std::uint16_t, bool>> all;
    for (const auto& key : engine.keys) all.emplace_back(key.keyCode, key.isDown);
    return all;
}

// Tests that learn layouts keep the memory in this process and out of the
// user's defaults, and forget their devices afterwards.
class KeyMemoryTest : public ::testing::Test {
protected:
    // A member goes away only after the destructor's body has run, so the devices below are
    // forgotten while this is still in place.
    const tolvane::testing::StandardDefaults standardDefaults;
    ~KeyMemoryTest() override {
        for (const auto& udid : udids_) KeyboardLayouts::shared().forget(udid);
    }
    // Gives the full UDID to use and notes it for the destructor. Learned layouts live in a shared
    // memory, so a device that wasn't made here would keep its layout into later tests.
    std::string device(const std::string& name) {
        udids_.push_back("UDID-KEYS-" + name);
        return udids_.back();
    }

private:
    std::vector<std::string> udids_;
};

// ---- keyUsage ------------------------------------------------------------------------

class KeyUsageNames : public KeyMemoryTest {};

TEST_F(KeyUsageNames, LettersFollowTheLearnedLayoutOnlyWhereTheEngineTakesComposedText) {
    struct Case {
        const char* what;
        EngineKind kind;
        bool composed;
        const char* name;
        // None where the name stands for no key.
        std::optional<std::uint16_t> code;
    };
    // Named keys and digits have the same code whatever was learned. Letters move in two
    // situations: when the engine takes composed text, or when its kind is native, which gets 12
    // for a even with composed off. A simulator with composed off stays at the U.S. codes, 6 for
    // z.
    const Case cases[] = {
        {"named key, routed", EngineKind::simulator, true, "return", 36},
        {"named key, plain", EngineKind::simulator, false, "return", 36},
        {"named key, real device", EngineKind::native, false, "return", 36},
        {"a on AZERTY is the U.S. Q key", EngineKind::simulator, true, "a", 12},
        {"z on AZERTY is the U.S. W key", EngineKind::simulator, true, "z", 13},
        {"a real device types composed text", EngineKind::native, false, "a", 12},
        {"m on AZERTY is the U.S. semicolon key", EngineKind::simulator, true, "m", 41},
        {"digits are never moved", EngineKind::simulator, true, "1", 18},
        {"a plain engine keeps U.S. z", EngineKind::simulator, false, "z", 6},
        {"a plain engine keeps U.S. a", EngineKind::android, false, "a", 0},
        {"upper case is no name", EngineKind::simulator, true, "A", std::nullopt},
        {"function keys aren't named", EngineKind::simulator, true, "f1", std::nullopt},
        {"empty", EngineKind::simulator, true, "", std::nullopt},
        {"modifier names aren't keys", EngineKind::simulator, true, "command", std::nullopt},
    };
    const auto udid = device("AZERTY");
    // Taught once under the UDID that each engine below is given, so the cases differ only in the
    // kind of engine, the composed flag and the name.
    KeyboardLayouts::shared().use(french(), udid);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TypingEngine engine(DeviceRecord{udid, "Phone"});
        engine.engineKind = c.kind;
        engine.composed = c.composed;
        EXPECT_EQ(TolvaneTools::keyUsage(c.name, engine), c.code);
    }
}

TEST_F(KeyUsageNames, AnUnlearnedDeviceTypesLettersWithTheirUSKeys) {
    TypingEngine engine(DeviceRecord{device("FRESH"), "Phone"});
    // The same codes, 0 and 6, that a plain engine gives: with nothing learned there is no other
    // layout to follow.
    EXPECT_EQ(TolvaneTools::keyUsage("a", engine), 0);
    EXPECT_EQ(TolvaneTools::keyUsage("z", engine), 6);
}

// ---- pressKey ------------------------------------------------------------------------

class KeyPressPacing : public ::testing::Test {
protected:
    ScopedManualClock clock;
    TimedTypingEngine engine;

    std::vector<TimedKey> press(std::uint16_t key, std::vector<std::uint16_t> modifiers, std::int64_t count) {
        // Drops the events of an earlier press in the same test, so the times start from 0 again.
        engine.restart();
        // Moves the manual clock on while pressKey pauses. Without it the pauses would never end,
        // and steps of 1 ms let the recorded times be exact.
        ManualClockRunner runner(clock.get(), 1ms);
        TolvaneTools::pressKey(key, modifiers, count, engine);
        return engine.timed;
    }
};

TEST_F(KeyPressPacing, ModifiersGoDownFirstAndComeUpInReverseWithThePausesBetween) {
    // One press takes 72 ms: the modifiers go down at 0, the key follows after 30, is held for 30,
    // and the modifiers come up 12 after it, the last one down first. The next press starts 20 ms
    // later, so the three begin at 0, 92 and 184.
    const std::vector<TimedKey> expected = {
        {55, true, 0},  {56, true, 0},  {17, true, 30},  {17, false, 60},  {56, false, 72},  {55, false, 72},
        {55, true, 92}, {56, true, 92}, {17, true, 122}, {17, false, 152}, {56, false, 164}, {55, false, 164},
        {55, true, 184}, {56, true, 184}, {17, true, 214}, {17, false, 244}, {56, false, 256}, {55, false, 256},
    };
    EXPECT_EQ(press(17, {55, 56}, 3), expected);
    // Modifiers are held by their own keys, never by flags.
    for (const auto& input : engine.raw) {
        EXPECT_TRUE(input.characters.empty());
        EXPECT_FALSE(input.shift || input.control || input.option || input.command);
    }
}

TEST_F(KeyPressPacing, APlainKeyIsHeldThirtyMillisecondsAndACountBelowOnePressesOnce) {
    for (const std::int64_t count : {0, -4, 1}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(press(36, {}, count), (std::vector<TimedKey>{{36, true, 0}, {36, false, 30}}));
    }
    // With no modifiers the pauses around them fall away too: 30 ms held and 20 ms between presses
    // put the second press at 50, not at 92.
    EXPECT_EQ(press(51, {}, 2), (std::vector<TimedKey>{{51, true, 0}, {51, false, 30}, {51, true, 50}, {51, false, 80}}));
}

TEST_F(KeyPressPacing, TheKeysReachTheFieldAsTyped) {
    engine.setField(fieldShowing("Bob"));
    // Key 51 deletes backwards, so two presses leave only the B of Bob.
    press(51, {}, 2);
    EXPECT_EQ(engine.field().text, "B");
    press(17, {56}, 1);  // Shift and the U.S. T key
    EXPECT_EQ(engine.field().text, "BT");
}

TEST(KeyPressCancellation, AKeyThatWentDownComesUpAndNoFurtherPressStarts) {
    ScopedManualClock clock;
    TypingEngine engine;
    auto task = Task<>::spawn([&] { TolvaneTools::pressKey(0, {55, 56}, 3, engine); });
    // Cancelled in the pause after the modifiers went down: the press ends
    // without waiting, and the next one never starts.
    ASSERT_TRUE(clock->waitForSleepers(1));
    task.cancel();
    // The cancellation still reaches the caller, but only after the keys have been let go.
    EXPECT_THROW(within(task), CancellationError);
    // The press that had begun is carried through: key 0 goes down and up even after the cancel,
    // and the modifiers come up in reverse. No key is left held on the device, and the second and
    // third press are missing.
    EXPECT_EQ(events(engine), (std::vector<std::pair<std::uint16_t, bool>>{
                                  {55, true}, {56, true}, {0, true}, {0, false}, {56, false}, {55, false}}));
}

TEST(KeyPressCancellation, ACancelledTaskPressesNothing) {
    TypingEngine engine;
    auto task = Task<>::spawn([&] {
        while (!this_task::isCancelled()) std::this_thread::yield();
        // Reached only once the cancel has been seen, so pressKey starts in a task that is already
        // cancelled and must send no event at all.
        TolvaneTools::pressKey(36, {}, 1, engine);
    });
    task.cancel();
    EXPECT_THROW(within(task), CancellationError);
    EXPECT_TRUE(events(engine).empty());
}

// ---- selectAllKey --------------------------------------------------------------------

class SelectAllProbe : public KeyMemoryTest {
protected:
    SelectAllProbe() {
        // Collects the log lines about typing, cut to what follows the " I ", so the tests can
        // compare them without what stands before it.
        Log::setEcho([this](const std::string& line) {
            if (line.find("typing: ") != std::string::npos) logged.push_back(line.substr(line.find(" I ") + 3));
        });
    }
    // The echo holds a pointer to this fixture, so it has to be taken away before the fixture is
    // gone.
    ~SelectAllProbe() override { Log::setEcho({}); }

    std::shared_ptr<TypingEngine> phone(const std::string& name, const KeyboardLayout& layout) {
        auto engine = std::make_shared<TypingEngine>(DeviceRecord{device(name), "Phone"});
        // Only the engine knows this layout. KeyboardLayouts isn't told, so selectAllKey has to
        // find it out by pressing a key.
        engine->deviceLayout = layout;
        return engine;
    }
    // The key for the engine's field as it stands.
    std::optional<std::uint16_t> selectAll(const std::shared_ptr<TypingEngine>& engine,
                                           const std::optional<KeyboardLayout>& layout = std::nullopt,
                                           bool sure = false) {
        // Taken before any key is pressed, since it is the state that a change in the field is
        // measured against. The field is the node at index 1.
        const auto tree = engine->reading();
        // Lets the probe's waits for the field pass without real time going by.
        ManualClockRunner runner(clock.get(), 10ms);
        return TolvaneTools::selectAllKey(tree.nodes[1], tree, layout, sure, std::nullopt, engine);
    }

    ScopedManualClock clock;
    std::vector<std::string> logged;
};

TEST_F(SelectAllProbe, AnAZERTYDeviceTypesQWhichIsTakenOutAndLearned) {
    auto engine = phone("AZERTY", french());
    // The result is a HID usage, 0x14 for the U.S. Q key, while the events carry key codes, 0 for
    // the U.S. A key and 51 for delete. The probe presses A, the French device types q into the
    // empty field, one delete takes it out, and q from that key marks the layout whose A sits on
    // the Q key.
    EXPECT_EQ(selectAll(engine), 0x14);
    EXPECT_EQ(events(*engine), (std::vector<std::pair<std::uint16_t, bool>>{{0, true}, {0, false}, {51, true}, {51, false}}));
    EXPECT_EQ(engine->field().text, "");
    // The log gives the key in hexadecimal, so 14 here is the 0x14 returned above.
    EXPECT_EQ(logged, std::vector<std::string>{"[" + engine->device().logTag() +
                                               "] typing: the US A key typed 1 character there: Command-A is Command and key 14"});

    // Learned: the next field is not probed.
    engine->keys.clear();
    // The UDID is the same as before, so the answer comes from memory and the field is left alone.
    EXPECT_EQ(selectAll(engine), 0x14);
    EXPECT_TRUE(events(*engine).empty());
}

TEST_F(SelectAllProbe, KeysNoLayoutExplainsTellNothingAndTheGivenLayoutDecides) {
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given);
        logged.clear();
        // Each round has a device of its own, so nothing learned in the first could answer the
        // second.
        auto engine = phone(given ? "CYRILLIC-GIVEN" : "CYRILLIC", cyrillicKeys());
        engine->setField(fieldShowing("Иван"));
        const auto key = selectAll(engine, given ? std::optional(KeyboardLayout::us()) : std::nullopt);
        // The typed letter fits no known layout, so the answer rests on the layout passed in: 4,
        // the A key, for the U.S. one, and none without a layout.
        EXPECT_EQ(key, given ? std::optional<std::uint16_t>(4) : std::nullopt);
        EXPECT_EQ(engine->field().text, "Иван");
        // The same in both rounds, since the log tells what the probe found and not which key was
        // returned in the end.
        EXPECT_EQ(logged, std::vector<std::string>{"[" + engine->device().logTag() +
                                                   "] typing: the US A key typed 1 character there: Command-A is Command and key ?"});
    }
}

TEST_F(SelectAllProbe, AKnownKeyOrASureLayoutAnswersWithoutPressing) {
    auto learned = phone("LEARNED", french());
    // Teaches the memory by hand that the key with usage 4 typed q on this device.
    KeyboardLayouts::shared().learn({HIDStroke{4, false, false}}, "q", learned->device().udid.text());
    // What was learned outranks the layout passed in, even one said to be sure: the U.S. layout
    // would have given 4.
    EXPECT_EQ(selectAll(learned, KeyboardLayout::us(), true), 0x14);
    EXPECT_TRUE(events(*learned).empty());

    auto sure = phone("SURE", french());
    // Nothing is known about this device, but a layout marked as sure is taken at its word and no
    // probe is made.
    EXPECT_EQ(selectAll(sure, french(), true), 0x14);
    EXPECT_TRUE(events(*sure).empty());
    EXPECT_TRUE(logged.empty());
}

TEST_F(SelectAllProbe, FieldsThatCantBeReadBackAreNeverProbed) {
    struct Case {
        const char* what;
        const char* type;
        const char* text;
        bool composed;
        bool tv;
    };
    const Case cases[] = {
        {"secure field", "SecureTextField", "", true, false},
        {"masked text", "TextField", "••••", true, false},
        {"engine without composed text", "TextField", "", false, false},
        {"Apple TV", "TextField", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's name goes into the UDID, so each case starts with a device nothing was
        // learned about.
        DeviceRecord record{device(c.what), "Phone"};
        if (c.tv) record.deviceClass = "AppleTV";
        auto engine = std::make_shared<TypingEngine>(record);
        engine->deviceLayout = french();
        engine->composed = c.composed;
        engine->setField(fieldShowing(c.text, c.type));
        // The device's layout is French, so a probe would have led to 0x14. Getting 4 with the
        // U.S. layout, and none without a layout, shows that only the argument was used.
        for (const auto& layout : {std::optional(KeyboardLayout::us()), std::optional<KeyboardLayout>()})
            EXPECT_EQ(selectAll(engine, layout), layout ? std::optional<std::uint16_t>(4) : std::nullopt);
        EXPECT_TRUE(events(*engine).empty());
    }

    // Without the field or the reading there is nothing to watch.
    auto engine = phone("NO-FIELD", french());
    const auto tree = engine->reading();
    EXPECT_EQ(TolvaneTools::selectAllKey(std::nullopt, tree, std::nullopt, false, std::nullopt, engine), std::nullopt);
    // With no reading to compare against, the French layout decides although it isn't marked as
    // sure.
    EXPECT_EQ(TolvaneTools::selectAllKey(tree.nodes[1], std::nullopt, french(), false, std::nullopt, engine), 0x14);
    EXPECT_TRUE(events(*engine).empty());
    EXPECT_TRUE(logged.empty());
}

TEST_F(SelectAllProbe, NothingSeenInTimeDeletesNothingAndLearnsNothing) {
    auto engine = phone("DEAF", french());
    // Drops whatever is typed, so the field keeps showing Bob and the probe waits in vain.
    engine->accept = [](const std::string& text, const std::string&) { return text; };
    engine->setField(fieldShowing("Bob"));
    EXPECT_EQ(selectAll(engine, KeyboardLayout::us()), 4);
    // No delete follows the probe. Since no new character was seen, a delete would have taken the
    // last letter of Bob.
    EXPECT_EQ(events(*engine), (std::vector<std::pair<std::uint16_t, bool>>{{0, true}, {0, false}}));
    // The key returned came from the layout passed in, and such a guess must not be remembered as
    // certain.
    EXPECT_EQ(KeyboardLayouts::shared().certainKey("a", engine->device().udid.text()), std::nullopt);
    EXPECT_TRUE(logged.empty());
}

TEST_F(SelectAllProbe, SeveralCharactersAreAllTakenOutButTeachNothing) {
    auto engine = phone("DOUBLED", french());
    // Puts each typed character in twice, so the one probe turns Bob into Bobqq.
    engine->accept = [](const std::string& text, const std::string& inserted) { return text + inserted + inserted; };
    engine->setField(fieldShowing("Bob"));
    EXPECT_EQ(selectAll(engine), std::nullopt);
    // One delete for each character that appeared, two here, which brings the field back to Bob.
    EXPECT_EQ(events(*engine), (std::vector<std::pair<std::uint16_t, bool>>{
                                   {0, true}, {0, false}, {51, true}, {51, false}, {51, true}, {51, false}}));
    EXPECT_EQ(engine->field().text, "Bob");
    // Two characters from one key press can't be matched to a key of a layout, so the device stays
    // unlearned and the result is none.
    EXPECT_EQ(KeyboardLayouts::shared().certainKey("a", engine->device().udid.text()), std::nullopt);
    EXPECT_TRUE(logged.empty());
}

TEST_F(SelectAllProbe, TheGivenMemoryKeyIsTheOneLearned) {
    auto engine = phone("APP", french());
    const std::string app = engine->device().udid.text() + "#42";
    const auto tree = engine->reading();
    // Declared outside the block so that the clock's runner ends with the block, before the
    // checks.
    std::optional<std::uint16_t> key;
    {
        ManualClockRunner runner(clock.get(), 10ms);
        key = TolvaneTools::selectAllKey(tree.nodes[1], tree, std::nullopt, false, app, engine);
    }
    EXPECT_EQ(key, 0x14);
    // What the probe found is stored under the given name alone: the device's own UDID stays
    // unlearned, so another memory key on the same device isn't affected.
    EXPECT_EQ(KeyboardLayouts::shared().certainKey("a", app), 0x14);
    EXPECT_EQ(KeyboardLayouts::shared().certainKey("a", engine->device().udid.text()), std::nullopt);
    // The fixture forgets only the UDIDs it handed out, so this name has to be cleared here.
    KeyboardLayouts::shared().forget(app);
}

}  // namespace
