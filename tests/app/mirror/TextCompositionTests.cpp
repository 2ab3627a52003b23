// The text an input method composes for a mirrored device, kept on this
// computer: nothing is sent while composing, committed text is sent once
// after the pause (every event starts it again) or at once when other input
// needs the device, Delete edits the unsent text, replacements reach only
// into the unsent tail, and what the input method reports while the
// composition is being dropped is ignored.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mirror/TextComposition.h"

using namespace tolvane;

namespace {

struct TextCompositionFixture : ::testing::Test {
    std::vector<std::string> log;  // "type <text>", "discard"
    std::vector<std::function<void()>> pauses;
    std::function<void()> whileDiscarding;
    TextComposition composition{
        {.type = [this](const std::string& text) { log.push_back("type " + text); },
         .discardMarkedText =
             [this] {
                 log.push_back("discard");
                 if (whileDiscarding) whileDiscarding();
             },
         .changed = {}},
        [this](double seconds, std::function<void()> work) {
            EXPECT_DOUBLE_EQ(seconds, 0.6);
            pauses.push_back(std::move(work));
        }};

    // The pause started by the n-th event comes to its end.
    void endPause(std::size_t n) { pauses.at(n)(); }
};

TEST_F(TextCompositionFixture, ComposingSendsNothingAndCommittedTextGoesOnceWhenTheLastPauseEnds) {
    composition.setMarkedText("にほ", {2, 0});
    composition.setMarkedText("にほん", {3, 0});
    EXPECT_TRUE(pauses.empty()) << "nothing to send while only composing";
    EXPECT_EQ(composition.markedText(), "にほん");

    composition.insertText("日本");
    composition.setMarkedText("ご", {1, 0});  // composing on restarts the pause
    ASSERT_EQ(pauses.size(), 2u);
    endPause(0);
    EXPECT_TRUE(log.empty()) << "a pause that was started again doesn't send";
    EXPECT_TRUE(composition.flushScheduled());

    composition.insertText("語");
    ASSERT_EQ(pauses.size(), 3u);
    endPause(2);
    EXPECT_EQ(log, std::vector<std::string>{"type 日本語"});
    EXPECT_EQ(composition.composedText(), "");
    endPause(1);
    EXPECT_EQ(log.size(), 1u) << "a send happens once";
}

TEST_F(TextCompositionFixture, FinishingCommitsTheCompositionAndSendsEverythingAtOnceIgnoringTheInputMethodMeanwhile) {
    composition.insertText("日本");
    composition.setMarkedText("ご", {1, 0});
    // Dropping its composition, the input method commits what it held.
    whileDiscarding = [this] {
        composition.insertText("ご");
        composition.setMarkedText("x", {1, 0});
        composition.unmarkText();
    };
    composition.finishComposition();
    EXPECT_EQ(log, (std::vector<std::string>{"discard", "type 日本ご"}));
    EXPECT_EQ(composition.composedText(), "");
    EXPECT_FALSE(composition.hasMarkedText());
    EXPECT_FALSE(composition.flushScheduled());

    // Afterwards the input method is heard again.
    whileDiscarding = nullptr;
    composition.setMarkedText("か", {1, 0});
    EXPECT_EQ(composition.markedText(), "か");
    log.clear();
    composition.finishComposition();
    composition.finishComposition();
    EXPECT_EQ(log, (std::vector<std::string>{"discard", "type か"}));
}

TEST_F(TextCompositionFixture, UnmarkingKeepsTheCompositionAsCommittedTextAndStartsThePause) {
    composition.setMarkedText("abc", {1, 1});
    EXPECT_EQ(composition.markedSelection(), (TextComposition::Range{1, 1}));
    composition.unmarkText();
    EXPECT_EQ(composition.composedText(), "abc");
    EXPECT_FALSE(composition.hasMarkedText());
    ASSERT_EQ(pauses.size(), 1u);
    endPause(0);
    EXPECT_EQ(log, std::vector<std::string>{"type abc"});
}

TEST_F(TextCompositionFixture, AnEmptyCompositionEndsItWithoutSendingAnything) {
    composition.setMarkedText("か", {1, 0});
    composition.setMarkedText("", {0, 0});
    EXPECT_FALSE(composition.hasMarkedText());
    EXPECT_TRUE(pauses.empty());
    composition.finishComposition();
    EXPECT_TRUE(log.empty());
}

TEST_F(TextCompositionFixture, DeleteEditsOnlyUnsentTextWithNoCompositionInProgress) {
    struct Case {
        std::string composed;
        std::string marked;
        bool edited;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"ab", "", true, "a"},
        {"cafe\u0301", "", true, "caf"},  // a whole character, accent and all
        {"a😀", "", true, "a"},
        {"", "", false, ""},
        {"ab", "c", false, "ab"},  // the input method didn't take the Delete: the device gets it
    };
    for (const auto& c : cases) {
        TextComposition subject({}, [](double, std::function<void()>) {});
        if (!c.composed.empty()) subject.insertText(c.composed);
        if (!c.marked.empty()) subject.setMarkedText(c.marked, {1, 0});
        EXPECT_EQ(subject.deleteBackward(), c.edited) << c.composed << "|" << c.marked;
        EXPECT_EQ(subject.composedText(), c.left) << c.composed << "|" << c.marked;
    }
}

TEST_F(TextCompositionFixture, AReplacementTakesTheUnsentTailItCoversAndNothingAlreadySent) {
    struct Case {
        std::string composed;
        std::string marked;
        TextComposition::Range range;
        std::string after;  // composedText after inserting "X"
    };
    const std::vector<Case> cases = {
        {"かな", "", {0, 2}, "X"},
        {"abc", "", {1, 2}, "aX"},
        {"abc", "de", {1, 4}, "aX"},    // into the composition too
        {"abc", "", {3, 0}, "abcX"},    // nothing to cut
        {"a😀b", "", {3, 1}, "a😀X"},  // counted in UTF-16 units
        {"abc", "", {-1, 4}, "abcX"},   // reaches into text already sent
        {"abc", "", {1, 1}, "abcX"},    // leaves unsent text after it
        {"abc", "de", {1, 5}, "abcX"},  // past the document's end
        {"abc", "", {4, 0}, "abcX"},
    };
    for (const auto& c : cases) {
        TextComposition subject({}, [](double, std::function<void()>) {});
        subject.insertText(c.composed);
        if (!c.marked.empty()) subject.setMarkedText(c.marked, {1, 0});
        subject.insertText("X", c.range);
        EXPECT_EQ(subject.composedText(), c.after) << c.composed << "|" << c.marked << " at " << c.range.location
                                                   << "+" << c.range.length;
        EXPECT_FALSE(subject.hasMarkedText());
    }
    // A composition replacing committed text takes it back into the
    // composition.
    TextComposition subject({}, [](double, std::function<void()>) {});
    subject.insertText("日本");
    subject.setMarkedText("にほん", {3, 0}, TextComposition::Range{0, 2});
    EXPECT_EQ(subject.composedText(), "");
    EXPECT_EQ(subject.markedText(), "にほん");
}

TEST(TextCompositionUnits, LengthsAreUTF16Units) {
    EXPECT_EQ(TextComposition::utf16Length(""), 0);
    EXPECT_EQ(TextComposition::utf16Length("abc"), 3);
    EXPECT_EQ(TextComposition::utf16Length("日本"), 2);
    EXPECT_EQ(TextComposition::utf16Length("a😀"), 3);
}

}  // namespace
