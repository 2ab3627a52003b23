// How long a text takes to type with keys and pastes, as the engines play
// them, and that what the typing tools let through ends within the minute an
// MCP client waits.
#include <gtest/gtest.h>

#include <string>

#include "typing/KeyboardLayout.h"
#include "typing/TypingPace.h"

namespace tolvane {
namespace {

// As the devices were timed: 24 ms a plain stroke, 48 ms one with Shift,
// 72 ms for é (Option-E, then E), and one paste round for each run of
// characters no key types, however long.
TEST(TypingPace, CountsStrokesAtTheEnginesPaceAndAPasteForEachKeylessRun) {
    struct Case {
        const char* text;
        std::size_t strokes;
        double strokeSeconds;
        std::size_t pasteRounds;
    };
    const Case cases[] = {
        {"", 0, 0, 0},
        {"a", 1, 0.024, 0},
        {"A", 1, 0.048, 0},
        {"\u00E9", 2, 0.072, 0},
        {"\u2713", 0, 0, 1},
        {"\u2713\u2713\U0001F600", 0, 0, 1},
        {"ab\u2713", 2, 0.048, 1},
        {"\u00E9\u2713\u00E9\u2713", 4, 0.144, 2},
        {"\u2713a\u2713", 1, 0.024, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const auto family : {PasteFamily::simulator, PasteFamily::device}) {
            const auto time = typingTime(c.text, KeyboardLayout::us(), family);
            EXPECT_EQ(time.strokes, c.strokes);
            EXPECT_NEAR(time.strokeSeconds, c.strokeSeconds, 1e-9);
            EXPECT_EQ(time.pasteRounds, c.pasteRounds);
            EXPECT_NEAR(time.seconds(), c.strokeSeconds + double(c.pasteRounds) * pasteRoundSeconds(family), 1e-9);
        }
    }
}

// Each family's paste round from its own waits. The simulator's paste waits
// for the keyboard and then gives the clipboard back, ≈ 3.9 s as timed. A
// real iPhone's waits for no keyboard: the clipboard call, Command-V
// (66 ms) and three looks 0.4 s apart for the paste prompt, ≈ 1.5 s as
// timed over USB.
TEST(TypingPace, EachFamilyPastesAtItsOwnPace) {
    EXPECT_NEAR(pasteRoundSeconds(PasteFamily::simulator), 4.0, 1e-9);
    EXPECT_NEAR(pasteRoundSeconds(PasteFamily::device), 0.2 + 0.066 + 1.2, 1e-9);
}

// The longest text of each kind within the budget, with the waits of the
// call around its keys (the first reading, 3 s; the read-back watching keys
// still arriving, 8 s; fill's tap and focus check, 4.5 s; the clipboard
// given back, 1 s), ends within a client's 60 s.
TEST(TypingPace, TheLongestTextOfEachKindWithinTheBudgetEndsWithinAClientsMinute) {
    constexpr double callWaits = 3 + 8 + 4.5 + 1;
    const auto& us = KeyboardLayout::us();
    for (const auto family : {PasteFamily::simulator, PasteFamily::device})
        for (const std::string piece : {"a", "A", "\u00E9", "\u00C9", "\u00E9\u2713", "a\u2713", "\U0001F600a"}) {
            SCOPED_TRACE(piece + (family == PasteFamily::simulator ? " on a simulator" : " on a device"));
            // Each piece has a key, so runs of pasted characters never join.
            const auto times = std::size_t(typingBudgetSeconds / typingTime(piece, us, family).seconds());
            std::string text;
            for (std::size_t i = 0; i < times; ++i) text += piece;
            ASSERT_FALSE(text.empty());
            EXPECT_GT(typingTime(text + piece, us, family).seconds(), typingBudgetSeconds);
            EXPECT_LT(typingTime(text, us, family).seconds() + callWaits, 60);
        }
}

}  // namespace
}  // namespace tolvane
