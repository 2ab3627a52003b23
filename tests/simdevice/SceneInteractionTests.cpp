// The scene interaction both virtual Apple devices drive: a field's
// selection, typing, dead keys, copy, cut and paste, and what taps on the
// elements of an app do to its state, fed as the devices feed it.
#include "screens/SceneInteraction.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "simdevice/VirtualDeviceKeys.h"

namespace tolvane::screens {
namespace {

using Kind = KeyPress::Kind;
using Result = SceneInteraction::KeyResult::Kind;

constexpr std::uint32_t optionE = 0x08;  // E with Option alone: the acute accent's dead key

KeyPress letter(const char* text) { return {Kind::text, text}; }
KeyPress deadAcute() { return {Kind::deadKey, "\u00B4", optionE}; }

// A field with the focus and the pasteboard beside it, handled as a
// device handles the key results: a copy or cut replaces the pasteboard,
// a paste types what it holds.
struct Field {
    SceneInteraction interaction{&simdevice::hid::accented};
    std::string text;
    std::string pasteboard = "board";

    SceneInteraction::KeyResult press(const KeyPress& key) {
        auto result = interaction.key(text, key);
        if (result.copied) pasteboard = *result.copied;
        if (result.kind == Result::paste) interaction.type(text, pasteboard);
        if (result.kind == Result::enter) interaction.endEditing();
        return result;
    }
};

TEST(SceneInteraction, KeysEditTheFocusedFieldAndItsSelection) {
    struct Case {
        const char* name;
        std::string start;
        std::vector<KeyPress> keys;
        std::string text;
        std::string pasteboard = "board";
        bool selected = false;
    };
    const KeyPress selectAll{Kind::selectAll}, copy{Kind::copy}, cut{Kind::cut}, paste{Kind::paste},
        backspace{Kind::backspace}, enter{Kind::enter}, none{Kind::none};
    const Case cases[] = {
        // An empty field has nothing to select: a copy of it leaves the pasteboard.
        {"select-all and copy on an empty field", "", {selectAll, copy}, "", "board", false},
        {"copy with nothing selected", "abc", {copy}, "abc", "board", false},
        {"cut with nothing selected", "abc", {cut}, "abc", "board", false},
        {"copy of the selection keeps it selected", "abc", {selectAll, copy}, "abc", "abc", true},
        {"a letter after a copy replaces the selection", "abc", {selectAll, copy, letter("z")}, "z", "abc"},
        {"cut takes the selection to the pasteboard", "abc", {selectAll, cut}, "", "abc", false},
        {"letters replace the selection, then add", "abc", {selectAll, letter("x"), letter("y")}, "xy"},
        {"delete empties a selected field", "abc", {selectAll, backspace}, ""},
        {"delete takes the last character as read", "a\U0001F44D\U0001F3FD", {backspace}, "a"},
        {"delete on an empty field", "", {backspace}, ""},
        {"paste adds at the end", "abc", {paste}, "abcboard"},
        {"paste replaces the selection", "abc", {selectAll, paste}, "board"},
        {"select-all on an empty field selects nothing for a later letter", "", {selectAll, letter("a"), letter("b")},
         "ab"},
        {"the dead key accents the next letter", "", {deadAcute(), letter("e")}, "\u00E9"},
        {"a letter with no accented form follows the accent", "", {deadAcute(), letter("q")}, "\u00B4q"},
        {"delete takes back the accent, not a character", "ab", {deadAcute(), backspace, letter("e")}, "abe"},
        {"a second dead key types the first alone", "", {deadAcute(), deadAcute(), letter("e")}, "\u00B4\u00E9"},
        {"a key that types nothing lets the accent go", "", {deadAcute(), none, letter("e")}, "e"},
        {"a dead key keeps the selection for the letter", "abc", {selectAll, deadAcute(), letter("e")}, "\u00E9"},
        {"Return lets the selection go", "abc", {selectAll, enter, letter("x")}, "abcx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Field field;
        field.text = c.start;
        for (const auto& key : c.keys) field.press(key);
        EXPECT_EQ(field.text, c.text);
        EXPECT_EQ(field.pasteboard, c.pasteboard);
        EXPECT_EQ(field.interaction.selected(), c.selected);
    }
}

// What the devices redraw for: only a change to the text; a selection, a
// copy and a waiting accent show nothing new.
TEST(SceneInteraction, OnlyATextChangeAsksForADrawing) {
    Field field;
    field.text = "abc";
    EXPECT_EQ(field.press({Kind::selectAll}).kind, Result::unchanged);
    EXPECT_EQ(field.press({Kind::copy}).kind, Result::unchanged);
    EXPECT_EQ(field.press(deadAcute()).kind, Result::unchanged);
    EXPECT_EQ(field.press(letter("e")).kind, Result::edited);
    EXPECT_EQ(field.press({Kind::cut}).kind, Result::unchanged);  // nothing selected any more
    EXPECT_EQ(field.press({Kind::backspace}).kind, Result::edited);
    field.text.clear();
    EXPECT_EQ(field.press({Kind::backspace}).kind, Result::unchanged);
}

// An empty pasteboard pastes nothing, and what was selected stays so.
TEST(SceneInteraction, NothingTypedKeepsTheSelection) {
    Field field;
    field.text = "abc";
    field.pasteboard.clear();
    field.press({Kind::selectAll});
    field.press({Kind::paste});
    EXPECT_EQ(field.text, "abc");
    EXPECT_TRUE(field.interaction.selected());
}

// The on-screen keyboard's keys type and delete through the same
// selection; the keys that work the keyboard leave the field alone.
TEST(SceneInteraction, OnScreenKeysEditTheFieldOrTellTheKeyboard) {
    using Key = SceneInteraction::KeyboardKey;
    struct Case {
        const char* typed;
        bool selectFirst;
        Key key;
        std::string text;
    };
    const Case cases[] = {
        {"q", false, Key::typed, "abcq"},      {"q", true, Key::typed, "q"},
        {"delete", false, Key::deleted, "ab"}, {"delete", true, Key::deleted, ""},
        {"shift", true, Key::shift, "abc"},    {"more", false, Key::layer, "abc"},
        {"return", false, Key::enter, "abc"},  {"next", false, Key::none, "abc"},
        {" ", false, Key::typed, "abc "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.selectFirst ? ", selected" : ""));
        Field field;
        field.text = "abc";
        if (c.selectFirst) field.press({Kind::selectAll});
        EXPECT_EQ(field.interaction.onScreenKey(field.text, c.typed), c.key);
        EXPECT_EQ(field.text, c.text);
    }
}

ElementDefinition element(const char* id, ActionDefinition action) {
    ElementDefinition e;
    e.id = id;
    e.action = std::move(action);
    return e;
}

ActionDefinition action(ActionDefinition::Type type, const char* state = "") {
    ActionDefinition a;
    a.type = type;
    a.state = state;
    return a;
}

TEST(SceneInteraction, ATapChangesTheAppsStateOrAsksItsDevice) {
    using Type = ActionDefinition::Type;
    using Effect = ActionEffect::Kind;
    auto adds = action(Type::set, "count");
    adds.add = 2;
    auto puts = action(Type::set, "mode");
    puts.value = std::string("dark");
    auto slides = action(Type::set, "volume");
    slides.from = "touchX";
    auto asks = action(Type::toggle, "bluetooth");
    asks.title = "Turn Off Bluetooth?";
    asks.buttons = {"Cancel", "Turn Off"};
    asks.confirm = "Turn Off";
    auto goes = action(Type::navigate);
    goes.screen = "rows";
    auto opens = action(Type::launch);
    opens.bundleID = "com.example.other";
    auto alerts = action(Type::alert);
    alerts.title = "Hello";
    alerts.buttons = {"OK"};

    struct Case {
        const char* name;
        ActionDefinition action;
        AppState before;
        AppState after;
        Effect effect;
        std::string target = {};
    };
    const Case cases[] = {
        {"a number adds", adds, {{"count", 3.0}}, {{"count", 5.0}}, Effect::none},
        {"a text can't add", adds, {{"count", std::string("x")}}, {{"count", std::string("x")}}, Effect::none},
        {"a value is put", puts, {}, {{"mode", std::string("dark")}}, Effect::none},
        {"a slider takes the touch's place", slides, {{"volume", 0.5}}, {{"volume", 0.25}}, Effect::none},
        {"a switch goes on without asking", asks, {{"bluetooth", false}}, {{"bluetooth", true}}, Effect::none},
        {"a switch asks before it goes off", asks, {{"bluetooth", true}}, {{"bluetooth", true}}, Effect::alert},
        {"a plain switch goes off", action(Type::toggle, "wifi"), {{"wifi", true}}, {{"wifi", false}}, Effect::none},
        {"another screen", goes, {}, {}, Effect::navigate, "rows"},
        {"another app", opens, {}, {}, Effect::launch, "com.example.other"},
        {"an alert", alerts, {}, {}, Effect::alert},
        {"zooming is two fingers' work", action(Type::zoom, "scale"), {{"scale", 1.0}}, {{"scale", 1.0}}, Effect::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneInteraction interaction{&simdevice::hid::accented};
        AppState state = c.before;
        std::string focus;
        const auto effect = interaction.perform(c.action, element("e", c.action), state, focus, 0.25);
        EXPECT_EQ(state, c.after);
        EXPECT_EQ(effect.kind, c.effect);
        EXPECT_EQ(effect.target, c.target);
        EXPECT_EQ(focus, "");
    }

    SceneInteraction interaction{&simdevice::hid::accented};
    AppState state{{"bluetooth", true}};
    std::string focus;
    const auto asked = interaction.perform(asks, element("bt", asks), state, focus, 0);
    EXPECT_EQ(asked.title, "Turn Off Bluetooth?");
    EXPECT_EQ(asked.buttons, asks.buttons);
    EXPECT_EQ(asked.confirmButton, 1);
    EXPECT_EQ(asked.confirmState, "bluetooth");
}

// A tap on another field moves the focus there with nothing selected: a
// letter typed into it adds to its text rather than replacing it.
TEST(SceneInteraction, AnotherFieldTakesTheFocusWithNothingSelected) {
    SceneInteraction interaction{&simdevice::hid::accented};
    const auto focuses = action(ActionDefinition::Type::focus, "first");
    std::string focus;
    AppState state;
    EXPECT_EQ(interaction.perform(focuses, element("first", focuses), state, focus, 0).kind,
              ActionEffect::Kind::focused);
    EXPECT_EQ(focus, "first");
    std::string first = "abc";
    interaction.key(first, {Kind::selectAll});
    // Tapping the focused field again keeps what is selected.
    EXPECT_EQ(interaction.perform(focuses, element("first", focuses), state, focus, 0).kind,
              ActionEffect::Kind::none);
    EXPECT_TRUE(interaction.selected());

    const auto second = action(ActionDefinition::Type::focus, "second");
    EXPECT_EQ(interaction.perform(second, element("second", second), state, focus, 0).kind,
              ActionEffect::Kind::focused);
    EXPECT_EQ(focus, "second");
    std::string text = "de";
    interaction.key(text, letter("f"));
    EXPECT_EQ(text, "def");
}

// A drag moves a list by what the finger travels past the first
// dragDistance points, so it doesn't jump as the drag begins, and stops at
// the list's ends.
TEST(SceneInteraction, ADragScrollsAListFromWhereItBegan) {
    struct Case {
        const char* name;
        double offset;
        Point down, to;
        double scrolled;
    };
    const Case cases[] = {
        {"up the screen: further down the list", 0, {100, 500}, {100, 300}, 190},
        {"down the screen: back up", 150, {100, 300}, {100, 400}, 60},
        {"not past the top", 20, {100, 300}, {100, 600}, 0},
        {"not past the end", 900, {100, 600}, {100, 100}, 1000},
        {"sideways moves nothing along the list", 40, {100, 300}, {300, 300}, 40},
        {"a slant counts what it went along the list", 0, {0, 400}, {300, 0}, 392},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(draggedScroll(c.offset, dragStart(c.down, c.to), c.to, 1000), c.scrolled);
    }
}

// The US keyboard's keys as both devices read them with the modifiers held.
TEST(SceneInteraction, TheUSKeyboardReadsCommandOptionAndShift) {
    namespace hid = simdevice::hid;
    struct Case {
        std::uint32_t usage;
        std::set<std::uint32_t> held;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {hid::usageA, {hid::usageLeftCommand}, Kind::selectAll, ""},
        {hid::usageC, {hid::usageRightCommand}, Kind::copy, ""},
        {hid::usageX, {hid::usageLeftCommand}, Kind::cut, ""},
        {hid::usageV, {hid::usageLeftCommand, hid::usageLeftShift}, Kind::paste, ""},
        {0x05, {hid::usageLeftCommand}, Kind::none, ""},  // Command-B
        {hid::usageA, {}, Kind::text, "a"},
        {hid::usageA, {hid::usageRightShift}, Kind::text, "A"},
        {optionE, {hid::usageLeftOption}, Kind::deadKey, "\u00B4"},
        {optionE, {hid::usageLeftOption, hid::usageLeftShift}, Kind::text, "\u00B4"},
        {0x2D, {hid::usageRightOption}, Kind::text, "\u2013"},  // the en dash
        {hid::usageReturn, {}, Kind::enter, ""},
        {hid::usageBackspace, {}, Kind::backspace, ""},
        {0x4F, {}, Kind::none, ""},  // an arrow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        const auto press = hid::keyPress(c.usage, c.held);
        EXPECT_EQ(press.kind, c.kind);
        EXPECT_EQ(press.text, c.text);
    }
}

}  // namespace
}  // namespace tolvane::screens
