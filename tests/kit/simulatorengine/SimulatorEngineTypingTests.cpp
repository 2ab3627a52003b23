// Typing and the clipboard of the simulator engine: the exact key messages
// and pauses of strokes on hosted simulators (manual clock), Apple TV's
// refusals, and a virtual iPhone whose text field shows what was typed and
// pasted, whose keyboard preferences choose the route, and whose clipboard
// gets its earlier text back.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "EngineTestSupport.h"
#include "LoggedErrors.h"
#include "Refusal.h"
#include "ManualClockRunner.h"
#include "TestSupport.h"
#include "engine/PasteHelpers.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulatorengine/SimulatorEngine.h"
#include "typing/KeyboardLayout.h"
#include "typing/TypingPace.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using priv::XpcValue;

// A live engine (unless told otherwise) on a hosted simulator, on a
// stepping manual clock.
struct TypingRig : testing::SteppedEngineRig {
    // `started` false leaves the simulator hosted but its input not ready, which the refusal tests
    // need. "Typed" is the device name that the expected messages quote.
    explicit TypingRig(const char* family, bool started = true) : SteppedEngineRig(family, "Typed", started) {}

    // Key messages, each a usage and + for down or - for up.
    std::vector<XpcValue> keys(const std::vector<std::pair<std::uint32_t, char>>& steps) const {
        // A step {225, '+'} becomes key(225, true). Whatever is not '+' counts as up, so a
        // mistyped sign would silently turn a press into a release.
        std::vector<XpcValue> all;
        for (const auto& step : steps) all.push_back(key(step.first, step.second == '+'));
        return all;
    }
    // Every modifier let go, as typing begins.
    std::vector<std::pair<std::uint32_t, char>> released() const {
        // 224 to 231 are the eight modifier usages of the USB HID keyboard page, left Control to
        // right Command. They are sent as ups without downs before them, so a modifier still held
        // can't change the first typed character.
        std::vector<std::pair<std::uint32_t, char>> ups;
        for (std::uint32_t usage = 224; usage <= 231; ++usage) ups.emplace_back(usage, '-');
        return ups;
    }
};

// Takes `first` by value and appends to that copy, so a temporary such as rig.released() can be
// passed and comes back with the test's own steps after it.
std::vector<std::pair<std::uint32_t, char>> joined(std::vector<std::pair<std::uint32_t, char>> first,
                                                  const std::vector<std::pair<std::uint32_t, char>>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST(SimulatorEngineTyping, StrokesSendTheirModifiersAroundTheKeyWithTheirPauses) {
    // The pauses add up by stroke: 24 ms for a bare key and 48 ms with modifiers, whether one or
    // two are held. The accented capital is two strokes with modifiers, 48 + 48 = 96. The composed
    // text is Option-N, a bare N and Shift-1, 48 + 24 + 48 = 120. Modifiers come up in the reverse
    // of the order they went down.
    struct Case {
        const char* what;
        std::function<void(SimulatorEngine&)> call;
        std::vector<std::pair<std::uint32_t, char>> keys;
        long long sleptMs;
    } cases[] = {
        {"a plain letter typed", [](SimulatorEngine& e) { e.type("a"); }, {{4, '+'}, {4, '-'}}, 24},
        {"a capital typed with Shift", [](SimulatorEngine& e) { e.type("A"); },
         {{225, '+'}, {4, '+'}, {4, '-'}, {225, '-'}}, 48},
        {"an Option character typed", [](SimulatorEngine& e) { e.type("\u20AC"); },
         {{226, '+'}, {225, '+'}, {31, '+'}, {31, '-'}, {225, '-'}, {226, '-'}}, 48},
        {"an accented letter: the dead key, then the letter", [](SimulatorEngine& e) { e.type("\u00C9"); },
         {{226, '+'}, {8, '+'}, {8, '-'}, {226, '-'}, {225, '+'}, {8, '+'}, {8, '-'}, {225, '-'}}, 96},
        {"composed text pressed as the US layout's strokes", [](SimulatorEngine& e) { e.typeComposedText("\u00F1!"); },
         {{226, '+'}, {17, '+'}, {17, '-'}, {226, '-'}, {17, '+'}, {17, '-'}, {225, '+'}, {30, '+'}, {30, '-'}, {225, '-'}},
         120},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so the messages compared start with that case's own releases
        // and not with keys of the case before.
        TypingRig rig("Apple Watch");
        const auto slept = rig.sleptDuring([&] { c.call(*rig.engine); });
        // The eight releases come first for type() and typeComposedText() alike. Their cost isn't
        // in sleptMs, so it has to fit in the 10 ms of slack below.
        const auto expected = rig.keys(joined(rig.released(), c.keys));
        EXPECT_EQ(rig.events(expected.size()), expected) << c.what;
        EXPECT_GE(slept, c.sleptMs) << c.what;
        // The slack of 10 ms is smaller than the 24 ms of a bare key, so one stroke too many would
        // fail here even if its messages weren't looked at.
        EXPECT_LT(slept, c.sleptMs + 10) << c.what;
    }
}

// The longest text of plain letters, capitals or accented letters that the
// typing tools take takes the engine, on the manual clock, the time the
// tools count for it, and no more than a call may spend on keys.
TEST(SimulatorEngineTyping, TheLongestTextTheToolsTakeTypesWithinTheTimeTheyCountForIt) {
    const auto& us = KeyboardLayout::us();
    // The three pieces cost different time: a bare key, a key with Shift, and a dead key followed
    // by its letter. The number of repeats is worked out anew for each, so each text is as long as
    // its own cost allows.
    for (const std::string piece : {"a", "A", "\u00E9"}) {
        SCOPED_TRACE(piece);
        std::string text;
        for (std::size_t i = charactersWithinBudget(piece, us); i > 0; --i) text += piece;
        // typingTime() counts in seconds and the rig measures milliseconds, so the count is scaled
        // and rounded before the two are compared.
        const auto counted = std::llround(typingTime(text, us, PasteFamily::simulator).seconds() * 1000);
        TypingRig rig("iPhone");
        const auto slept = rig.sleptDuring([&] { rig.engine->type(text); });
        EXPECT_GE(slept, counted);
        EXPECT_LT(slept, counted + 100);
        // This bound has no slack, unlike the one above: when the counted time lies within 100 ms
        // of the budget, the budget is the stricter limit.
        EXPECT_LE(slept, std::llround(typingBudgetSeconds * 1000));
    }
}

TEST(SimulatorEngineTyping, ACancelledTypingFinishesItsStrokeAndStopsBeforeTheNextCharacter) {
    TypingRig rig("Apple Watch");
    rig.runner.reset();  // the clock stands until the test moves it
    // type() blocks while it pauses, so it runs as a task of its own and leaves the test free to
    // cancel it in the middle of a stroke.
    auto typing = Task<>::spawn([&] { rig.engine->type("Ab"); });
    ASSERT_TRUE(rig.clock->waitForSleepers(1, 10s)) << "Shift is down, the A key not yet";
    typing.cancel();
    // Nothing moves the clock after the cancel, so the rest of the stroke has to finish without
    // waiting for the clock; otherwise this would run into the deadline.
    EXPECT_THROW(tolvane::testing::within(typing), CancellationError);
    // The expected keys are the whole of the capital A, with its Shift up at the end, so that no
    // modifier stays down on the device. Usage 5, the letter b, is not among them.
    const auto expected = rig.keys(joined(rig.released(), {{225, '+'}, {4, '+'}, {4, '-'}, {225, '-'}}));
    EXPECT_EQ(rig.events(expected.size()), expected);
}

TEST(SimulatorEngineTyping, APressHoldsCommandLongerBeforeItsKey) {
    // The stroke's fields are the usage, then Shift, then Option. With Command the time is 66 ms
    // instead of 48, so its longer hold adds 18 ms, and Option and Shift under it add nothing
    // more. Command goes down first and comes up last.
    struct Case {
        HIDStroke stroke;
        bool command;
        std::vector<std::pair<std::uint32_t, char>> keys;
        long long sleptMs;
    } cases[] = {
        {{40, false, false}, false, {{40, '+'}, {40, '-'}}, 24},
        {{25, false, false}, true, {{227, '+'}, {25, '+'}, {25, '-'}, {227, '-'}}, 66},
        {{5, true, true}, true,
         {{227, '+'}, {226, '+'}, {225, '+'}, {5, '+'}, {5, '-'}, {225, '-'}, {226, '-'}, {227, '-'}}, 66},
        {{5, true, false}, false, {{225, '+'}, {5, '+'}, {5, '-'}, {225, '-'}}, 48},
    };
    for (const auto& c : cases) {
        TypingRig rig("iPhone");
        const auto slept = rig.sleptDuring([&] { rig.engine->press(c.stroke, c.command); });
        // There are no releases in front here, unlike in typing: a press sends its own modifiers
        // and key and nothing before them.
        const auto expected = rig.keys(c.keys);
        EXPECT_EQ(rig.events(expected.size()), expected) << c.stroke.usage;
        EXPECT_GE(slept, c.sleptMs) << c.stroke.usage;
        EXPECT_LT(slept, c.sleptMs + 10) << c.stroke.usage;
    }
}

TEST(SimulatorEngineTyping, MacKeysGoDownAndUpAsTheirUsages) {
    TypingRig rig("iPhone");
    // The Mac's virtual key code is what gets translated, and the last field says whether the key
    // goes down: code 0, the A key, gives usage 4.
    rig.engine->key(KeyInput{0, "a", false, false, false, false, true});
    rig.engine->key(KeyInput{10, "\u00A7", false, false, false, false, true});  // no usage: nothing
    rig.engine->key(KeyInput{0, "a", false, false, false, false, false});
    // A modifier's own key comes without characters. Code 55, the left Command key, still gives
    // usage 227, so the four calls make three messages.
    rig.engine->key(KeyInput{55, "", false, false, false, true, true});
    const auto expected = rig.keys({{4, '+'}, {4, '-'}, {227, '+'}});
    EXPECT_EQ(rig.events(expected.size()), expected);
}

TEST(SimulatorEngineTyping, ModifiersAreLetGoOnlyWhileInputIsReady) {
    testing::LoggedInfo info;
    // Never started, so its input isn't ready. Letting go of modifiers must then do nothing at
    // all, without even logging that input was dropped.
    TypingRig idle("iPhone", false);
    idle.engine->releaseModifiers();
    for (const auto& line : info.lines()) EXPECT_EQ(line.find("input dropped"), std::string::npos) << line;
    EXPECT_TRUE(idle.received().empty());

    TypingRig live("iPhone");
    live.engine->releaseModifiers();
    const auto expected = live.keys(live.released());
    EXPECT_EQ(live.events(expected.size()), expected);
}

TEST(SimulatorEngineTyping, AppleTVTypesWhatAUSKeyboardCanAndRefusesTheRest) {
    TypingRig tv("Apple TV");
    EXPECT_EQ(testing::errorMessage([&] { tv.engine->type("ab\u65E5\u672Cc\U0001F600d\u00F1"); }),
              "Typed can't type \"\u65E5\u672C\U0001F600\": an Apple TV takes what a keyboard types (letters, digits, "
              "punctuation), and tvOS has no clipboard here to paste the rest");
    EXPECT_EQ(testing::errorMessage([&] { tv.engine->setPasteboard("x"); }),
              "Typed is an Apple TV: tvOS has no clipboard to read or set here. type_text types into the focused "
              "field.");
    EXPECT_EQ(testing::errorMessage([&] { tv.engine->copySelection(); }),
              "Typed is an Apple TV: tvOS has no clipboard to read or set here. type_text types into the focused "
              "field.");
    // The text starts with "ab", which could have been typed. Nothing arriving shows that the
    // whole text is checked before the first key is sent.
    EXPECT_TRUE(tv.received().empty()) << "nothing was typed";

    // With no clipboard to paste through, the Mac's text goes in as keys: z is usage 29 and 1 is
    // usage 30, after the usual releases.
    tv.engine->pasteFromMac("z1");
    const auto expected = tv.keys(joined(tv.released(), {{29, '+'}, {29, '-'}, {30, '+'}, {30, '-'}}));
    EXPECT_EQ(tv.events(expected.size()), expected);
}

TEST(SimulatorEngineTyping, OnlyIPhonesAndIPadsPasteOrRouteKeyboards) {
    TypingRig watch("Apple Watch");
    EXPECT_FALSE(watch.engine->routesKeyboards());
    EXPECT_EQ(watch.engine->keyboardRoute(), std::nullopt);
    EXPECT_EQ(watch.sleptDuring([&] { EXPECT_FALSE(watch.engine->grantRefusedPastes(Clock::shared()->now())); }), 0)
        << "answered at once, without waiting for refusals";
    watch.engine->pasteFromMac("ok");
    const auto expected = watch.keys(joined(watch.released(), {{18, '+'}, {18, '-'}, {14, '+'}, {14, '-'}}));
    EXPECT_EQ(watch.events(expected.size()), expected) << "a watch types the Mac's text";

    // This phone isn't started: whether keyboards are routed depends on the kind of device and is
    // answered anyway, while typing and copying need input and refuse.
    TypingRig phone("iPhone", false);
    EXPECT_TRUE(phone.engine->routesKeyboards());
    // Empty text has to return before readiness is checked, or this would throw the same refusal
    // as the calls below.
    EXPECT_NO_THROW(phone.engine->pasteFromMac("")) << "empty text needs no input";
    EXPECT_EQ(testing::errorMessage([&] { phone.engine->type("x"); }), "Input isn't ready on Typed yet");
    EXPECT_EQ(testing::errorMessage([&] { phone.engine->copySelection(); }), "Input isn't ready on Typed yet");
}

// ---- A virtual iPhone ---------------------------------------------------------------

class TypingOnAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    // The order matters: the app needs a booted phone, and keys go to whatever has the focus, so
    // the name field is focused last.
    void SetUp() override {
        bootLive("Typing Phone");
        openTestApp();
        focusNameField();
    }
    // A field without a value reads as empty text, so a comparison with "" holds in both cases.
    std::string fieldText() { return element("name")->value.value_or(""); }
    bool fieldShows(const std::string& text) {
        return testing::waitUntil([&] { return fieldText() == text; }, 10s);
    }
    // Command-A: the field's text is selected, for a copy to copy.
    void selectAll() {
        // 0xE3 is left Command (227) and 0x04 is the A key. They are sent as raw events, past
        // type(), whose opening releases and choice of route would get in the way of a shortcut.
        const std::pair<std::uint32_t, bool> commandA[] = {{0xE3, true}, {0x04, true}, {0x04, false}, {0xE3, false}};
        for (const auto& key : commandA) engine->sendInput({SimulatorHIDEvent::Keyboard{key.first, key.second}});
    }
    void setCurrentKeyboards(const std::vector<std::string>& modes) {
        // The first mode is the current keyboard and the ones after it come next. -array replaces
        // the whole stored list, so nothing of an earlier call remains.
        std::vector<std::string> words{"simctl", "spawn", udid, "defaults", "write",
                                       "com.apple.keyboard.preferences", "KeyboardsCurrentAndNext", "-array"};
        words.insert(words.end(), modes.begin(), modes.end());
        sims.run(words);
    }
};

TEST_F(TypingOnAVirtualPhone, KeysTypeWhatTheyCanAndAnEmojiIsPastedInPlace) {
    engine->type("Hi there, 42!");
    EXPECT_TRUE(fieldShows("Hi there, 42!")) << fieldText();

    // Recording starts after the first text, so the lines counted below come from typing the
    // emoji.
    testing::LoggedInfo info;
    engine->type(" a\U0001F600b");
    EXPECT_TRUE(fieldShows("Hi there, 42! a\U0001F600b")) << fieldText();
    const auto lines = info.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[" + engine->device().logTag() +
                             "] com.vantorel.tolvane.testapp may now paste from other apps (a simulator can't ask "
                             "\"Allow Paste?\")"),
              1)
        << "the engine let the app paste";
    EXPECT_TRUE(testing::waitUntil([&] { return Simctl::pasteboard(udid).empty(); }, 10s))
        << "the pasted emoji is taken off the clipboard that was empty: " << Simctl::pasteboard(udid);
}

// What typing pastes may be a password: neither keys with a paste between
// them nor a whole paste leave it on the clipboard.
TEST_F(TypingOnAVirtualPhone, TypingLeavesTheClipboardAsItWas) {
    // The cases share one field and run in order: the second `shows` begins with what the first
    // case typed, so a case added or moved changes the texts after it.
    struct Case {
        const char* what;
        std::string earlier;
        std::function<void(SimulatorEngine&)> typing;
        std::string shows;
    } cases[] = {
        {"keys and a paste, over an earlier text", "kept", [](SimulatorEngine& e) { e.type("x-y\U0001F511"); },
         "x-y\U0001F511"},
        {"a whole paste, on an empty clipboard", "", [](SimulatorEngine& e) { e.typeWithoutKeyboard("s3cr\u00E9t"); },
         "x-y\U0001F511s3cr\u00E9t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Simctl::setPasteboard(udid, c.earlier);
        c.typing(*engine);
        // The field is waited for before the clipboard is looked at. Until the paste has happened
        // the clipboard already equals `earlier`, and the check below would prove nothing.
        EXPECT_TRUE(fieldShows(c.shows)) << fieldText();
        EXPECT_TRUE(testing::waitUntil([&] { return Simctl::pasteboard(udid) == c.earlier; }, 10s))
            << Simctl::pasteboard(udid);
    }
}

// The permission the engine gives the app doesn't take (the privacy
// database refuses it), so the app asks "Allow Paste?" and the paste of the
// key the keyboard can't type fails: the earlier text still comes back.
TEST_F(TypingOnAVirtualPhone, AFailedPasteLeavesTheClipboardAsItWas) {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((device->dataFolder() / "Library/TCC/TCC.db").c_str(), &database), SQLITE_OK);
    // An allowance can be written as a new row or as a change of an existing one, so both need a
    // trigger. RAISE(ABORT) makes the statement fail and undoes it. Triggers are stored in the
    // database file, so they keep working after this connection is closed.
    const auto refuse = sqlite3_exec(database,
                                     "CREATE TRIGGER refuse_allowing BEFORE INSERT ON access WHEN NEW.auth_value = 2 "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END; "
                                     "CREATE TRIGGER refuse_changing BEFORE UPDATE ON access WHEN NEW.auth_value = 2 "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                     nullptr, nullptr, nullptr);
    // Closed before the result is asserted, because a failing ASSERT leaves the function at once
    // and would skip the close.
    sqlite3_close(database);
    ASSERT_EQ(refuse, SQLITE_OK);

    Simctl::setPasteboard(udid, "kept");
    // The question may show only after the check looked: once it shows, the
    // next paste sees it.
    std::string failure = "(no failure)";
    // errorMessage() gives "(no failure)" when nothing was thrown, so the loop ends at the first
    // refusal. Attempts that went through may have left text in the field, which is why its text
    // isn't checked here.
    for (int attempt = 0; attempt < 5 && failure == "(no failure)"; ++attempt)
        failure = testing::errorMessage([&] { engine->type("x\U0001F511"); });
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message and leaves the rest of its wording free.
    EXPECT_EQ(failure.rfind("Typed what a US keyboard can, but iOS is asking whether to allow pasting the rest", 0), 0u)
        << failure;
    EXPECT_TRUE(testing::waitUntil([&] { return Simctl::pasteboard(udid) == "kept"; }, 10s))
        << Simctl::pasteboard(udid);
}

TEST_F(TypingOnAVirtualPhone, AKeyboardOfAnotherScriptPastesTheWholeTextAndPressesReturnForTrailingLineBreaks) {
    setCurrentKeyboards({"ru_RU", "en_US@sw=QWERTY;hw=Automatic"});
    testing::LoggedInfo info;
    // The accented letter and the emoji go in with the paste, but the line breaks at the end
    // don't: the field must show the text without them, and losing the focus is the sign that
    // Return was pressed.
    engine->type("Caf\u00E9 \U0001F600\r\n\n");
    EXPECT_TRUE(fieldShows("Caf\u00E9 \U0001F600")) << fieldText();
    EXPECT_TRUE(testing::waitUntil([&] { return !element("name")->isFocused; }, 10s)) << "Return ends the editing";

    const std::string routeLine =
        "[" + engine->device().logTag() + "] typing: pasted (the Russian keyboard doesn't type a text as its keys say)";
    const auto lines = info.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), routeLine), 1);

    // An emoji keyboard types nothing: the keyboard next to it decides.
    setCurrentKeyboards({"emoji@sw=Emoji", "en_US@sw=QWERTY;hw=Automatic"});
    // Cleared so that the search below sees the second route alone. The field needs the focus
    // again because Return ended the editing, and the new text then lands after the old.
    info.clear();
    focusNameField();
    engine->type("ok");
    EXPECT_TRUE(fieldShows("Caf\u00E9 \U0001F600ok")) << fieldText();
    const std::string keysLine = "[" + engine->device().logTag() + "] typing: keys of the US layout";
    const auto after = info.lines();
    EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                            [&](const std::string& line) { return line.rfind(keysLine, 0) == 0; }));
}

TEST_F(TypingOnAVirtualPhone, ThePastedOverClipboardTextComesBackAfterTheDelay) {
    engine->setPasteboard("kept \u00E9");
    // Two pastes follow each other closely. The second may find "first" still on the clipboard,
    // and that must not be taken for the user's text: what comes back at the end is the text set
    // before both.
    engine->typeWithoutKeyboard("first");
    EXPECT_TRUE(fieldShows("first")) << fieldText();
    engine->typeWithoutKeyboard(" second\n");
    EXPECT_TRUE(fieldShows("first second")) << fieldText();
    EXPECT_TRUE(testing::waitUntil([&] { return Simctl::pasteboard(udid) == "kept \u00E9"; }, 10s))
        << "the text from before the pastes";
}

// The paste check reads the phone's picture: nothing on the app's own
// screen, then the system's question once a paste the app may not make
// raises it.
TEST_F(TypingOnAVirtualPhone, ThePasteCheckSeesTheAllowPasteQuestionOnThePicture) {
    const std::string text = "h\u00E9llo";
    EXPECT_NO_THROW(checkPastePrompt(*engine->video(), text, false, engine->screenSize()));

    Simctl::setPasteboard(udid, text);
    // 0x19 is the V key. Sending Command-V as raw events keeps the engine's own paste, which would
    // first let the app paste, out of the way, so the system has to ask.
    const std::pair<std::uint32_t, bool> commandV[] = {{0xE3, true}, {0x19, true}, {0x19, false}, {0xE3, false}};
    for (const auto& key : commandV) engine->sendInput({SimulatorHIDEvent::Keyboard{key.first, key.second}});
    std::string refusal;
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            // video() is asked again on each try, so a newer picture is checked every time. The
            // last message stays in `refusal` for the comparison after the wait.
            refusal = testing::errorMessage(
                [&] { checkPastePrompt(*engine->video(), text, false, engine->screenSize()); });
            return refusal != "(no failure)";
        },
        60s));
    // The count is of characters, not bytes: the text is 5 characters but 6 bytes in UTF-8. It
    // covers the whole text handed to the check, including letters that do have a key.
    EXPECT_EQ(refusal.rfind("Typed what a US keyboard can, but iOS is asking whether to allow pasting the rest "
                            "(5 characters a US keyboard can't type).",
                            0),
              0u)
        << refusal;
    EXPECT_EQ(fieldText(), "") << "nothing was pasted";
}

TEST_F(TypingOnAVirtualPhone, CopyingTheSelectionGivesTheFieldsText) {
    EXPECT_EQ(engine->copySelection(), std::nullopt) << "an empty field copies nothing";
    engine->type("copy me");
    ASSERT_TRUE(fieldShows("copy me")) << fieldText();
    // Typing leaves a caret and no selection, so there is nothing to copy until selectAll() has
    // run.
    EXPECT_EQ(engine->copySelection(), std::nullopt) << "nothing is selected: the copy leaves the clipboard empty";
    selectAll();
    // The copy is read a fixed settling time after the key; a loaded machine
    // may not have copied yet, and copying again is the same copy.
    std::optional<std::string> copied;
    // The lambda assigns and compares in one step, so the last copy is still there for the failure
    // message.
    EXPECT_TRUE(testing::waitUntil([&] { return (copied = engine->copySelection()) == "copy me"; }, 30s))
        << copied.value_or("(nothing)");

    // What stayed selected, the paste replaces.
    engine->pasteFromMac(" and \u00FC");
    EXPECT_TRUE(fieldShows(" and \u00FC")) << fieldText();
    // Unlike type(), which gives the earlier text back, pasteFromMac() leaves what it pasted for
    // the user to paste again.
    EXPECT_EQ(Simctl::pasteboard(udid), " and \u00FC") << "the Mac's paste stays on the clipboard";
}

TEST_F(TypingOnAVirtualPhone, UnreadableKeyboardsFallBackToTheLearnedLayoutAndTheUSCopyKey) {
    // Makes the command that reads the keyboard preferences fail on whichever simulator it names,
    // while the other simctl commands go on working.
    sims.addFault({{"command", {"simctl", "spawn", "*", "defaults", "export"}}, {"stderr", "no defaults"},
                   {"status", 1}});
    testing::LoggedInfo info;
    const std::string tag = "[" + engine->device().logTag() + "] ";
    engine->type(" ");
    EXPECT_TRUE(fieldShows(" ")) << fieldText();
    // Has to be checked before the next call, since keyboardRoute() tries to read the keyboards
    // and logs that it couldn't.
    EXPECT_TRUE(info.lines().empty()) << "a space types the same on every layout: no keyboards read";

    EXPECT_EQ(engine->keyboardRoute(), std::nullopt);
    engine->type("plain");
    EXPECT_TRUE(fieldShows(" plain")) << fieldText();
    selectAll();
    std::optional<std::string> copied;
    EXPECT_TRUE(testing::waitUntil([&] { return (copied = engine->copySelection()) == " plain"; }, 30s))
        << "Command with the C key of a US keyboard: " << copied.value_or("(nothing)");

    int unread = 0;
    for (const auto& line : info.lines()) {
        if (line.rfind(tag + "keyboards not read: ", 0) == 0) ++unread;
        EXPECT_NE(line, tag + "typing: the keyboards aren't known") << "no read before counts as none known";
    }
    // A minimum and not an exact count, because the copying above repeats as often as the machine
    // needs and may add lines of its own.
    EXPECT_GE(unread, 2) << "keyboardRoute() and type() each read afresh";
}

TEST_F(TypingOnAVirtualPhone, ARestoreThatCantSetTheClipboardSaysSo) {
    sims.addFault({{"command", {"simctl", "pbcopy"}}, {"stderr", "pbcopy refused"}, {"status", 1}});
    testing::LoggedInfo info;
    // With a delay of 0 the attempt is over when the call returns, so the log can be read straight
    // away without polling.
    SimulatorEngine::restorePasteboard(engine, "earlier", Uuid::random(), 0);
    const std::string expected = "[" + engine->device().logTag() + "] clipboard not given back: ";
    const auto lines = info.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(expected, 0) == 0; }));

    info.clear();
    // An empty weak pointer stands for an engine already destroyed. The restore must not keep an
    // engine alive, and without one it ends quietly, not even logging a failure.
    SimulatorEngine::restorePasteboard(std::weak_ptr<SimulatorEngine>(), "earlier", Uuid::random(), 0);
    EXPECT_TRUE(info.lines().empty()) << "an engine that is gone gives nothing back";
}

}  // namespace
}  // namespace tolvane
