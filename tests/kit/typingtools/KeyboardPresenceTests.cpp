// Whether a keyboard shows, from the engine, the tree or the letters on the
// picture: which source answers, and what counts as a keyboard's letters.
#include "typingtools/KeyboardPresence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "support/ManualClockRunner.h"
#include "support/ScopedManualClock.h"
#include "support/ScriptedEngine.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using namespace std::chrono_literals;

// An engine whose three answers a test sets, counting what was asked.
class KeyboardEngine : public testing::ScriptedEngine {
public:
    // Unset means the engine can't tell, and keyboardShown goes on to the tree and the picture;
    // the tests of those two sources leave it so.
    std::optional<bool> shown;
    bool shownFails = false;
    bool sizeFails = false;
    bool elementsFail = false;
    std::vector<UIElementInfo> letters;
    // The counters are atomic because a tree can be read on another thread than the caller's: a
    // read that is given up after three seconds is still running when the answer is checked.
    std::atomic<int> sizes = 0;
    std::atomic<int> trees = 0;
    std::atomic<int> readings = 0;

    std::optional<bool> isKeyboardShown() override {
        if (shownFails) throw TolvaneError("input method service gone");
        return shown;
    }
    // The height sets the line that letters are held against: half of 844 is 422, and a text
    // counts only when its top edge is greater than that.
    Size screenSize() override {
        ++sizes;
        if (sizeFails) throw TolvaneError("no picture yet");
        return {390, 844};
    }
    std::vector<UIElementInfo> elements() override {
        ++readings;
        if (elementsFail) throw TolvaneError("recognition failed");
        return letters;
    }
    AccessibilityTree accessibilityTree(bool current) override {
        ++trees;
        return ScriptedEngine::accessibilityTree(current);
    }
};

// Single texts recognised at y (top edge), 30 points apart.
std::vector<UIElementInfo> textsAt(const std::vector<std::string>& labels, double y = 600) {
    // The default y of 600 is below the middle of the 844-point screen, so single letters made
    // here count as a keyboard's unless a test passes a smaller y. Label i starts at x = 30 * i,
    // so the third one is at 60.
    std::vector<UIElementInfo> elements;
    for (std::size_t i = 0; i < labels.size(); ++i)
        elements.push_back({"Text", labels[i], std::nullopt, {30.0 * static_cast<double>(i), y, 20, 30}, "ocr"});
    return elements;
}

const std::string appElement = R"({"y":"Application","l":"Notes","f":[0,0,390,844],"pid":12})";
const std::string nameField = R"({"y":"TextField","l":"Name","p":0,"d":1,"f":[20,100,350,34]})";
const std::string keyboardKeys =
    testing::keyElements({"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "a", "s", "d", "f", "g", "h", "j", "k",
                          "l", "z", "x", "c", "v", "b", "n", "m", "Next keyboard"},
                         0, 1);

// Leaves shown unset, so the tree gets its turn. The JSON is parsed once and the lambda keeps the
// result, so repeated reads give the same tree.
std::shared_ptr<KeyboardEngine> engineShowing(const std::string& nodes) {
    auto engine = std::make_shared<KeyboardEngine>();
    auto tree = testing::treeFromJSON(nodes);
    engine->tree = [tree] { return tree; };
    return engine;
}

TEST(KeyboardPresence, TheEngineAnswersFirstAndIsNotSecondGuessed) {
    // Tree and picture both show a keyboard here, so with shown = false a fall-through to either
    // would return true. With shown = true only the counters can tell that nothing else was asked.
    for (bool shown : {true, false}) {
        auto engine = engineShowing("[" + appElement + "," + keyboardKeys + "]");
        engine->shown = shown;
        engine->letters = textsAt({"q", "w", "e", "r", "t", "y", "u", "i"});
        EXPECT_EQ(tt::keyboardShown(engine), shown);
        EXPECT_EQ(engine->sizes + engine->trees + engine->readings, 0);
    }
    auto failing = std::make_shared<KeyboardEngine>();
    failing->shownFails = true;
    // An engine that throws is not an engine without an answer: the error must reach the caller
    // with its message, and no other source is tried. The inner catch checks the message and
    // rethrows, so that EXPECT_THROW still sees the type.
    EXPECT_THROW(
        {
            try {
                tt::keyboardShown(failing);
            } catch (const TolvaneError& error) {
                EXPECT_EQ(error.message(), "input method service gone");
                throw;
            }
        },
        TolvaneError);
    EXPECT_EQ(failing->sizes, 0);
}

TEST(KeyboardPresence, ATreeWithElementsDecidesWithoutThePicture) {
    struct Case {
        const char* what;
        std::string nodes;
        bool shown;
    };
    const Case cases[] = {
        {"a keyboard", "[" + appElement + "," + nameField + "," + keyboardKeys + "]", true},
        {"two stray keys", "[" + appElement + "," + testing::keyElements({"q", "w"}, 0, 1) + "]", false},
        {"no keyboard", "[" + appElement + "," + nameField + "]", false},
    };
    for (const auto& c : cases) {
        auto engine = engineShowing(c.nodes);
        // Eight letters that would pass as a keyboard if the picture were read, so the two false
        // cases can come only from the tree.
        engine->letters = textsAt({"q", "w", "e", "r", "t", "y", "u", "i"});
        EXPECT_EQ(tt::keyboardShown(engine), c.shown) << c.what;
        EXPECT_EQ(engine->readings, 0) << c.what;
    }
}

TEST(KeyboardPresence, WithoutAUsableTreeTheLettersOnThePictureDecide) {
    const auto keyboard = textsAt({"q", "w", "e", "r", "t", "y", "u", "i"});
    struct Case {
        const char* what;
        std::function<AccessibilityTree()> tree;
    };
    auto onlyTheApp = testing::treeFromJSON("[" + appElement + "]");
    // The same app and field give a firm no in the test above; here only isLikelyStale keeps the
    // tree from deciding.
    auto stale = testing::treeFromJSON("[" + appElement + "," + nameField + "]");
    stale.isLikelyStale = true;
    const Case cases[] = {
        {"a tree of the app alone", [onlyTheApp] { return onlyTheApp; }},
        {"a tree that may be out of date", [stale] { return stale; }},
        {"a tree that can't be read", []() -> AccessibilityTree { throw TolvaneError("reader stopped"); }},
    };
    for (const auto& c : cases) {
        auto engine = std::make_shared<KeyboardEngine>();
        engine->tree = c.tree;
        engine->letters = keyboard;
        EXPECT_TRUE(tt::keyboardShown(engine)) << c.what;
        // Without "i" seven letters are left, one short of the eight needed. The flip to false
        // shows that the picture decides, not a fixed answer for a missing tree.
        engine->letters.pop_back();
        EXPECT_FALSE(tt::keyboardShown(engine)) << c.what;
    }
}

TEST(KeyboardPresence, ATreeLaterThanThreeSecondsLeavesItToThePicture) {
    testing::ScopedManualClock clock;
    std::promise<void> release;
    auto engine = std::make_shared<KeyboardEngine>();
    // The future is shared because a callable kept in a std::function must be copyable, which a
    // plain std::future is not. Once released, the tree has a field and no keyboard, so waiting
    // for it would give false.
    engine->tree = [gate = release.get_future().share()] {
        tolvane::testing::waitReady(gate, "the test's release of the tree");
        return testing::treeFromJSON("[" + appElement + "," + nameField + "]");
    };
    engine->letters = textsAt({"a", "s", "d", "f", "g", "h", "j", "k"});
    {
        // Timers of earlier reads may sleep on the clock too: it moves on
        // whenever anything sleeps, until the answer comes.
        testing::ManualClockRunner runner(clock.get(), 250ms);
        // get() stays inside the runner's scope, since the clock has to keep moving while the
        // answer is awaited; twelve steps of 250 ms make the three seconds.
        EXPECT_TRUE(tolvane::testing::aside([engine] { return tt::keyboardShown(engine); }).get());
        EXPECT_GE(runner.advanced(), 3s);
    }
    // Comes only after the answer: released earlier, the tree could arrive in time and turn the
    // result to false. It also lets the read that was left behind finish.
    release.set_value();
}

TEST(KeyboardPresence, FailuresOfTheScreenSizeAndTheTextPassThrough) {
    auto engine = engineShowing("[" + appElement + "]");
    engine->sizeFails = true;
    EXPECT_THROW(tt::keyboardShown(engine), TolvaneError);
    // The size is asked for before the tree, so its failure ends the call with no tree read.
    // Unlike a tree that can't be read, it is not passed over for another source.
    EXPECT_EQ(engine->trees, 0);
    // With the size back, the tree of the app alone settles nothing and the text is read, whose
    // failure reaches the caller too.
    engine->sizeFails = false;
    engine->elementsFail = true;
    EXPECT_THROW(tt::keyboardShown(engine), TolvaneError);
}

TEST(KeyboardPresence, OnlyDistinctSingleLettersBelowTheMiddleCount) {
    struct Case {
        const char* what;
        std::vector<UIElementInfo> elements;
        bool keyboard;
    };
    auto with = [](std::vector<UIElementInfo> base, std::vector<UIElementInfo> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // One letter short of a keyboard, so whatever a case adds decides it. "é" counts beside "e"
    // and makes eight; written in two ways it is still one letter, so with six others it makes
    // only seven.
    const auto seven = textsAt({"q", "w", "e", "r", "t", "y", "u"});
    const Case cases[] = {
        {"eight letters", textsAt({"q", "w", "e", "r", "t", "y", "u", "i"}), true},
        {"a letter in both cases counts once", textsAt({"Q", "q", "w", "e", "r", "t", "y", "u"}), false},
        {"letters of other scripts", textsAt({"й", "ц", "у", "к", "е", "н", "г", "ш"}), true},
        {"an accent written apart is the same letter", with(seven, textsAt({"é", "e\u0301"}, 700)), true},
        {"the same, twice", with(textsAt({"q", "w", "e", "r", "t", "y"}), textsAt({"é", "e\u0301"}, 700)), false},
        {"words, digits and marks", with(seven, textsAt({"ok", "1", "?", "\u00a0", "12"}, 700)), false},
        {"a top edge at the middle", with(seven, textsAt({"i"}, 422)), false},
        {"just below it", with(seven, textsAt({"i"}, 422.5)), true},
        {"the upper half", textsAt({"q", "w", "e", "r", "t", "y", "u", "i"}, 100), false},
        {"nothing recognised", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(tt::lettersShowKeyboard(c.elements, 844), c.keyboard) << c.what;
}

}  // namespace
}  // namespace tolvane
