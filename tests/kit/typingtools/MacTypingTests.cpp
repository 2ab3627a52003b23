/*
 * Checks how a text typed on the Mac reaches a device: whole in one call, or on a real iPhone in
 * pieces that are typed, read back and judged. A typical test calls typeFromMac through type() on
 * a MacTypingEngine, then compares the field, the texts the engine was given and the callbacks
 * counted. What a read-back teaches about the keyboard is kept in the process-wide
 * KeyboardLayouts, so the fixture holds a FreshKeyboardMemory for its device. The last tests run
 * typings on other threads to check cancellation and the turns that TypingTurns keeps for each
 * device.
 */
#include "typingtools/MacTyping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "kit/typingtools/MacTypingEngine.h"
#include "support/TestSupport.h"
#include "typing/TypingTurns.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using TolvaneTools::typeFromMac;

// Words of five letters and a blank, as long as asked.
std::string words(std::size_t characters) {
    // The position alone picks the character: positions 0 to 4 of each six give a to e and
    // position 5 the blank, so words(8) is "abcde ab" and words(78) ends in a blank. The piece
    // lengths expected below depend on this.
    std::string text;
    while (text.size() < characters) text += text.size() % 6 == 5 ? ' ' : char('a' + text.size() % 6);
    return text;
}

// Counts characters, not bytes, so the sizes can be compared with the limit of 80 characters for a
// piece.
std::vector<std::size_t> lengths(const std::vector<std::string>& texts) {
    std::vector<std::size_t> sizes;
    for (const auto& t : texts) sizes.push_back(text::graphemeCount(t));
    return sizes;
}

// Typing from the Mac on the test iPhone, whose reader isn't running and
// which reports no running apps unless a test says so: the app in front is
// unknown, so every piece is read back. The field shows what it takes at
// once, so no read-back waits; the process clock paces the few key presses.
class MacTypingTest : public ::testing::Test {
protected:
    MacTypingTest() { engine->readerRunning = false; }

    void type(const std::string& text) {
        typeFromMac(text, engine, [this] { ++callbacks; });
    }
    // Returns a copy made while the engine's lock is held, since some tests type from another
    // thread.
    std::vector<std::string> typedTexts() {
        auto held = engine->lock();
        return engine->typedTexts;
    }
    const std::string& udid() const { return engine->device().udid.text(); }

    std::shared_ptr<MacTypingEngine> engine = std::make_shared<MacTypingEngine>();
    // Has to stay below engine: members are initialized in the order they are declared, and this
    // one reads the engine's device.
    FreshKeyboardMemory memory{engine->device().udid.text()};
    int callbacks = 0;
};

// The empty text has a row of its own because it must still reach the engine: the expected list
// holds one empty string, not nothing. The callback comes once in each row, and no turn is left
// behind in TypingTurns.
TEST_F(MacTypingTest, OtherDevicesGetTheTextInOneCall) {
    struct Case {
        const char* name;
        EngineKind kind;
        std::optional<std::string> deviceClass;
        std::string text;
    };
    const std::vector<Case> cases{
        {"a simulator", EngineKind::simulator, {}, words(200)},
        {"an Android phone", EngineKind::android, {}, words(200)},
        {"an Apple TV", EngineKind::native, "AppleTV", words(200)},
        {"an Apple Watch", EngineKind::native, "Watch", words(200)},
        {"an empty text on a real iPhone", EngineKind::native, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord record{"UDID-ONE-CALL", "Device"};
        record.deviceClass = c.deviceClass;
        // A new engine for each row starts with empty records, so the counts below belong to this
        // row alone.
        auto device = std::make_shared<MacTypingEngine>(record);
        device->engineKind = c.kind;
        int called = 0;
        typeFromMac(c.text, device, [&] { ++called; });
        EXPECT_EQ(device->typedTexts, std::vector<std::string>{c.text});
        EXPECT_EQ(called, 1);
        EXPECT_EQ(device->treesRead, 0);
        EXPECT_EQ(TypingTurns::shared().callers(record.udid.text()), 0u);
    }
}

// A rest of up to 80 characters is one piece. A longer one is cut after a blank if there is one at
// position 40 or later within the first 80, otherwise at 80.
TEST(MacTypingPieces, EndAfterABlankInTheirSecondHalf) {
    const auto withBlankAt = [](std::size_t at, std::size_t length) {
        std::string text(length, 'x');
        text[at] = ' ';
        return text;
    };
    struct Case {
        std::string rest;
        std::size_t piece;
    };
    // With a blank at 40 the piece is 41 characters, the blank included; with one at 39 it is the
    // full 80, as the blank lies in the first half. A blank at 79 gives 80 either way.
    const std::vector<Case> cases{
        {std::string(80, 'x'), 80},      {withBlankAt(45, 81), 46}, {withBlankAt(30, 81), 80},
        {withBlankAt(40, 200), 41},      {withBlankAt(39, 200), 80}, {withBlankAt(79, 81), 80},
        {std::string(81, 'x'), 80},      {"héllo wörld", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(text::graphemeCount(TolvaneTools::nextPiece(c.rest)), c.piece);
    }
    // Characters, not bytes: 81 of two bytes each still make a piece of 80.
    std::string accented;
    for (int i = 0; i < 81; ++i) accented += "é";
    EXPECT_EQ(TolvaneTools::nextPiece(accented), accented.substr(0, 160));
}

// The blank at position 45 ends the first piece at 46 characters, and the 35 left go as the
// second. The engine is prepared once for each of the two.
TEST_F(MacTypingTest, TypesInPiecesAndReadsEachBack) {
    const auto text = words(81);
    type(text.substr(0, 45) + " " + std::string(35, 'x'));
    EXPECT_EQ(lengths(typedTexts()), (std::vector<std::size_t>{46, 35}));
    EXPECT_EQ(engine->field().text, text.substr(0, 45) + " " + std::string(35, 'x'));
    EXPECT_EQ(engine->prepared, 2);
}

TEST_F(MacTypingTest, TextsWithNothingToReadBackGoInOneCall) {
    // Blanks, Chinese characters and check marks give the read-back nothing to judge the keys by,
    // so the text goes out whole and no screen is read.
    for (const std::string text : {"     ", "\u4F60\u597D\u4E16\u754C", " \u2713 \u2713 "}) {
        SCOPED_TRACE(text);
        engine->setField({});
        engine->typedTexts.clear();
        type(text);
        EXPECT_EQ(typedTexts(), std::vector<std::string>{text});
        EXPECT_EQ(engine->field().text, text);
    }
    // These counts aren't reset between the texts, so zero here covers all three.
    EXPECT_EQ(engine->readerAsked, 0);
    EXPECT_EQ(engine->treesRead, 0);
}

// Each words(78) with two blanks makes exactly 80 characters and ends in a blank, so the cuts fall
// there. The callback comes for the first piece and for the third with its check mark; the second,
// plain keys only, adds none.
TEST_F(MacTypingTest, TheCallbackFollowsTheFirstPieceAndPiecesWithCharactersWithoutKeys) {
    // Three pieces; only the third holds a character the keys can't type.
    const auto text = words(78) + "  " + words(78) + "  " + "ok \u2713";
    type(text);
    EXPECT_EQ(typedTexts().size(), 3u);
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(engine->field().text, text);
}

TEST_F(MacTypingTest, AnAppCheckedOnTheDeviceTypesTheRestWithoutReadingBack) {
    engine->readerRunning = true;
    const auto text = words(200);
    type(text);
    // The first piece was read back with the old text known, so the app
    // in front is confirmed; what the keys then type is sure.
    EXPECT_TRUE(KeyboardLayouts::shared().isChecked(42, udid()));
    // The last blank in the first 80 characters is at position 77, hence 78. The other 122 would
    // be two pieces if they still had to be read back, but go out as one.
    EXPECT_EQ(lengths(typedTexts()), (std::vector<std::size_t>{78, 122}));
    EXPECT_EQ(engine->field().text, text);
    EXPECT_EQ(callbacks, 1);
}

TEST_F(MacTypingTest, LearnsTheDevicesLayoutOnTheWay) {
    engine->readerRunning = true;
    engine->deviceLayout = qwertzLayout();
    // The y shows the difference: U.S. keys type "zes, whz" on a QWERTZ device, so the field is
    // right only if the first attempt was replaced.
    const std::string text = "yes, why not?";
    type(text);
    EXPECT_EQ(engine->field().text, text);
    EXPECT_EQ(KeyboardLayouts::shared().layout(udid()).id(), "German");
}

// The first typing fails and leaves its characters in the field, but the script is remembered for
// the device. The next text is pasted, so no typed text is recorded for it.
TEST_F(MacTypingTest, KeysInAnotherScriptSendLaterTextsThroughTheClipboard) {
    engine->readerRunning = true;
    engine->deviceLayout = cyrillicLayout();
    EXPECT_THROW(type("hello"), TolvaneError);
    EXPECT_EQ(engine->field().text, "руддщ");

    engine->setField({});
    engine->typedTexts.clear();
    type("hello again");
    EXPECT_EQ(engine->field().text, "hello again");
    EXPECT_EQ(engine->pasteboardText, "hello again");
    EXPECT_TRUE(typedTexts().empty());
    EXPECT_EQ(callbacks, 1);  // the first typing's, none for the paste
}

// An app counts only while its state is "Running": Mail beside the suspended Maps still gives 7.
// With two running, or none, there is no telling which is in front, and the answer is empty.
TEST_F(MacTypingTest, KnowsTheRunningAppToReadItsField) {
    struct Case {
        const char* name;
        std::optional<std::vector<RunningApp>> apps;
        std::optional<std::int64_t> only;
    };
    const RunningApp mail{7, "Mail", "/Mail.app/Mail", "Running"};
    const RunningApp notes{8, "Notes", "/Notes.app/Notes", "Running"};
    const RunningApp asleep{9, "Maps", "/Maps.app/Maps", "Suspended"};
    const std::vector<Case> cases{
        {"none reported", std::nullopt, std::nullopt},
        {"one running", std::vector{mail, asleep}, 7},
        {"two running", std::vector{mail, notes}, std::nullopt},
        {"none running", std::vector{asleep}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->apps = c.apps;
        EXPECT_EQ(TolvaneTools::onlyRunningApp(*engine), c.only);
    }
}

// A piece may skip the read-back if it holds nothing to judge, or if the app is checked and the
// layouts that still fit agree on its keys.
TEST_F(MacTypingTest, ReadsBackUntilTheAppsKeysAreSure) {
    auto& layouts = KeyboardLayouts::shared();
    EXPECT_FALSE(TolvaneTools::needsReadBack("  \t ", 7, udid()));
    EXPECT_FALSE(TolvaneTools::needsReadBack("\u4F60\u597D", 7, udid()));
    EXPECT_TRUE(TolvaneTools::needsReadBack("hello", std::nullopt, udid()));
    EXPECT_TRUE(TolvaneTools::needsReadBack("hello", 7, udid()));

    // Noting that U.S. strokes gave "hello" rules out layouts that would have shown something
    // else; markChecked then vouches for app 7 alone, which is why app 8 still needs its
    // read-back.
    layouts.note(*KeyboardLayout::us().strokes("hello"), "hello", udid());
    layouts.markChecked(7, udid());
    EXPECT_FALSE(TolvaneTools::needsReadBack("hello", 7, udid()));
    EXPECT_TRUE(TolvaneTools::needsReadBack("hello", 8, udid()));
    // QWERTZ types hello as U.S. keys do, but not y and z.
    EXPECT_TRUE(TolvaneTools::needsReadBack("lazy", 7, udid()));
}

TEST_F(MacTypingTest, ACancelledCallSendsNothingMore) {
    engine->setField(fieldShowing("zzz", false));
    // The field keeps its old text whatever is typed, so the read-back can't succeed and is still
    // waiting when the cancel comes.
    engine->accept = [](const std::string& text, const std::string&) { return text; };
    auto typing = Task<>::spawn([this] { typeFromMac(words(200), engine); });
    // Cancelled while its first piece is read back.
    ASSERT_TRUE(waitUntil([&] { return engine->newerAsked > 0; }, 10s));
    typing.cancel();
    EXPECT_THROW(within(typing), CancellationError);
    EXPECT_EQ(typedTexts().size(), 1u);
}

// The holder thread keeps the device's turn until it is released, so the typing can only queue
// behind it.
TEST_F(MacTypingTest, ACallCancelledWhileWaitingForItsTurnTypesNothing) {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, release = false;
    EndingThread holder([&] {
        // The turn lasts as long as this function runs, so waiting in here is what blocks the
        // other caller.
        TypingTurns::shared().inTurn(udid(), [&] {
            std::unique_lock guard(mutex);
            holding = true;
            changed.notify_all();
            waitOn(changed, guard, [&] { return release; });
        });
    });
    {
        std::unique_lock guard(mutex);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return holding; }));
    }
    auto typing = Task<>::spawn([this] { typeFromMac("hello", engine); });
    // Two callers mean the typing has joined the queue. Cancelling before that would test a call
    // that never waited.
    ASSERT_TRUE(waitUntil([&] { return TypingTurns::shared().callers(udid()) == 2; }, 10s));
    typing.cancel();
    {
        std::lock_guard guard(mutex);
        release = true;
        changed.notify_all();
    }
    // Only when the holder has ended is the turn free; the cancelled call must then throw rather
    // than use it, and leave the queue empty.
    holder.join();
    EXPECT_THROW(within(typing), CancellationError);
    EXPECT_TRUE(typedTexts().empty());
    EXPECT_EQ(TypingTurns::shared().callers(udid()), 0u);
}

TEST_F(MacTypingTest, TwoTypingsToOneDeviceNeverMixTheirKeys) {
    // A hundred letters without a blank go as 80 and 20, so turns given out by the piece could put
    // b's between the a's. Either typing may come first, but whole.
    const auto first = std::string(100, 'a'), second = std::string(100, 'b');
    EndingThread one([&] { typeFromMac(first, engine); });
    EndingThread two([&] { typeFromMac(second, engine); });
    one.join();
    two.join();
    const auto shown = engine->field().text;
    EXPECT_TRUE(shown == first + second || shown == second + first) << shown;
}

}  // namespace
}  // namespace tolvane::testing
