// The repairs after typing: deleting what the keys typed and pasting the
// text instead (with the top-up deletes for keys still arriving), taking out
// the blank a field put beside a paste, telling a change of capitals from a
// wrong text, and the small field tests they are made of.
#include "typingtools/TypingRepairs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "support/LoggedErrors.h"
#include "support/ScriptedEngine.h"
#include "support/TypingEngine.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using Node = AccessibilityTree::Node;

// CursorField below acts on these three codes alone; a key-down with another code would be
// recorded but move or erase nothing.
constexpr std::uint16_t deleteCode = 51, leftCode = 123, rightCode = 124;

// repair() passes this note in, and deleteAndPaste is expected to hand it back as the reason when
// it gives up without pasting. Its wording is therefore free here, unlike pastedReason.
const std::string keysChangedNote =
    "The keyboard's keys typed other characters (the app's keyboard composes or changes them), and deleting them "
    "didn't bring the field back as it was. Empty it and fill it again (fill): Tolvane pastes into this app from now "
    "on.";
// Nothing in this file passes this sentence in: it comes from the repair itself after a paste, so
// it has to match the tool's wording letter for letter.
const std::string pastedReason =
    "The keyboard's keys typed other characters, so Tolvane deleted them and pasted the text, and the field still "
    "shows something else: it changes what it's given (a formatter, a length limit, autocorrection). Take a "
    "screenshot to see it.";

// The test field, where the keys that reach it late arrive while the
// engine settles.
class LateKeysEngine : public testing::TypingEngine {
public:
    // Runs inside settle(), after the count went up, so a hook can tell the first settle by
    // `settles == 1`. An empty function means that no late key arrives.
    std::function<void(LateKeysEngine&)> onSettle;
    int settles = 0;

    void settle() override {
        ++settles;
        if (onSettle) onSettle(*this);
    }
    // Reads the field, changes its text alone and writes it back, so whatever else the field holds
    // stays as the engine set it up.
    void show(const std::string& text) {
        auto now = field();
        now.text = text;
        setField(now);
    }
    void append(const std::string& more) { show(field().text + more); }
    // Presses of one key, counted by their key-down events.
    int presses(std::uint16_t code) {
        // The key list belongs to the base engine and is guarded by its lock. Only key-down events
        // count, so a press that sends a down and an up is one press.
        auto held = lock();
        int count = 0;
        for (const auto& input : keys)
            if (input.keyCode == code && input.isDown) ++count;
        return count;
    }
    // Returns a copy made under the lock, which a test can compare after the lock is released.
    std::vector<std::string> pasted() {
        auto held = lock();
        return pastedTexts;
    }
    // The field is the second node of a reading; `at` throws instead of reading past the end if a
    // reading should hold fewer nodes.
    Node fieldNode() { return reading().nodes.at(1); }
    // Replaces the source of the trees, so each later reading throws while the field's text stays
    // what it was. Tests use it to part "the field is wrong" from "the field can't be read".
    void stopReading() {
        tree = []() -> AccessibilityTree { throw TolvaneError("the reader stopped"); };
    }
};

// Gives names to the pair deleteAndPaste returns: what is known of the field afterwards, and the
// reason to report, if there is one.
struct Repaired {
    tt::TypedField field;
    std::optional<std::string> reason;
};

// The field shows `shown` after keys that put `typed` in it; the repair
// pastes `text` over it.
Repaired repair(LateKeysEngine& engine, const std::shared_ptr<DeviceEngine>& shared, const std::string& text,
                const std::string& typed, const std::string& before, const std::string& shown) {
    // The text has to be in place before fieldNode() is called below, because that node is read
    // from what the field shows at that moment.
    engine.show(shown);
    // `shared` and `engine` are the same object: the repair takes both an owning pointer and a
    // reference with the typing engine's own type.
    auto answer = tt::deleteAndPaste(text, typed, engine.fieldNode(), before, shared, engine, keysChangedNote);
    return {std::move(answer.first), std::move(answer.second)};
}

// One delete goes out for each typed character, then the field is compared with `before`. With
// "zz" arriving at the first settle, "Hi Hallo" less 5 characters becomes "Hi zz"; the 2
// characters beyond "Hi " get a top-up of 2 deletes, 7 in all, and only then is "Hello" pasted.
TEST(TypingRepairs, DeleteAndPasteTakesOutTheKeysAndPastesOnceTheFieldIsAsItWas) {
    struct Case {
        const char* what;
        std::string typed;
        std::string shown;
        std::string late;  // arrives at the first settle
        int deletes;
    };
    // The Cyrillic word has 6 letters in 12 bytes of UTF-8 and expects 6 deletes: counting bytes
    // would eat into "Hi ".
    const Case cases[] = {
        {"keys that typed other letters", "Hallo", "Hi Hallo", "", 5},
        {"keys that typed nothing", "", "Hi ", "", 0},
        {"two keys still arriving", "Hallo", "Hi Hallo", "zz", 7},
        {"letters of several code units", "Привет", "Hi Привет", "", 6},
    };
    for (const auto& c : cases) {
        auto engine = std::make_shared<LateKeysEngine>();
        const std::string late = c.late;
        // Appends at the first settle only. A repair that tops up settles again, and a second "zz"
        // would make the number of deletes depend on how often it settles.
        engine->onSettle = [late](LateKeysEngine& field) {
            if (field.settles == 1) field.append(late);
        };
        const auto done = repair(*engine, engine, "Hello", c.typed, "Hi ", c.shown);
        EXPECT_EQ(engine->presses(deleteCode), c.deletes) << c.what;
        EXPECT_EQ(engine->pasted(), std::vector<std::string>{"Hello"}) << c.what;
        EXPECT_EQ(engine->field().text, "Hi Hello") << c.what;
        const auto* shows = done.field.shows();
        ASSERT_TRUE(shows) << c.what;
        EXPECT_TRUE(shows->ok) << c.what;
        EXPECT_EQ(shows->text, "Hi Hello") << c.what;
        // The reason comes back even though the field now shows the wanted text, so a reason alone
        // doesn't mean that the repair failed; `ok` on the field tells that.
        EXPECT_EQ(done.reason, pastedReason) << c.what;
    }
}

// Pasting into a field that isn't back to `before` would mix the text with strangers' characters,
// so each case must end with no paste, the caller's note and the field as last read.
TEST(TypingRepairs, AFieldThatDoesNotComeBackIsNotPastedInto) {
    struct Case {
        const char* what;
        std::string shown;
        std::function<void(LateKeysEngine&)> onSettle;
        std::string left;  // what the field shows when the repair gives up
        int deletes;
        int settles;
    };
    // Traced: "Ho Hallo" less 5 is "Ho ", which doesn't start with "Hi ", so no top-up is tried.
    // With a "z" at each settle, 5 + 1 + 1 deletes and three settles still leave "Hi z". In the
    // last case 5 + 2 deletes go out, but the reading after them fails, so the answer keeps "Hi
    // zz" from the reading before.
    const Case cases[] = {
        {"other text before the keys' characters", "Ho Hallo", nullptr, "Ho ", 5, 1},
        {"keys that keep arriving after two top-ups", "Hi Hallo",
         [](LateKeysEngine& field) { field.append("z"); }, "Hi z", 7, 3},
        {"no reading after a top-up", "Hi Hallo",
         [](LateKeysEngine& field) {
             // The first settle brings the late keys that cause a top-up; the second stops the
             // readings, so the top-up's result can't be seen.
             if (field.settles == 1) field.append("zz");
             else field.stopReading();
         },
         "Hi zz", 7, 2},
    };
    for (const auto& c : cases) {
        auto engine = std::make_shared<LateKeysEngine>();
        engine->onSettle = c.onSettle;
        const auto done = repair(*engine, engine, "Hello", "Hallo", "Hi ", c.shown);
        EXPECT_TRUE(engine->pasted().empty()) << c.what;
        EXPECT_EQ(engine->presses(deleteCode), c.deletes) << c.what;
        EXPECT_EQ(engine->settles, c.settles) << c.what;
        const auto* shows = done.field.shows();
        ASSERT_TRUE(shows) << c.what;
        EXPECT_FALSE(shows->ok) << c.what;
        EXPECT_EQ(shows->text, c.left) << c.what;
        // The failed answer still carries the field's node, so a caller can tell which field was
        // left in that state.
        EXPECT_EQ(shows->node.objectID, "field") << c.what;
        EXPECT_EQ(done.reason, keysChangedNote) << c.what;
    }
}

// Here the very first reading after the 5 deletes fails, and the paste goes ahead, unlike after a
// failed reading that follows a top-up. The field is then Unread and there is no reason, since
// nothing is known to be wrong.
TEST(TypingRepairs, WithoutAReadingAfterTheDeletesTheTextIsPastedUnread) {
    auto engine = std::make_shared<LateKeysEngine>();
    engine->onSettle = [](LateKeysEngine& field) { field.stopReading(); };
    const auto done = repair(*engine, engine, "Hello", "Hallo", "Hi ", "Hi Hallo");
    EXPECT_EQ(engine->presses(deleteCode), 5);
    EXPECT_EQ(engine->pasted(), std::vector<std::string>{"Hello"});
    EXPECT_TRUE(done.field.isUnread());
    EXPECT_EQ(done.reason, std::nullopt);
}

// A field that keeps a cursor: the arrows move it, Delete erases the
// character before it, and a paste puts its text at the end.
class CursorField : public testing::ScriptedEngine {
public:
    // One entry for each character as a user sees it, not for each byte, so that one arrow press
    // or one delete covers a whole letter.
    std::vector<std::string> characters;
    std::size_t cursor = 0;
    // Every key-down in order, also one that has no effect at an edge of the text.
    std::vector<std::uint16_t> downs;

    // Puts the cursor behind the last character; a test that needs it elsewhere sets it after this
    // call.
    void show(const std::string& text) {
        characters = text::graphemes(text);
        cursor = characters.size();
    }
    std::string text() const {
        std::string whole;
        for (const auto& c : characters) whole += c;
        return whole;
    }
    void key(const KeyInput& input) override {
        if (!input.isDown) return;
        downs.push_back(input.keyCode);
        // The arrows stop at both ends: 0 stands before the first character and
        // `characters.size()` behind the last.
        if (input.keyCode == leftCode && cursor > 0) --cursor;
        if (input.keyCode == rightCode && cursor < characters.size()) ++cursor;
        if (input.keyCode == deleteCode && cursor > 0) {
            // The cursor moves back first and the character it then points to goes: with the
            // cursor at 3 in "Hi Bob", index 2, the blank, is erased and the cursor stays at 2.
            characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(--cursor));
        }
    }
};

// Builds the answer a typing call would give for a field showing `text`. An empty text leaves the
// node without a value, while the answer's own text is "".
tt::TypedField showing(const std::string& text, bool ok, const std::string& type = "TextField") {
    Node node;
    node.index = 1;
    node.objectID = "field";
    node.type = type;
    if (!text.empty()) node.value = text;
    return tt::TypedField{tt::TypedField::Shows{node, text, ok, AccessibilityTree{}}};
}

TEST(TypingRepairs, ABlankBesideAPasteIsTakenOutWithTheCursorBackBehindTheText) {
    struct Case {
        const char* what;
        std::string before;
        std::string shown;
        std::string where;
        std::vector<std::uint16_t> keys;
    };
    // Keys for a blank before "Bob": in "Hi Bob" three lefts take the cursor from 6 to 3, right
    // behind the blank, the delete leaves "HiBob" with the cursor at 2, and three rights bring it
    // back to 5, behind the text.
    const std::vector<std::uint16_t> around{leftCode, leftCode, leftCode, deleteCode, rightCode, rightCode, rightCode};
    std::vector<std::uint16_t> afterThenAround{deleteCode};
    // With blanks on both sides the one after goes first, because the cursor already stands right
    // behind it. After that delete the cursor is behind "Bob", where the steps of `around` have to
    // begin.
    afterThenAround.insert(afterThenAround.end(), around.begin(), around.end());
    const Case cases[] = {
        {"a blank before", "Hi", "Hi Bob", "before", around},
        {"a blank after", "Hi", "HiBob ", "after", {deleteCode}},
        {"a blank on each side", "Hi", "Hi Bob ", "each side of", afterThenAround},
        {"a blank before, in the middle of the text", "Hi!", "Hi Bob!", "before", around},
    };
    for (const auto& c : cases) {
        auto engine = std::make_shared<CursorField>();
        engine->show(c.shown);
        // show() leaves the cursor at 7, behind the "!". From there three lefts would stop one
        // character short of the blank's right side, and the delete would take the "B".
        if (c.before == "Hi!") engine->cursor = 6;  // the cursor stands behind the pasted text
        testing::LoggedInfo log;
        tt::takeOutPastedSpace("Bob", showing(c.shown, true), c.before, engine);
        EXPECT_EQ(engine->downs, c.keys) << c.what;
        EXPECT_EQ(engine->text(), c.before == "Hi!" ? "HiBob!" : "HiBob") << c.what;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[" + engine->device().logTag() +
                                                        "] typing: the field put a space " + c.where +
                                                        " the pasted text: taking it out"})
            << c.what;
    }
}

// Taking out a blank relies on counted arrow presses, so whenever the count or the blank itself is
// in doubt, no key may go out and nothing may be logged.
TEST(TypingRepairs, ABlankIsLeftAloneWhereTheCursorCanNotBeTrusted) {
    struct Case {
        const char* what;
        std::string text;
        tt::TypedField field;
        std::string before;
    };
    // Walking round a text takes a left and a right for each of its characters; at 201 characters
    // the repair is expected to leave the blank where it is.
    const std::string longText(201, 'a');
    const Case cases[] = {
        {"a Hebrew text", "שלום", showing("Hi שלום", true), "Hi"},
        {"an Arabic text", "سلام", showing("Hi سلام", true), "Hi"},
        {"a text of 201 characters", longText, showing("Hi " + longText, true), "Hi"},
        {"a field empty before the paste", "Bob", showing(" Bob", true), ""},
        {"a masked field", "Bob", showing("•••• ", true), "••"},
        {"a field that doesn't show the text", "Bob", showing("Hi Bob", false), "Hi"},
        {"no blank added", "Bob", showing("HiBob", true), "Hi"},
        {"a blank inside the text", "Bo b", showing("HiBo  b", true), "Hi"},
        {"an unread field", "Bob", tt::TypedField{tt::TypedField::Unread{}}, "Hi"},
    };
    for (const auto& c : cases) {
        auto engine = std::make_shared<CursorField>();
        // An Unread field has no text to show, so the engine's field stays empty in that case.
        if (const auto* shows = c.field.shows()) engine->show(shows->text);
        testing::LoggedInfo log;
        tt::takeOutPastedSpace(c.text, c.field, c.before, engine);
        EXPECT_TRUE(engine->downs.empty()) << c.what;
        EXPECT_TRUE(log.lines().empty()) << c.what;
    }
}

// The reading from before the typing. Its field has the same object ID as the one showing()
// builds, and without a value it stands for a field with no text known.
AccessibilityTree readingWithField(std::optional<std::string> value) {
    Node app;
    app.objectID = "app";
    app.type = "Application";
    app.pid = 42;
    Node field;
    field.index = 1;
    field.objectID = "field";
    field.type = "TextField";
    field.value = std::move(value);
    AccessibilityTree tree;
    tree.nodes = {app, field};
    return tree;
}

TEST(TypingRepairs, CaseOnlyChangeFindsTheSameLettersInOtherCapitals) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
        std::optional<std::string> before;
        bool cleared;
        std::optional<std::pair<std::string, std::string>> addedAndOld;
    };
    // What the field held before is split off first: "Hi HELLO WORLD" after "Hi " gives "HELLO
    // WORLD" as added and "Hi " as old. When the field was cleared, "Hi " no longer counts and old
    // is "". An exact match is no change of capitals, and a letter more, fewer or different is a
    // wrong text.
    const Case cases[] = {
        {"a capitalised first letter", "hello", "Hello", std::nullopt, false, std::pair{"Hello", ""}},
        {"capitals behind old text", "hello world", "Hi HELLO WORLD", "Hi ", false,
         std::pair{"HELLO WORLD", "Hi "}},
        {"old text cleared", "hello", "Hello", "Hi ", true, std::pair{"Hello", ""}},
        {"the text as typed", "hello", "hello", std::nullopt, false, std::nullopt},
        {"one letter fewer", "hello", "Hell", std::nullopt, false, std::nullopt},
        {"one letter changed", "hello", "Hallo", std::nullopt, false, std::nullopt},
        {"a letter more", "hello", "Helloo", std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto before = readingWithField(c.before);
        const auto change = tt::caseOnlyChange(c.text, showing(c.shown, true), before, c.cleared);
        // Both sides must agree on whether there is a change before either is read; the check
        // below then skips the cases where both are empty.
        ASSERT_EQ(change.has_value(), c.addedAndOld.has_value()) << c.what;
        if (!change) continue;
        EXPECT_EQ(change->node.objectID, "field") << c.what;
        EXPECT_EQ(change->added, c.addedAndOld->first) << c.what;
        EXPECT_EQ(change->old, c.addedAndOld->second) << c.what;
    }
    // Only a field that shows the text in clear and accounts for it counts.
    EXPECT_FALSE(tt::caseOnlyChange("hello", showing("Hello", false), readingWithField(std::nullopt), false));
    // Three dots are as many characters as "abc", but a mask tells nothing of capitals.
    EXPECT_FALSE(tt::caseOnlyChange("abc", showing("•••", true), readingWithField(std::nullopt), false));
    EXPECT_FALSE(tt::caseOnlyChange("abc", tt::TypedField{tt::TypedField::Unknown{}}, readingWithField(std::nullopt),
                                    false));
}

TEST(TypingRepairs, AFieldShowsItsTextUnlessItIsSecureOrMasked) {
    struct Case {
        const char* type;
        std::optional<std::string> value;
        std::optional<std::string> placeholder;
        bool shows;
    };
    // A secure field never counts, whatever its value, and bullets count as a mask even with a
    // clear letter behind them, as in "•••b". A field without a value hides nothing, so it counts
    // as showing its text.
    const Case cases[] = {
        {"TextField", std::string("Bob"), std::nullopt, true},
        {"TextField", std::nullopt, std::nullopt, true},
        {"SearchField", std::string("Search"), std::string("Search"), true},
        {"SecureTextField", std::nullopt, std::nullopt, false},
        {"SecureTextField", std::string("Bob"), std::nullopt, false},
        {"TextField", std::string("•••"), std::nullopt, false},
        {"TextField", std::string("•••b"), std::nullopt, false},
        // The placeholder isn't the field's text.
        {"TextField", std::string("••••"), std::string("••••"), true},
    };
    for (const auto& c : cases) {
        Node node;
        node.type = c.type;
        node.value = c.value;
        node.placeholder = c.placeholder;
        EXPECT_EQ(tt::fieldShowsText(node), c.shows) << c.type << " " << c.value.value_or("(none)");
    }
}

TEST(TypingRepairs, RightToLeftTextIsToldByItsScalars) {
    struct Case {
        std::u32string text;
        bool rightToLeft;
    };
    // Most rows stand in pairs at the edges of three ranges: U+0590 to U+08FF, U+FB1D to U+FDFF
    // and U+FE70 to U+FEFF count, and their neighbours outside don't. One such scalar is enough,
    // as in "Bob" followed by an alef.
    const Case cases[] = {
        {U"hello", false},          {U"", false},
        {U"\u058F", false},         {U"\u0590", true},
        {U"\u05E9\u05DC\u05D5\u05DD", true},
        {U"\u0645\u0631\u062D\u0628\u0627", true},
        {U"\u08FF", true},          {U"\u0900", false},
        {U"\uFB1C", false},         {U"\uFB1D", true},
        {U"\uFDFF", true},          {U"\uFE00", false},
        {U"\uFE6F", false},         {U"\uFE70", true},
        {U"\uFEFF", true},          {U"\uFF00", false},
        {U"Bob \u05D0", true},
    };
    for (const auto& c : cases) {
        const auto text = text::fromUTF32(c.text);
        EXPECT_EQ(tt::hasRightToLeftText(text), c.rightToLeft) << text;
    }
}

}  // namespace
}  // namespace tolvane
