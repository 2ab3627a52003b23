/*
 * Types pieces into a simulated iPhone and checks what reading the field back concludes: typed as
 * meant, changed by another layout, in another script, or nothing to tell. The fixture's helper
 * types first and then hands readBackPiece the input time left by those keys, so that later input
 * stands out as foreign. Waits for newer readings advance a shared manual clock, which lets the
 * tests demand exact limits for giving up. The last two tests call the field search and the list
 * of other layouts' outcomes directly, without an engine.
 */
#include "typingtools/MacTypingReadBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "kit/accessibility/TreeFixtures.h"
#include "kit/typingtools/MacTypingEngine.h"
#include "support/ScopedManualClock.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using TolvaneTools::PasteRead;
using TolvaneTools::PasteReading;

// A piece typed with U.S. keys on the test iPhone, then read back. The
// manual clock moves only by the waits for newer readings, so the time a
// watch took is exact.
class MacTypingReadBackTest : public ::testing::Test {
protected:
    // Runs once the members exist, so the clock declared after the engine is ready to be handed
    // over. Without it the engine would sleep on the process clock instead of moving this one.
    MacTypingReadBackTest() { engine->waitsOn = clock.get(); }

    // No value for before means the old text is unknown, which is different from an empty field.
    std::optional<PasteRead> typeAndRead(const std::string& piece, const std::optional<std::string>& before) {
        engine->type(piece);
        // Taken after typing, so watched() covers the reading back alone. lastInputTime() is also
        // read after the keys: an earlier value would make the piece's own keys look like input
        // from elsewhere.
        started = clock->monotonic();
        return TolvaneTools::readBackPiece(piece, KeyboardLayout::us(), before, std::nullopt, engine->lastInputTime(),
                                           engine);
    }
    std::chrono::nanoseconds watched() const { return clock->monotonic() - started; }

    std::shared_ptr<MacTypingEngine> engine = std::make_shared<MacTypingEngine>();
    // Needs the engine's device identifier, so it has to stay declared below the engine: members
    // are initialised in the order of their declaration.
    FreshKeyboardMemory memory{engine->device().udid.text()};
    ScopedManualClock clock;
    Clock::Instant started{};
};

TEST_F(MacTypingReadBackTest, JudgesWhatTheFieldShows) {
    struct Case {
        const char* name;
        KeyboardLayout device;
        std::string had;
        bool knewWas;
        std::string piece;
        std::function<std::string(const std::string&, const std::string&)> accept;
        PasteRead::Verdict verdict;
        std::int64_t length;
        std::string shows;
    };
    // The device puts a blank after a word.
    const auto addsBlank = [](const std::string& text, const std::string& inserted) {
        // The blank is added only when the whole text becomes "abc", that is with the third key.
        // The piece has three characters, yet the length read back must be 4.
        const auto now = text + inserted;
        return now == "abc" ? now + " " : now;
    };
    // With the old text unknown, the end of the field has to tell: "xyzabc" ends with the piece,
    // so the length is 3 and not 6. On the German layout the key for y writes z, so "yes" becomes
    // "zes", and after "hello " still only those three characters count.
    const std::vector<Case> cases{
        {"a blank the device added counts", KeyboardLayout::us(), "", true, "abc", addsBlank, PasteRead::Typed{}, 4,
         "abc "},
        {"the end tells when the old text is unknown", KeyboardLayout::us(), "xyz", false, "abc", {},
         PasteRead::Typed{}, 3, "xyzabc"},
        {"another layout's outcome, old text known", qwertzLayout(), "", true, "yes", {},
         PasteRead::Other{PasteReading{"zes", "zes"}}, 3, "zes"},
        {"another layout's outcome at the end", qwertzLayout(), "hello ", false, "yes", {},
         PasteRead::Other{PasteReading{"zes", "zes"}}, 3, "hello zes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->deviceLayout = c.device;
        engine->accept = c.accept;
        // The engine is shared by the cases, so each one sets layout, accept and field anew; text
        // left by the case before would otherwise count as old text.
        engine->setField(fieldShowing(c.had));
        const auto read = typeAndRead(c.piece, c.knewWas ? std::optional(c.had) : std::nullopt);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->verdict, c.verdict);
        EXPECT_EQ(read->length, c.length);
        EXPECT_EQ(read->shows, c.shows);
        EXPECT_EQ(read->app, 42);
        EXPECT_EQ(read->knewWas, c.knewWas);
    }
}

TEST_F(MacTypingReadBackTest, KeysThatCameOutInAnotherScript) {
    engine->deviceLayout = cyrillicLayout();
    // Key by key, h, e, l, l, o write р, у, д, д, щ. The old text is known to be empty, so all
    // five characters are the piece's.
    const auto known = typeAndRead("hello", std::string());
    ASSERT_TRUE(known);
    EXPECT_EQ(known->verdict, PasteRead::Verdict(PasteRead::OtherScript{"Cyrillic"}));
    EXPECT_EQ(known->length, 5);
    EXPECT_EQ(known->shows, "руддщ");

    // Without the old text nothing tells how much the keys made.
    engine->setField(fieldShowing("ok "));
    const auto unknown = typeAndRead("hello", std::nullopt);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->verdict, PasteRead::Verdict(PasteRead::OtherScript{"Cyrillic"}));
    EXPECT_EQ(unknown->length, 0);
}

TEST_F(MacTypingReadBackTest, TellsNothingOfFieldsItMayNotRead) {
    struct Case {
        const char* name;
        std::string type;
        std::function<std::string(const std::string&, const std::string&)> accept;
    };
    const std::vector<Case> cases{
        {"a secure field", "SecureTextField", {}},
        {"masked input", "TextField",
         [](const std::string& text, const std::string&) { return text + "\u2022"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A masking field puts a bullet for each key, so "abc" shows as three bullets, which say
        // nothing about the characters behind them.
        engine->accept = c.accept;
        engine->setField(fieldShowing("", true, c.type));
        EXPECT_FALSE(typeAndRead("abc", std::string()));
        // No time may pass: such a field is given up at the first reading, not watched until a
        // limit runs out.
        EXPECT_EQ(watched(), 0ns);
    }
}

TEST_F(MacTypingReadBackTest, GivesUpWhenTheFieldStopsChanging) {
    // The field took only the first two keys: it never shows the rest.
    engine->accept = [](const std::string& text, const std::string& inserted) {
        // "a" and "b" go in, then the count is 2 and "c" and "d" are dropped. The field rests at
        // "ab", and the watch ends after 1.5 seconds without a change.
        return text::graphemeCount(text) < 2 ? text + inserted : text;
    };
    EXPECT_FALSE(typeAndRead("abcd", std::string()));
    EXPECT_EQ(watched(), 1500ms);
}

TEST_F(MacTypingReadBackTest, GivesUpAfterEightSecondsWithoutAField) {
    // Not focused, and showing nothing the keys could have made.
    engine->setField(fieldShowing("zzz", false));
    // Keys leave the text as it is, so no field can be picked as the one typed into. The short
    // limit for a field at rest doesn't end this watch; the one of eight seconds does.
    engine->accept = [](const std::string& text, const std::string&) { return text; };
    EXPECT_FALSE(typeAndRead("abc", std::string()));
    EXPECT_EQ(watched(), 8s);
}

TEST_F(MacTypingReadBackTest, StopsAtInputFromElsewhere) {
    engine->setField(fieldShowing("zzz", false));
    engine->accept = [](const std::string& text, const std::string&) { return text; };
    // The touch raises the input count past the value handed to readBackPiece. The engine runs
    // this hook after moving the clock, so the wait it falls in counts in full and the watch ends
    // at 1.5 seconds, not 8.
    engine->whileWaiting = [this] { engine->touchFromElsewhere(); };
    EXPECT_FALSE(typeAndRead("abc", std::string()));
    EXPECT_EQ(watched(), 1500ms);
}

TEST_F(MacTypingReadBackTest, WaitsPastTheEarlierAttemptsText) {
    // The field still shows what the attempt before left; then the retyped
    // piece arrives.
    engine->setField(fieldShowing("zes"));
    int waits = 0;
    engine->whileWaiting = [&] {
        // The hook runs before the engine takes its next reading, so the first wait already
        // returns "yes". Had "zes" not been passed as the earlier attempt's text, it could be
        // judged at once as another layout's outcome, with no wait at all.
        if (++waits == 1) engine->setField(fieldShowing("yes"));
    };
    const auto read = TolvaneTools::readBackPiece("yes", KeyboardLayout::us(), std::string(), std::string("zes"),
                                                  engine->lastInputTime(), engine);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->verdict, PasteRead::Verdict(PasteRead::Typed{}));
    EXPECT_EQ(read->shows, "yes");
    EXPECT_EQ(waits, 1);
}

TEST(FindTypedField, PicksTheFieldThatTookThePiece) {
    const auto field = [](std::string id, std::optional<std::string> value, Rect frame) {
        auto node = elementNode(std::move(id), "TextField", std::string("Field"), frame);
        node.value = std::move(value);
        return node;
    };
    const Rect top(20, 100, 300, 40), lower(20, 200, 300, 40), offScreen(20, 2000, 300, 40);
    const std::vector<PasteReading> alternatives{{"zes", "zes"}};
    struct Case {
        const char* name;
        std::vector<AccessibilityTree::Node> nodes;
        std::optional<std::string> found;
    };
    // Shows neither the piece nor another outcome, and stands beside a field that does end with
    // "yes": focus outweighs the text.
    auto focused = field("focused", std::string("unrelated"), lower);
    focused.isFocused = true;
    // The value equals the placeholder, so it is taken as a hint in an empty field although it
    // reads like the piece.
    auto placeholder = field("placeholder", std::string("yes"), top);
    placeholder.placeholder = "yes";
    // Its pid 9 differs from the 7 given to the app's tree. For such a field the frame at y =
    // 2000, beyond the 844-point screen, doesn't rule it out, while the same frame without a pid
    // does.
    auto withPid = field("pid", std::string("yes"), offScreen);
    withPid.pid = 9;
    const std::vector<Case> cases{
        {"the focused field, whatever it shows", {field("a", std::string("yes"), top), focused}, "focused"},
        {"the one that ends with the piece", {field("a", std::string("no"), top), field("b", std::string("a yes"), lower)},
         "b"},
        {"the one that ends with another outcome", {field("a", std::string("hello zes"), top)}, "a"},
        {"characters the comparison drops may follow", {field("a", std::string("ye\u00A0s"), top)}, "a"},
        {"two that end with it", {field("a", std::string("yes"), top), field("b", std::string("yes"), lower)}, {}},
        {"off the screen", {field("a", std::string("yes"), offScreen)}, {}},
        {"with its own process, off the screen", {withPid}, "pid"},
        {"a placeholder isn't text", {placeholder}, {}},
        {"no more than four of them", {field("a", std::string("y\u00A0\u00A0\u00A0\u00A0\u00A0es"), top)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = appTree(c.nodes, 7, "App");
        const auto found = TolvaneTools::findTypedField(tree, "yes", alternatives, {390, 844});
        // No value is expected where a choice would be a guess, as with two fields that both end
        // with the piece.
        EXPECT_EQ(found ? std::optional(found->objectID) : std::nullopt, c.found);
    }
}

TEST(AlternativeOutcomes, WhatThePiecesKeysMakeOnOtherLayouts) {
    const auto strokes = *KeyboardLayout::us().strokes("yes");
    const auto outcomes = TolvaneTools::alternativeOutcomes("yes", KeyboardLayout::us(), strokes);
    EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), PasteReading{"zes", "zes"}), outcomes.end());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // An outcome that normalizes to the piece itself would not tell another layout from the
        // right one.
        EXPECT_NE(KeyboardLayout::normalized(outcomes[i].full), "yes");
        EXPECT_FALSE(outcomes[i].full.empty());
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), outcomes[i]), 1);
        // Longer outcomes come first, and equal lengths may follow in either order. The first has
        // no predecessor, and i - 1 would wrap around at 0.
        if (i > 0) {
            EXPECT_GE(text::graphemeCount(outcomes[i - 1].full), text::graphemeCount(outcomes[i].full));
        }
    }

    // A character without a key stays as it is in the whole outcome and is
    // no stroke.
    const auto keyed = *KeyboardLayout::us().strokes("y");
    // Only "y" has a stroke, so the whole outcome is "z" with the check mark kept, while the part
    // made by keys is "z" alone.
    const auto mixed = TolvaneTools::alternativeOutcomes("y\u2713", KeyboardLayout::us(), keyed);
    EXPECT_NE(std::find(mixed.begin(), mixed.end(), PasteReading{"z\u2713", "z"}), mixed.end());
}

}  // namespace
}  // namespace tolvane::testing
