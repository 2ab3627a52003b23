// Reading a field back after typing: the field operations, the judgement of
// one reading, the read-back's waits on a manual clock, and the reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "support/ScopedManualClock.h"
#include "support/TestSupport.h"
#include "support/TypingEngine.h"
#include "typingtools/TypedField.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
namespace tt = tolvane::TolvaneTools;
using tolvane::testing::appTree;
using tolvane::testing::elementNode;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::TypingEngine;
using tolvane::testing::waitUntil;
using Node = AccessibilityTree::Node;

namespace {

// A text input of the app, one per row of the screen.
Node inputNode(const std::string& id, int row, std::optional<std::string> value, bool focused = false,
               std::string type = "TextField") {
    // The row sets the y position as 100 + 60 * row, so row 1 sits at 160 and row 40 at 2500.
    // Tests that need a field off screen rely on this: 2500 is far below the 844 point height that
    // the judgement test passes in.
    auto node = elementNode(id, std::move(type), id, Rect(20, 100 + 60 * row, 350, 40));
    node.value = std::move(value);
    node.isFocused = focused;
    return node;
}

// The app node comes first and the given nodes follow it, which is why tests change the front app
// through nodes[0]. An empty list therefore still gives a reading with an app in it, not an empty
// tree.
AccessibilityTree notesReading(std::vector<Node> nodes) { return appTree(std::move(nodes), 7, "Notes"); }

// A verdict in a few words, so a table can say what it expects.
std::string verdictText(const tt::TypedField& verdict) {
    // A field's verdict carries its id, the quoted text and whether the text was accepted, so one
    // string comparison checks all three.
    if (const auto* shows = verdict.shows())
        return "shows " + shows->node.objectID + " \"" + shows->text + "\"" + (shows->ok ? " ok" : " wrong");
    // A missing successor app prints as "none", which keeps it apart from an app that came with a
    // name.
    if (const auto* gone = verdict.gone()) return "gone " + gone->app + " -> " + gone->now.value_or("none");
    if (verdict.isUnread()) return "unread";
    if (verdict.isNowhere()) return "nowhere";
    // This is the fallback, not a test of its own: a verdict that matches none of the checks above
    // prints as "unknown". A new kind of verdict needs its own line here, or tables would take it
    // for this one.
    return "unknown";
}

// A failure with no content or with several items gives a placeholder instead. The comparison then
// fails with a readable text, and front() is not called on an empty list.
std::string reportContent(const MCPToolFailure& failure) {
    return failure.content().size() == 1 ? failure.content().front().text : "(not one text item)";
}

}  // namespace

// A text counts as masked when it is dots with at most the last character in clear: four bullets
// and "a" give 5, while a bullet followed by "ab" after another bullet gives nothing. The clear
// character must be last and must follow a dot, so "a" before a bullet is not masked, and neither
// is an empty text. The length is in characters, not bytes: a bullet takes three bytes in UTF-8
// and counts as 1.
TEST(TypedFieldOperations, MaskedLength) {
    struct Case {
        const char* text;
        std::optional<std::size_t> length;
    };
    for (const auto& c : std::vector<Case>{
             {"", std::nullopt},
             {"\u2022", 1},
             {"\u2022\u2022\u2022\u2022a", 5},
             {"\u25CF\u2219\u00B7*", 4},
             {"a\u2022", std::nullopt},
             {"\u2022a\u2022", std::nullopt},
             {"\u2022\u2022ab", std::nullopt},
             {"secret", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tt::maskedLength(c.text), c.length);
    }
}

// What was added is what remains of the new text once the start and the end it shares with the old
// one are cut off. From "abbc" to "aXc" the start "a" and the end "c" go and "X" is left; a pure
// deletion such as "abc" to "ac" leaves nothing. When the field was cleared first, the old text
// plays no part: "hello" after "help" is all new, not just "lo".
TEST(TypedFieldOperations, AddedText) {
    struct Case {
        const char* now;
        const char* before;
        bool cleared;
        const char* added;
    };
    for (const auto& c : std::vector<Case>{
             {"hello", "", false, "hello"},
             {"hello", "help", true, "hello"},
             {"abcd", "abc", false, "d"},
             {"abXc", "abc", false, "X"},
             {"abc", "abc", false, ""},
             {"ac", "abc", false, ""},
             {"aXc", "abbc", false, "X"},
             // The common end never overlaps the common start: "aa" to "aaa".
             {"aaa", "aa", false, "a"},
             {"ab\u00E9c", "abc", false, "\u00E9"},
         }) {
        // The trace names both texts, because several rows share the same old text and one alone
        // wouldn't tell which row failed.
        SCOPED_TRACE(std::string(c.now) + " / " + c.before);
        EXPECT_EQ(tt::addedText(c.now, c.before, c.cleared), c.added);
    }
}

// The result lists symbols in the order they were typed, and a repeated one once: "a,b;c,d" shown
// as "abcd" misses a comma and a semicolon, though two commas were typed. Letters, digits, blanks
// and line breaks are left out, so "Hello 42" against an empty field misses nothing. Typographic
// forms match plain ones: three full stops are found in a single ellipsis character, and straight
// quotes in angle quotes.
TEST(TypedFieldOperations, MissingSymbols) {
    struct Case {
        const char* typed;
        const char* shown;
        std::vector<std::string> missing;
    };
    for (const auto& c : std::vector<Case>{
             {"don't", "don\u2019t", {}},
             {"say \"hi\"", "say \u00ABhi\u00BB", {}},
             {"a-b...", "a\u2014b\u2026", {}},
             {"#tag", "tag", {"#"}},
             {"a,b;c,d", "abcd", {",", ";"}},
             {"Hello 42\r\n", "", {}},
             {"caf\u00E9!", "cafe", {"!"}},
             // Symbols beyond ASCII count too: a dropped euro sign or dash is
             // missing; a dash the field shows as another dash is not.
             {"\u20AC5", "5", {"\u20AC"}},
             {"9\u201317 \u2014 noon", "917  noon", {"\u2013", "\u2014"}},
             {"9\u201317 \u2014 noon", "9\u201317 \u2014 noon", {}},
             {"a\u2014b", "a-b", {}},
         }) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(tt::missingSymbols(c.typed, c.shown), c.missing);
    }
}

// Text is still arriving when what the field shows, less what it held before, is a beginning of
// the typed text but not yet all of it. With "Draft:" before, "Draft: he" leaves "he" and more can
// come; "Draft: hello" is complete. Nothing shown yet counts as a beginning. "help" is not a
// beginning of "hello", so waiting longer would not help. Case and stray symbols are ignored, as
// "He-l" shows.
TEST(TypedFieldOperations, StillArriving) {
    struct Case {
        const char* shown;
        const char* typed;
        const char* before;
        bool arriving;
    };
    for (const auto& c : std::vector<Case>{
             {"hel", "hello", "", true},
             {"hello", "hello", "", false},
             {"", "hello", "", true},
             {"help", "hello", "", false},
             {"He-l", "hello", "", true},
             {"Draft: he", "hello", "Draft:", true},
             {"Draft: hello", "hello", "Draft:", false},
             // Only a symbol is still to come, or the shown letters lack
             // their accents so far: the folded form sees the beginning.
             {"ab", "ab!", "", true},
             {"resu", "r\u00E9sum\u00E9", "", true},
             {"x", "hello", "", false},
         }) {
        SCOPED_TRACE(std::string(c.shown) + " / " + c.typed + " / " + c.before);
        EXPECT_EQ(tt::stillArriving(c.shown, c.typed, c.before), c.arriving);
    }
}

// The letter key keeps letters and digits in lower case and drops blanks and symbols. Accents
// stay, so an accented letter and its plain form have different keys; a text made only of symbols
// has an empty key.
TEST(TypedFieldOperations, LetterKeyAndFieldText) {
    EXPECT_EQ(tt::letterKey("Hello, World 42!"), "helloworld42");
    EXPECT_EQ(tt::letterKey("\u00C9t\u00E9"), "\u00E9t\u00E9");
    EXPECT_EQ(tt::letterKey("\u2026 !"), "");

    // A field without a value reads as an empty text, so callers have no separate case for a
    // missing one.
    auto node = inputNode("name", 0, std::nullopt);
    EXPECT_EQ(tt::fieldText(node), "");
    node.placeholder = "Your name";
    // A value equal to the placeholder is the hint showing through, not typed text, and so reads
    // as empty. The same node with "Ann" as its value reads as "Ann".
    node.value = "Your name";
    EXPECT_EQ(tt::fieldText(node), "");
    node.value = "Ann";
    EXPECT_EQ(tt::fieldText(node), "Ann");
}

TEST(TypedFieldOperations, TypedFieldFindsTheFieldOrTheOneFocusedInput) {
    const auto reading = notesReading({inputNode("name", 0, "Ann", true), inputNode("mail", 1, std::nullopt),
                                       inputNode("note", 2, std::nullopt, true, "Button")});
    // A named field is looked up by its id in the new reading, even when another input has the
    // focus: here "name" is focused, and "mail" is still the answer.
    EXPECT_EQ(tt::typedField(inputNode("mail", 1, "x"), reading)->objectID, "mail");
    // A named field that the reading lacks gives no result. It does not fall back to the focused
    // input, which would judge the text against a field nobody asked about.
    EXPECT_EQ(tt::typedField(inputNode("gone", 5, "x"), reading), std::nullopt);
    // A focused node that takes no text doesn't count.
    EXPECT_EQ(tt::typedField(std::nullopt, reading)->objectID, "name");
    // With two focused inputs there is no telling which took the keys, so neither is chosen.
    const auto twoFocused = notesReading({inputNode("name", 0, "", true), inputNode("mail", 1, "", true)});
    EXPECT_EQ(tt::typedField(std::nullopt, twoFocused), std::nullopt);
}

TEST(TypedFieldOperations, FrontAppGone) {
    // Builds a reading whose app node has exactly this process id and label, either of which may
    // be missing. The field is the same in each, so that just the app can decide the result.
    auto app = [](std::optional<std::int64_t> pid, std::optional<std::string> label) {
        auto reading = notesReading({inputNode("name", 0, std::nullopt)});
        reading.nodes[0].pid = pid;
        reading.nodes[0].label = std::move(label);
        return reading;
    };
    // Apart from the alert this is the reading that counts as gone in the first case below, so the
    // alert alone makes the difference.
    auto withAlert = app(9, "Mail");
    withAlert.nodes.push_back(elementNode("alert", "Alert", "Allow?", Rect(40, 300, 300, 200)));
    // This tree is built by hand because notesReading would put an app node in front of the field.
    AccessibilityTree noApp;
    noApp.nodes.push_back(inputNode("name", 0, std::nullopt));

    struct Case {
        const char* name;
        AccessibilityTree before, after;
        const char* verdict;  // nullptr: still in front
    };
    // Process ids decide when both readings have a real one: 7 and 7 is the same app even under a
    // new title. If one is missing or 0, the labels are compared instead, so 0 against 9 with the
    // label "Notes" on both sides is still the same app. In that comparison a missing label and an
    // empty one differ. In the wording, an app left without a usable label is called SpringBoard,
    // and one that came without it is reported as none.
    const std::vector<Case> cases = {
        {"another process", app(7, "Notes"), app(9, "Mail"), "gone Notes -> Mail"},
        {"same process, new title", app(7, "Notes"), app(7, "Notes 2"), nullptr},
        {"no process ids: labels decide", app(std::nullopt, "Notes"), app(std::nullopt, "Mail"), "gone Notes -> Mail"},
        {"process id 0: labels decide", app(0, "Notes"), app(9, "Notes"), nullptr},
        {"unlabelled app left", app(7, std::nullopt), app(9, "Mail"), "gone SpringBoard -> Mail"},
        {"empty label left, unlabelled came", app(7, ""), app(9, ""), "gone SpringBoard -> none"},
        {"missing label equals only a missing one", app(std::nullopt, std::nullopt), app(std::nullopt, ""),
         "gone SpringBoard -> none"},
        {"an alert over the app", app(7, "Notes"), withAlert, nullptr},
        {"no app in the reading", app(7, "Notes"), noApp, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gone = tt::frontAppGone(c.before, c.after);
        if (!c.verdict) {
            EXPECT_FALSE(gone.has_value());
            continue;
        }
        // This has to be an ASSERT: the next line dereferences the optional.
        ASSERT_TRUE(gone.has_value());
        EXPECT_EQ(verdictText(*gone), c.verdict);
    }
}

TEST(TypedFieldJudgement, OneReading) {
    const std::string bullets3 = "\u2022\u2022\u2022";
    // The field is focused, so the judgement finds it without a field being named, and its type
    // marks it as secure.
    auto secure = [](std::optional<std::string> value) {
        return inputNode("pass", 0, std::move(value), true, "SecureTextField");
    };
    // The field already shows the typed "hello" here, so a judgement that looked at the field
    // before the app would accept it. The expected verdict is that the app is gone.
    auto mailApp = notesReading({inputNode("name", 0, "hello", true)});
    mailApp.nodes[0].pid = 9;
    mailApp.nodes[0].label = "Mail";
    // With an alert on top the change of app is not reported, and the same text in the field is
    // accepted.
    auto alertOver = mailApp;
    alertOver.nodes.push_back(elementNode("alert", "Alert", "Allow?", Rect(40, 300, 300, 200)));

    struct Case {
        const char* name;
        std::string typed;
        std::optional<Node> field;
        std::vector<Node> before, after;
        std::string verdict;
        // Set only where the app node itself must differ. Left empty, the loop builds the tree
        // from `after` with the Notes app in front.
        AccessibilityTree afterTree = {};
    };
    const Node nameEmpty = inputNode("name", 0, std::nullopt, true);
    // The rows run from a field that can be found, through secure fields, to screens where it must
    // be inferred. Dots are judged by how many were added: 2 before and 5 after fit 3 typed
    // characters, while 2 after none are one short. With no field named and no single focus, the
    // one visible field that changed is taken; two changed ones leave it unknown. A named field
    // that stayed empty is wrong only if another field took the text; otherwise the reading proves
    // nothing and the verdict is unknown.
    std::vector<Case> cases = {
        {"the text arrived", "hello", std::nullopt, {nameEmpty}, {inputNode("name", 0, "hello", true)},
         "shows name \"hello\" ok"},
        {"more text than typed is fine", "hello", nameEmpty, {nameEmpty}, {inputNode("name", 0, "hello world", true)},
         "shows name \"hello world\" ok"},
        {"case and blanks don't count", "Hello World", std::nullopt, {nameEmpty},
         {inputNode("name", 0, "helloworld", true)}, "shows name \"helloworld\" ok"},
        {"a comma went missing", "a,b", std::nullopt, {nameEmpty}, {inputNode("name", 0, "ab", true)},
         "shows name \"ab\" wrong"},
        {"a typographic apostrophe stands for the typed one", "don't", std::nullopt, {nameEmpty},
         {inputNode("name", 0, "don\u2019t", true)}, "shows name \"don\u2019t\" ok"},
        {"other letters", "hello", std::nullopt, {nameEmpty}, {inputNode("name", 0, "hallo", true)},
         "shows name \"hallo\" wrong"},
        {"a dot for each typed character", "abc", std::nullopt, {secure(std::nullopt)}, {secure(bullets3)},
         "shows pass \"" + bullets3 + "\" ok"},
        {"dots added to dots", "abc", std::nullopt, {secure("\u2022\u2022")}, {secure("\u2022\u2022\u2022\u2022\u2022")},
         "shows pass \"\u2022\u2022\u2022\u2022\u2022\" ok"},
        {"the last one in clear", "abc", std::nullopt, {secure(std::nullopt)}, {secure("\u2022\u2022c")},
         "shows pass \"\u2022\u2022c\" ok"},
        {"a dot short", "abc", std::nullopt, {secure(std::nullopt)}, {secure("\u2022\u2022")},
         "shows pass \"\u2022\u2022\" wrong"},
        {"a secure field in plain text", "abc", std::nullopt, {secure(std::nullopt)}, {secure("abc")}, "unknown"},
        {"two focused fields, nothing changed", "hi", std::nullopt,
         {inputNode("name", 0, "", true), inputNode("mail", 1, "", true)},
         {inputNode("name", 0, "", true), inputNode("mail", 1, "", true)}, "unknown"},
        {"nothing focused, nothing changed", "hi", std::nullopt,
         {inputNode("name", 0, "a"), inputNode("mail", 1, std::nullopt)},
         {inputNode("name", 0, "a"), inputNode("mail", 1, std::nullopt)}, "nowhere"},
        {"the one field that changed", "hi", std::nullopt,
         {inputNode("name", 0, "", true), inputNode("mail", 1, std::nullopt)},
         {inputNode("name", 0, "", true), inputNode("mail", 1, "hi")}, "shows mail \"hi\" ok"},
        {"two fields changed", "hi", std::nullopt, {inputNode("name", 0, "a"), inputNode("mail", 1, "b")},
         {inputNode("name", 0, "ahi"), inputNode("mail", 1, "bhi")}, "unknown"},
        {"a field that is new", "hi", std::nullopt, {}, {inputNode("name", 0, "hi", true)}, "unknown"},
        {"no field on screen at all", "hello", std::nullopt, {elementNode("count", "Button", "Count", Rect(20, 400, 350, 50))},
         {elementNode("count", "Button", "Count", Rect(20, 400, 350, 50))}, "nowhere"},
        {"an empty screen", "hello", std::nullopt, {}, {}, "nowhere"},
        {"only a field off screen", "hi", std::nullopt, {inputNode("far", 40, std::nullopt)},
         {inputNode("far", 40, std::nullopt)}, "nowhere"},
        {"the field went away after the keys", "hi", std::nullopt, {inputNode("name", 0, "", true)}, {}, "unknown"},
        {"a change off screen is no change", "hi", std::nullopt,
         {inputNode("name", 0, "a"), inputNode("far", 40, std::nullopt)},
         {inputNode("name", 0, "a"), inputNode("far", 40, "hi")}, "nowhere"},
        {"the keys went into another field", "hello", nameEmpty, {nameEmpty, inputNode("mail", 1, std::nullopt)},
         {nameEmpty, inputNode("mail", 1, "Hello")}, "shows name \"\" wrong"},
        {"the field stayed empty", "hello", nameEmpty, {nameEmpty, inputNode("mail", 1, std::nullopt)},
         {nameEmpty, inputNode("mail", 1, std::nullopt)}, "unknown"},
        {"the field isn't there anymore", "hello", nameEmpty, {nameEmpty}, {inputNode("mail", 1, "hello")},
         "unknown"},
        {"a button named as the field, nothing took the keys", "hi", elementNode("count", "Button", "Count",
                                                                             Rect(20, 400, 350, 50)),
         {inputNode("name", 0, "a"), elementNode("count", "Button", "Count", Rect(20, 400, 350, 50))},
         {inputNode("name", 0, "a"), elementNode("count", "Button", "Count", Rect(20, 400, 350, 50))}, "nowhere"},
        {"a button named as the field, a field took the keys", "hi", elementNode("count", "Button", "Count",
                                                                                Rect(20, 400, 350, 50)),
         {inputNode("name", 0, "a", true)}, {inputNode("name", 0, "ahi", true)}, "shows name \"ahi\" ok"},
        {"another app came", "hello", nameEmpty, {nameEmpty}, {}, "gone Notes -> Mail", mailApp},
        {"an alert over another app", "hello", nameEmpty, {nameEmpty}, {}, "shows name \"hello\" ok", alertOver},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = notesReading(c.before);
        // An `after` list that is empty still yields the Notes app with no fields. Only a case
        // that sets afterTree replaces the whole reading.
        const auto after = c.afterTree.nodes.empty() ? notesReading(c.after) : c.afterTree;
        // The screen size decides which fields count as visible. At 390 by 844 the rows 0 and 1
        // are inside, and the field named "far", at y 2500, is outside, so its change must not
        // count.
        EXPECT_EQ(verdictText(tt::judgeTypedField(c.typed, c.field, before, after, {390, 844})), c.verdict);
    }
}

namespace {

// A device whose field shows what a schedule says from given moments of the
// process clock on; every entry is a new reading, even one with the same
// text. Readings wait as a device's reader does: until a newer one or the
// time given.
class ArrivingTextEngine : public TypingEngine {
public:
    struct Arrival {
        double at;  // seconds after `start`
        std::string text;
    };
    // Entries must be in ascending order of time, because applying them stops at the first one
    // that isn't due.
    std::vector<Arrival> schedule;
    // Taken from the shared clock at construction, so a test must install its manual clock before
    // it makes the engine. Otherwise the schedule would be measured against another clock.
    Clock::Instant start = Clock::shared()->monotonic();
    bool screenFails = false;
    // Atomic because a test polls it from its own thread while the read-back counts it up on
    // another.
    std::atomic<int> newerAsked{0};

    // Lets a test make the screen size fail by throwing, which the read-back must turn into an
    // unknown verdict.
    Size screenSize() override {
        if (screenFails) throw TolvaneError("no screen");
        return TypingEngine::screenSize();
    }
    AccessibilityTree accessibilityTree(bool) override {
        // Answers once the race's timer sleeps, so that every test can let
        // it run out before it ends and none is left to sleep on a later
        // test's clock.
        if (auto manual = std::dynamic_pointer_cast<ManualClock>(Clock::shared())) manual->waitForSleepers(1);
        // Due entries go in before the reading is made, so the current reading shows what the
        // field holds at this moment. A `tree` set by a test then replaces that reading entirely,
        // and may sleep or throw.
        applyDue();
        return tree ? tree() : identified(reading());
    }
    // The reading with the lasting ids a device's reader gives its elements.
    AccessibilityTree identified(AccessibilityTree reading) {
        // The ids have to be the same in each reading, since the judgement matches a field before
        // and after by its id. The app is expected at index 0 and the field at index 1; at()
        // throws if the reading is shorter.
        reading.nodes.at(0).objectID = "app";
        reading.nodes.at(1).objectID = "name";
        return reading;
    }
    std::optional<AccessibilityTree> newerAccessibilityTree(const AccessibilityTree& than, double within) override {
        // Counted on entry, before the first wait, so a test can tell that the read-back has got
        // past its first reading.
        ++newerAsked;
        const auto until = Clock::shared()->monotonic() +
                           std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(within));
        // The reading is checked before the deadline, so an entry that falls due exactly at the
        // deadline is still returned, and the call looks at least once even with no time given.
        for (;;) {
            applyDue();
            auto now = identified(reading());
            // Newer is judged by the time stamp and not by the text, so a repeated text still ends
            // the wait. The case with the same text for 1.5 s depends on it.
            if (now.asOf > than.asOf) return now;
            if (Clock::shared()->monotonic() >= until) return std::nullopt;
            try {
                // The 50 ms step bounds how late an arrival is noticed. The time limits in the
                // tests leave room for it. On the driven clock the step takes no real time.
                this_task::sleep(50ms);
            } catch (const CancellationError&) {
                // A cancelled wait ends as if nothing newer had come, so the read-back can still
                // judge the reading it holds instead of losing it to an exception.
                return std::nullopt;
            }
        }
    }

private:
    // Both kinds of reading come through here and may run on different threads. The lock covers
    // the check and the step of next_ together, so an entry is not applied twice.
    void applyDue() {
        auto held = lock();
        const auto now = Clock::shared()->monotonic();
        // Catches up in one go: if the clock jumped past several entries, they are set in turn and
        // the field ends with the text of the last one due.
        while (next_ < schedule.size() &&
               now >= start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::duration<double>(schedule[next_].at))) {
            auto shown = field();
            shown.text = schedule[next_++].text;
            setField(shown);
        }
    }
    // Index of the first entry not yet applied; it only moves forward, so a schedule must be set
    // before its entries fall due and not swapped for another midway.
    std::size_t next_ = 0;
};

// Installs a manual clock that the calling thread moves by sleeping: its
// sleeps pass at once, as if the time went by, and the sleeps of other
// threads (the race's timer) end when it passes their deadlines. The
// read-back's waits then take exactly the clock time they would take.
class ReaderDrivenClock {
public:
    ReaderDrivenClock() : clock_(std::make_shared<Driven>()) { Clock::setShared(clock_); }
    // Takes the clock out of the shared place again, so that a later test doesn't run on this one.
    ~ReaderDrivenClock() { Clock::setShared(nullptr); }
    // A copy would take the shared clock out when it was destroyed, while the original still
    // counted on it.
    ReaderDrivenClock(const ReaderDrivenClock&) = delete;
    ReaderDrivenClock& operator=(const ReaderDrivenClock&) = delete;

    // Makes the calling thread the one whose sleeps move the clock. Call it on the thread that
    // runs the read-back, after the setup and before the first wait; otherwise that thread would
    // sleep until someone else advanced the clock.
    void drive() { clock_->driver = std::this_thread::get_id(); }
    ManualClock* operator->() const { return clock_.get(); }

private:
    struct Driven : ManualClock {
        // Atomic because sleeping threads compare it with their own id while the test thread may
        // be setting it.
        std::atomic<std::thread::id> driver;
        void sleepUntil(Instant deadline) override {
            // Other threads sleep as on a plain manual clock, until the driving thread's sleeps or
            // a call to advance() pass their deadline.
            if (std::this_thread::get_id() != driver.load()) return ManualClock::sleepUntil(deadline);
            // The base class's sleep is skipped on this path, so cancellation is checked here;
            // without it a cancelled driver would run on through its waits.
            this_task::checkCancellation();
            const auto now = monotonic();
            // A deadline already reached leaves the clock alone, so the time never goes backwards.
            if (deadline > now) advance(deadline - now);
        }
    };
    std::shared_ptr<Driven> clock_;
};

// Sets the starting text through the field itself, not through the schedule, so it is there from
// the first reading on.
std::shared_ptr<ArrivingTextEngine> arrivingTextEngine(const std::string& text) {
    auto engine = std::make_shared<ArrivingTextEngine>();
    auto shown = engine->field();
    shown.text = text;
    engine->setField(shown);
    return engine;
}

}  // namespace

TEST(TypedFieldReadBack, WaitsWhileKeysArrive) {
    struct Case {
        const char* name;
        std::string typed;
        std::string shown;
        std::vector<ArrivingTextEngine::Arrival> schedule;
        bool noCurrentReading;
        std::string verdict;
        // The lower bound shows that the read-back didn't give up early, the upper one that it
        // stopped promptly. The gap leaves room for the 50 ms steps and stays well below the next
        // limit.
        double atLeast, below;  // seconds the read-back took
    };
    // Twelve readings from 0.3 s to 3.6 s, all with "hel". They keep coming well past 1.5 s, so
    // when the read-back ends there, it is the unchanged text that ended it and not a lack of
    // readings.
    std::vector<ArrivingTextEngine::Arrival> sameText;
    for (int i = 1; i <= 12; ++i) sameText.push_back({0.3 * i, "hel"});
    // Three limits show in the times. Text that keeps changing, or a quiet field, is waited for up
    // to 8 s; new readings with the same text end it after 1.5 s; with no reading at all it gives
    // up after 4 s. In the row that changes to the end, the entry at 8 s still counts and the one
    // at 9 s comes too late, hence "hello wor". A text that is no beginning of the typed one ends
    // the wait at once.
    const std::vector<Case> cases = {
        {"whole at once", "hello", "hello", {}, false, "shows name \"hello\" ok", 0, 0.1},
        {"the rest arrives", "hello", "hel", {{0.5, "hell"}, {1.0, "hello"}}, false, "shows name \"hello\" ok", 1,
         1.3},
        {"the same text for 1.5 s", "hello", "hel", sameText, false, "shows name \"hel\" wrong", 1.5, 1.9},
        {"a quiet field until the deadline", "hello", "hel", {}, false, "shows name \"hel\" wrong", 8, 8.5},
        {"changing to the end", "hello world and more", "h",
         {{1, "he"}, {2, "hel"}, {3, "hell"}, {4, "hello"}, {5, "hello "}, {6, "hello w"}, {7, "hello wo"},
          {8, "hello wor"}, {9, "hello worl"}},
         false, "shows name \"hello wor\" wrong", 8, 8.5},
        {"something other than the beginning", "hello", "help", {}, false, "shows name \"help\" wrong", 0, 0.1},
        {"no current reading, a newer one comes", "hello", "", {{3.5, "hello"}}, true, "shows name \"hello\" ok",
         3.5, 3.7},
        {"no reading at all", "hello", "", {}, true, "unread", 4, 4.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the engine, whose start time is taken from the shared clock when it is
        // constructed.
        ReaderDrivenClock clock;
        auto engine = arrivingTextEngine("");
        // Taken while the field is empty and given the lasting ids, so that the later readings can
        // be matched with it.
        const auto before = engine->identified(engine->reading());
        // A field that still shows what it showed gives no newer reading.
        if (!c.shown.empty()) {
            auto shown = engine->field();
            shown.text = c.shown;
            engine->setField(shown);
        }
        // The schedule and the measured time both count from here, so an entry at 3.5 s means 3.5
        // s into the read-back.
        engine->start = clock->monotonic();
        engine->schedule = c.schedule;
        if (c.noCurrentReading)
            engine->tree = []() -> AccessibilityTree { throw TolvaneError("no reader"); };
        // Called last in the setup, on the thread that then runs the read-back.
        clock.drive();
        const auto began = clock->monotonic();
        const auto verdict = tt::readTypedField(c.typed, std::nullopt, before, engine);
        const double took = std::chrono::duration<double>(clock->monotonic() - began).count();
        EXPECT_EQ(verdictText(verdict), c.verdict);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
        // An unread field says how long it was waited for, which its note tells.
        if (const auto* unread = verdict.unread()) {
            EXPECT_NEAR(unread->waited, took, 0.01);
        }
        // The race's timer, left behind, ends on the clock.
        clock->advance(10s);
        // The timer's thread must be off the clock before the clock and the engine go out of scope
        // at the end of the loop.
        ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
    }
}

// Each row breaks one precondition and keeps the other ones, so a single missing check shows up as
// its own failure. The answer must come before the device is asked for a reading.
TEST(TypedFieldReadBack, AnswersUnknownWithoutReading) {
    struct Case {
        const char* name;
        std::string typed;
        bool composed;
        bool screenFails;
    };
    for (const auto& c : std::vector<Case>{
             {"blank text", " \n\t", true, false},
             {"an engine that takes no composed text", "hello", false, false},
             {"no screen size", "hello", true, true},
         }) {
        SCOPED_TRACE(c.name);
        ScopedManualClock clock;
        auto engine = arrivingTextEngine("");
        engine->composed = c.composed;
        engine->screenFails = c.screenFails;
        bool read = false;
        // The lambda notes the call and returns an empty tree, so a reading made by mistake is
        // caught by the flag and doesn't end the test with an exception.
        engine->tree = [&] {
            read = true;
            return AccessibilityTree();
        };
        // The reading from before comes straight from reading(), which doesn't go through `tree`
        // and so leaves the flag untouched.
        EXPECT_TRUE(tt::readTypedField(c.typed, std::nullopt, engine->reading(), engine).isUnknown());
        EXPECT_FALSE(read);
        // The flag covers only the current reading; this count covers the wait for a newer one.
        EXPECT_EQ(engine->newerAsked.load(), 0);
    }
}

TEST(TypedFieldReadBack, CancellingEndsWithWhatItHas) {
    struct Case {
        const char* name;
        bool slowCurrentReading;
        std::string verdict;
    };
    for (const auto& c : std::vector<Case>{
             {"while waiting for the first reading", true, "unread"},
             {"while the keys are still arriving", false, "shows name \"hel\" wrong"},
         }) {
        SCOPED_TRACE(c.name);
        // The clock stands still: only the cancellation can end the waits.
        ScopedManualClock clock;
        auto engine = arrivingTextEngine("");
        // Read before "hel" is set, so the field counts as changed and its text as a beginning of
        // "hello".
        const auto before = engine->identified(engine->reading());
        auto shown = engine->field();
        shown.text = "hel";
        engine->setField(shown);
        if (c.slowCurrentReading)
            engine->tree = [] {
                // Longer than the 3-second timer, so the current reading is still pending when the
                // cancellation comes.
                this_task::sleep(20s);
                return AccessibilityTree();
            };
        // Runs on its own thread so the test can cancel it midway. The lambda refers to `before`
        // and `engine`, which must live until the task has ended; waiting for its result below
        // sees to that.
        auto reading = Task<tt::TypedField>::spawn(
            [&] { return tt::readTypedField("hello", std::nullopt, before, engine); }, "readback-test");
        if (c.slowCurrentReading)
            ASSERT_TRUE(clock->waitForSleepers(2));  // the reader and the 3-second timer
        else
            ASSERT_TRUE(waitUntil([&] { return engine->newerAsked.load() > 0; }));
        reading.cancel();
        // Cancelling doesn't throw out of the read-back. It answers with what it has: nothing in
        // the first case, and in the second the reading with "hel", which is then wrong because no
        // more can come.
        EXPECT_EQ(verdictText(tolvane::testing::within(reading)), c.verdict);
        // 30 s passes the 20 s sleep of the slow reading as well as the timers, so their threads
        // can leave the clock before it is destroyed.
        clock->advance(30s);
        ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
    }
}

// A report has two texts. The message gives only counts, while the content quotes what the field
// shows and adds the advice, so both are compared in full.
TEST(TypedFieldReports, WrongText) {
    const auto email = [] {
        auto node = inputNode("mail", 0, std::nullopt);
        node.label = "Email";
        return node;
    }();
    // One text above the quoting limit and one exactly at it: 100 characters are cut to 80 and an
    // ellipsis, 80 are quoted whole with none. The message still counts all 100.
    const std::string hundred(100, 'x');
    const std::string eighty(80, 'y');
    const std::string changed =
        "The keyboard or the app changed it (autocorrection, a keyboard of another layout such as German, which swaps "
        "y and z, a keyboard that composes text such as Chinese, Japanese or Vietnamese Telex, or a field that "
        "filters what it takes). Take a screenshot to see it.";
    // Starts with the colon because the list of missing symbols comes right before it.
    const std::string layoutTail =
        ": the app types in the layout of the keyboard that was on screen when it got its first key, until it quits, "
        "and one of another layout (Spanish, German, French, UK English…) turns some of a US keyboard's keys into "
        "other characters. Show the English (US) keyboard (its globe key), relaunch the app (launch_app "
        "relaunch=true), then type again (fill or type_text clear=true).";

    struct Case {
        const char* name;
        std::string typed, shows;
        std::optional<std::string> fieldName, reason;
        bool returnNotPressed;
        std::string message, content;
    };
    // The explanation depends on what is shown. An empty field means nothing reached it; letters
    // of another script point to the keyboard, even when only digits were typed; matching letters
    // with symbols gone name those symbols, "#" once for the two in "a#b,c#". "!!!" has no letters
    // that could match, so it gets the general explanation. A reason given by the caller takes the
    // place of the explanation, and a given field name replaces the type and label.
    const std::vector<Case> cases = {
        {"other letters", "hello", "hallo", std::nullopt, std::nullopt, false,
         "Typed 5 characters into TextField \"Email\", but the field doesn't show them (it shows 5 characters).",
         "Error: Typed 5 characters into TextField \"Email\", but it shows \"hallo\". " + changed},
        {"symbols missing", "a#b,c#", "abc", std::nullopt, std::nullopt, true,
         "Typed 6 characters into TextField \"Email\", but the field doesn't show them (it shows 3 characters). "
         "Return wasn't pressed.",
         "Error: Typed 6 characters into TextField \"Email\", but it shows \"abc\". Return wasn't pressed. It has the "
         "letters but not \"#\" \",\"" +
             layoutTail},
        {"no letters typed", "!!!", "abc", std::nullopt, std::nullopt, false,
         "Typed 3 characters into TextField \"Email\", but the field doesn't show them (it shows 3 characters).",
         "Error: Typed 3 characters into TextField \"Email\", but it shows \"abc\". " + changed},
        {"another script", "hello", "\u0440\u0443\u0441", std::nullopt, std::nullopt, false,
         "Typed 5 characters into TextField \"Email\", but the field doesn't show them (it shows 3 characters, "
         "Cyrillic letters).",
         "Error: Typed 5 characters into TextField \"Email\", but it shows \"\u0440\u0443\u0441\". The app turned the "
         "keys Tolvane types (a US keyboard's) into Cyrillic letters: an app types in the layout of the keyboard that "
         "was on screen when it got its first key, until it quits. Show a Latin keyboard (its globe key), relaunch the "
         "app (launch_app relaunch=true), then type again (fill or type_text clear=true)."},
        {"digits typed, letters of another script shown", "123", "\u0440\u0443\u0441", std::nullopt, std::nullopt,
         false,
         "Typed 3 characters into TextField \"Email\", but the field doesn't show them (it shows 3 characters, "
         "Cyrillic letters).",
         "Error: Typed 3 characters into TextField \"Email\", but it shows \"\u0440\u0443\u0441\". The app turned the "
         "keys Tolvane types (a US keyboard's) into Cyrillic letters: an app types in the layout of the keyboard that "
         "was on screen when it got its first key, until it quits. Show a Latin keyboard (its globe key), relaunch the "
         "app (launch_app relaunch=true), then type again (fill or type_text clear=true)."},
        {"nothing reached it", "hello", "", std::nullopt, std::nullopt, false,
         "Typed 5 characters into TextField \"Email\", but the field doesn't show them (it shows 0 characters).",
         "Error: Typed 5 characters into TextField \"Email\", but it's empty. Nothing reached it: take a screenshot to "
         "see which field has the focus."},
        {"a name and a reason given", "hello", "hallo", "the Email field", "It takes only numbers.", false,
         "Typed 5 characters into the Email field, but the field doesn't show them (it shows 5 characters).",
         "Error: Typed 5 characters into the Email field, but it shows \"hallo\". It takes only numbers."},
        {"a long text is cut", "hello", hundred, std::nullopt, std::nullopt, false,
         "Typed 5 characters into TextField \"Email\", but the field doesn't show them (it shows 100 characters).",
         "Error: Typed 5 characters into TextField \"Email\", but it shows \"" + std::string(80, 'x') + "…\". " +
             changed},
        {"80 characters are quoted whole", "hello", eighty, std::nullopt, std::nullopt, false,
         "Typed 5 characters into TextField \"Email\", but the field doesn't show them (it shows 80 characters).",
         "Error: Typed 5 characters into TextField \"Email\", but it shows \"" + eighty + "\". " + changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = tt::typedTextReport(c.typed, email, c.shows, c.fieldName, c.returnNotPressed, c.reason);
        EXPECT_EQ(report.message(), c.message);
        EXPECT_EQ(reportContent(report), c.content);
        EXPECT_EQ(report.code(), ToolErrorCode::failed);
        // The report leaves open whether input was sent; it does not claim either way.
        EXPECT_EQ(report.inputSent(), std::nullopt);
    }
}

// The name is the first of label, placeholder and identifier that is set. An empty label counts as
// set, so it is quoted as it is and the placeholder isn't used; with none of the three the type
// stands alone.
TEST(TypedFieldReports, FieldWording) {
    struct Case {
        std::optional<std::string> label, placeholder, identifier;
        const char* wording;
    };
    for (const auto& c : std::vector<Case>{
             {"Email", "you@example.com", "mail", "SearchField \"Email\""},
             {std::nullopt, "you@example.com", "mail", "SearchField \"you@example.com\""},
             {std::nullopt, std::nullopt, "mail", "SearchField \"mail\""},
             {"", "you@example.com", std::nullopt, "SearchField \"\""},
             {std::nullopt, std::nullopt, std::nullopt, "SearchField"},
         }) {
        SCOPED_TRACE(c.wording);
        auto node = inputNode("field", 0, std::nullopt, false, "SearchField");
        // All three are overwritten, also with nothing, so that a value from the helper can't
        // supply the name.
        node.label = c.label;
        node.placeholder = c.placeholder;
        node.identifier = c.identifier;
        const auto report = tt::typedTextReport("ab", node, "", std::nullopt, false, std::nullopt);
        EXPECT_EQ(report.message(), "Typed 2 characters into " + std::string(c.wording) +
                                        ", but the field doesn't show them (it shows 0 characters).");
    }
}

// What a secure field takes is secret: its report counts characters and
// never quotes them, not even the one a field shows in clear.
TEST(TypedFieldReports, SecureFieldsAreCountedNotQuoted) {
    auto password = inputNode("pass", 0, std::nullopt, true, "SecureTextField");
    password.label = "Password";
    const std::string dotsExplanation =
        "A secure field shows a dot per character: 2 for the 3 typed, so some keys didn't reach it (or it limits its "
        "length). Empty it and type again (fill or type_text clear=true).";

    struct Case {
        const char* name;
        Node field;
        std::string typed, shows;
        std::optional<std::string> reason;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"dots short of the typed", password, "s3c", "\u2022\u2022", std::nullopt,
         "Error: Typed 3 characters into SecureTextField \"Password\", but it shows 2 characters. " + dotsExplanation},
        {"the dots explain even with a reason", password, "s3c", "\u2022x", "Something else.",
         "Error: Typed 3 characters into SecureTextField \"Password\", but it shows 2 characters. " + dotsExplanation},
        {"masked text in a plain field", inputNode("pin", 0, std::nullopt), "s3c", "\u2022\u2022", std::nullopt,
         "Error: Typed 3 characters into TextField \"pin\", but it shows 2 characters. " + dotsExplanation},
        {"symbols missing from a secure field", password, "s#c,r", "scr", std::nullopt,
         "Error: Typed 5 characters into SecureTextField \"Password\", but it shows 3 characters. It has the letters "
         "but not 2 symbols typed: the app types in the layout of the keyboard that was on screen when it got its "
         "first key, until it quits, and one of another layout (Spanish, German, French, UK English…) turns some of "
         "a US keyboard's keys into other characters. Show the English (US) keyboard (its globe key), relaunch the "
         "app (launch_app relaunch=true), then type again (fill or type_text clear=true)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = tt::typedTextReport(c.typed, c.field, c.shows, std::nullopt, false, c.reason);
        EXPECT_EQ(reportContent(report), c.content);
    }
}

TEST(TypedFieldReports, AppLeftAndNotChecked) {
    // The last argument says that Return wasn't pressed, which adds that sentence to the message
    // and, before the advice, to the content.
    const auto into = tt::typedElsewhereReport("hello", "Notes", "Mail", "TextField \"Email\"", true);
    EXPECT_EQ(into.message(),
              "Typed 5 characters into TextField \"Email\", but Notes isn't in front anymore (Mail is): it quit or "
              "another app took its place, so they may have gone nowhere. Return wasn't pressed.");
    EXPECT_EQ(reportContent(into),
              "Error: Typed 5 characters into TextField \"Email\", but Notes isn't in front anymore (Mail is): it "
              "quit or another app took its place, so they may have gone nowhere. Return wasn't pressed. Take a "
              "screenshot to see the screen, open the app again (launch_app) and type again.");
    EXPECT_EQ(into.code(), ToolErrorCode::failed);
    EXPECT_EQ(into.inputSent(), std::nullopt);

    // Without a new app the Home Screen is named, and without a field the "into" part is dropped.
    // The accented letter takes two bytes in UTF-8, yet the text counts as 2 characters.
    const auto home = tt::typedElsewhereReport("h\u00E9", "SpringBoard", std::nullopt, std::nullopt, false);
    EXPECT_EQ(home.message(),
              "Typed 2 characters, but SpringBoard isn't in front anymore (the Home Screen is): it quit or another app "
              "took its place, so they may have gone nowhere.");

    // The wait is given to one decimal: 2.24 becomes 2.2 s.
    EXPECT_EQ(tt::notCheckedNote(DeviceRecord("UDID-1", "iPhone 17"), 2.24),
              "Not checked: iPhone 17 was still describing its screen 2.2 s after the keys, so Tolvane couldn't read "
              "the field back. Read it (list_elements) or take a screenshot to check it.");
}
