// The checks before typing: switching a non-Latin on-screen keyboard to a
// Latin one by tapping its Next keyboard key, against a phone that cycles
// through keyboards of other scripts as it is tapped; and the modifiers
// argument of press_key.
#include "typingtools/KeyboardChecks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "support/Refusal.h"
#include "support/ScriptedEngine.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using Node = AccessibilityTree::Node;

// The letter rows of the keyboards the phone has.
const std::vector<std::string> latinLetters{"q", "w", "e", "r", "t", "y", "u", "i", "o", "p",
                                            "a", "s", "d", "f", "g", "h", "j", "k", "l"};
// The order matters: the refusal quotes the first six of these, so the expected message in a later
// test holds й ц у к е н. Nineteen entries fill one row of ten and one of nine.
const std::vector<std::string> cyrillicLetters{"й", "ц", "у", "к", "е", "н", "г", "ш", "щ", "з",
                                               "ф", "ы", "в", "а", "п", "р", "о", "л", "д"};
const std::vector<std::string> greekLetters{"ς", "ε", "ρ", "τ", "υ", "θ", "ι", "ο", "π",
                                            "α", "σ", "δ", "φ", "γ", "η", "ξ", "κ", "λ"};
// One test cuts up to five letters off the end of this list, so it has to stay longer than that; a
// shorter one would make the unsigned size wrap around in `resize`.
const std::vector<std::string> thaiLetters{"ๆ", "ไ", "ำ", "พ", "ะ", "ั", "ี", "ร", "น", "ย", "บ", "ล"};
const std::vector<std::string> digitKeys{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};

// One keyboard as a phone draws it: a group at the bottom of the screen with
// rows of character keys, shift and delete, and the key that switches
// layouts unless the keyboard has none.
struct KeyboardShape {
    std::vector<std::string> letters;
    // On by default, so `{cyrillicLetters}` is a keyboard that can be switched away from and
    // `{cyrillicLetters, false}` is one that can't.
    bool nextKey = true;
};

constexpr Size phone{390, 844};
// The keyboard is 260 high, so it ends exactly at the bottom of the 844-high phone.
constexpr double keyboardTop = 584;
// Where the Next keyboard key lies; the tap must land on it.
const Rect nextKeyFrame(42, keyboardTop + 170, 45, 42);

// Only shift and delete are given an identifier. Letters, space and Next keyboard carry just a
// label, so code that looks for the Next keyboard key in these trees has to find it by that.
Node keyNode(std::string label, Rect frame, std::optional<std::string> identifier = std::nullopt) {
    auto key = testing::elementNode("", "Key", std::move(label), frame);
    key.identifier = std::move(identifier);
    key.traits = {"Keyboard Key"};
    return key;
}

// Builds the reading from scratch for one shape. The field is focused, as it would be when text is
// about to be typed. Shift, delete and space are drawn for every shape, even one without letters.
AccessibilityTree phoneShowing(const KeyboardShape& shape) {
    std::vector<Node> nodes;
    auto field = testing::elementNode("field", "TextField", "Name", Rect(20, 120, 350, 40));
    field.isFocused = true;
    nodes.push_back(field);
    nodes.push_back(testing::elementNode("keyboard", "Keyboard", std::nullopt, Rect(0, keyboardTop, 390, 260)));
    // Ten keys to a row, 39 apart: the tenth starts at 3 + 39 * 9 = 354 and ends at 387, inside
    // the 390 of the screen. Entry 10 starts the second row at x 3, y 584 + 8 + 54 = 646, and that
    // row ends at 688, above shift and delete at 700.
    for (std::size_t i = 0; i < shape.letters.size(); ++i) {
        const double x = 3 + 39.0 * static_cast<double>(i % 10);
        const double y = keyboardTop + 8 + 54.0 * static_cast<double>(i / 10);
        nodes.push_back(keyNode(shape.letters[i], Rect(x, y, 33, 42)));
    }
    nodes.push_back(keyNode("shift", Rect(3, keyboardTop + 116, 52, 42), "shift"));
    nodes.push_back(keyNode("delete", Rect(335, keyboardTop + 116, 52, 42), "delete"));
    if (shape.nextKey) nodes.push_back(keyNode("Next keyboard", nextKeyFrame));
    nodes.push_back(keyNode("space", Rect(97, keyboardTop + 170, 195, 42)));
    auto tree = testing::appTree(std::move(nodes), 42, "Notes", phone);
    // Node 0 is the app, 1 the field and 2 the keyboard; everything after that is a key and
    // becomes the keyboard's child. This rests on the order of the pushes above: a node added
    // before the keyboard would hang the keys on the wrong parent.
    for (std::size_t i = 1; i < tree.nodes.size(); ++i) tree.nodes[i].parent = i > 2 ? 2 : 0;
    return tree;
}

// A phone whose Next keyboard key shows its keyboards in turn, one per tap,
// coming back to the first after the last.
class KeyboardCyclingPhone : public testing::ScriptedEngine {
public:
    // The list must not be empty, since both a reading and a tap index into it. Each reading is
    // drawn afresh from the keyboard shown at that moment, under the same lock as `tap`, so it
    // never sees a half-made switch.
    explicit KeyboardCyclingPhone(std::vector<KeyboardShape> keyboards) : keyboards_(std::move(keyboards)) {
        tree = [this] {
            std::lock_guard guard(mutex_);
            if (readingFails) throw TolvaneError("the reader stopped");
            return phoneShowing(keyboards_[shown_]);
        };
    }

    // Counts how often the screen size was asked for; a count of zero shows that the check ended
    // before it looked at the screen. Both counters are atomic because they change outside the
    // mutex.
    std::atomic<int> sizes = 0;
    std::atomic<int> settles = 0;
    // After a tap the phone shows no keyboard at all.
    bool keyboardGoesAway = false;
    // Makes each later reading throw. A test that needs a first reading has to take it before
    // setting this.
    bool readingFails = false;

    std::vector<NormalizedPoint> taps() {
        std::lock_guard guard(mutex_);
        return taps_;
    }

    Size screenSize() override {
        ++sizes;
        return phone;
    }
    void settle() override { ++settles; }
    // Records every tap, but only one inside the Next keyboard frame changes what is shown. Points
    // arrive as fractions of the screen and are scaled back first: the middle of the key, (64.5,
    // 775), comes in as about (0.165, 0.918).
    void tap(NormalizedPoint point) override {
        std::lock_guard guard(mutex_);
        taps_.push_back(point);
        const Point at{point.x * phone.width, point.y * phone.height};
        if (!nextKeyFrame.contains(at)) return;
        if (keyboardGoesAway) {
            // What remains is one shape with no letters and no Next keyboard key. The index goes
            // back to 0 because the list now has a single entry.
            keyboards_ = {KeyboardShape{{}, false}};
            shown_ = 0;
            return;
        }
        shown_ = (shown_ + 1) % keyboards_.size();
    }

private:
    std::mutex mutex_;
    std::vector<KeyboardShape> keyboards_;
    std::size_t shown_ = 0;
    std::vector<NormalizedPoint> taps_;
};

// The phone is kept beside the answer so that a test can ask what was done to it. An empty answer
// means the keyboard was left as it was; otherwise it holds the new reading and the note for the
// agent.
struct SwitchRun {
    std::shared_ptr<KeyboardCyclingPhone> phone;
    std::optional<std::pair<AccessibilityTree, std::optional<std::string>>> answer;
};

// Hands over the phone's first reading, as a caller about to type would. A refusal is thrown
// through here and takes the phone with it, so the tests of refusals build their own phone.
SwitchRun switchOn(std::vector<KeyboardShape> keyboards, const std::string& text) {
    auto phone = std::make_shared<KeyboardCyclingPhone>(std::move(keyboards));
    auto answer = tt::switchToLatinKeyboard(text, phone->tree(), phone, phone->device());
    return {phone, std::move(answer)};
}

// Cuts out the part of a refusal that differs from case to case: "… into Cyrillic letters, and it
// has no Next keyboard key. Ask the user …" gives "it has no Next keyboard key". A message without
// both marks comes back whole, so a failed comparison shows all of it.
std::string refusalReason(const std::string& message) {
    const std::string marker = " letters, and ";
    const auto at = message.rfind(marker);
    const auto end = message.find(". Ask the user");
    if (at == std::string::npos || end == std::string::npos) return message;
    return message.substr(at + marker.size(), end - at - marker.size());
}

TEST(KeyboardChecks, AKeyboardThatTypesTheTextAsItIsIsLeftAlone) {
    struct Case {
        const char* what;
        std::vector<KeyboardShape> keyboards;
        std::string text;
    };
    // Each case is left alone for its own reason: the letters are Latin already, Greek keyboards
    // keep US digits, or there are no letters that would name a script.
    const Case cases[] = {
        {"a Latin keyboard", {{latinLetters}, {cyrillicLetters}}, "hello"},
        {"blanks and digits on a Greek keyboard", {{greekLetters}, {latinLetters}}, " 42 7 "},
        {"a keyboard of digits only", {{digitKeys}, {latinLetters}}, "hello"},
        {"no keyboard", {{{}, false}}, "hello"},
    };
    for (const auto& c : cases) {
        auto run = switchOn(c.keyboards, c.text);
        EXPECT_FALSE(run.answer) << c.what;
        EXPECT_TRUE(run.phone->taps().empty()) << c.what;
    }
}

TEST(KeyboardChecks, ATextWithoutUSKeysNeedsNoLookAtTheScreen) {
    auto run = switchOn({{cyrillicLetters}, {latinLetters}}, "привет мир");
    EXPECT_FALSE(run.answer);
    EXPECT_EQ(run.phone->sizes, 0);
    EXPECT_TRUE(run.phone->taps().empty());
}

TEST(KeyboardChecks, NextKeyboardIsTappedUntilALatinKeyboardShows) {
    struct Case {
        const char* what;
        std::vector<KeyboardShape> keyboards;
        std::string text;
        std::size_t taps;
        // The script of the first keyboard, which is the one the note names: Greek, Thai, Latin
        // takes two taps and still says Greek.
        std::string script;
    };
    const Case cases[] = {
        {"Cyrillic, then Latin", {{cyrillicLetters}, {latinLetters}}, "hello", 1, "Cyrillic"},
        {"Greek, Thai, then Latin", {{greekLetters}, {thaiLetters}, {latinLetters}}, "Hi there", 2, "Greek"},
        {"digits on a Thai keyboard", {{thaiLetters}, {latinLetters}}, "2024", 1, "Thai"},
    };
    for (const auto& c : cases) {
        auto run = switchOn(c.keyboards, c.text);
        ASSERT_TRUE(run.answer) << c.what;
        const auto taps = run.phone->taps();
        ASSERT_EQ(taps.size(), c.taps) << c.what;
        for (const auto& tap : taps)
            EXPECT_TRUE(nextKeyFrame.contains({tap.x * phone.width, tap.y * phone.height})) << c.what;
        // One settle for each tap, so that the next reading isn't taken while the keyboard is
        // still changing.
        EXPECT_EQ(run.phone->settles, static_cast<int>(c.taps)) << c.what;
        // The reading handed back is the one that shows the Latin keyboard.
        const auto keyboard = run.answer->first.keyboard(phone);
        ASSERT_TRUE(keyboard) << c.what;
        // Compared with true because the answer is optional: a keyboard whose script can't be told
        // must fail here too.
        EXPECT_EQ(keyboard->typesLatin(), true) << c.what;
        EXPECT_EQ(run.answer->second,
                  "The on-screen keyboard was " + c.script +
                      ", so Tolvane switched to the next keyboard (Next keyboard) first: it types a US keyboard's "
                      "keys, which a " +
                      c.script + " keyboard turns into its own letters.")
            << c.what;
    }
}

TEST(KeyboardChecks, AKeyboardThatCanNotReachALatinOneRefusesToType) {
    struct Case {
        const char* what;
        std::vector<KeyboardShape> keyboards;
        bool keyboardGoesAway;
        std::size_t taps;
        std::string reason;
    };
    const std::vector<std::vector<std::string>> others{cyrillicLetters, greekLetters, thaiLetters};
    std::vector<KeyboardShape> seven;
    // The three scripts repeat, so each list also loses `i` letters to keep them all different:
    // the Cyrillic ones have 19, 16 and 13 keys. None is then met twice before the seventh tap,
    // and the expected six taps show a limit on the count, not the return of a known keyboard.
    for (int i = 0; i < 7; ++i) {
        // Seven keyboards, each with other keys.
        auto letters = others[static_cast<std::size_t>(i) % others.size()];
        letters.resize(letters.size() - static_cast<std::size_t>(i));
        seven.push_back({letters});
    }
    // Two alternating keyboards end at the second tap, which brings the first one back. When the
    // keyboard goes away, one tap is enough: there is no key left to tap, and the Latin keyboard
    // in the list is never reached.
    const Case cases[] = {
        {"no Next keyboard key", {{cyrillicLetters, false}}, false, 0, "it has no Next keyboard key"},
        {"two keyboards that alternate", {{cyrillicLetters}, {greekLetters}}, false, 2,
         "Next keyboard showed no Latin keyboard"},
        {"seven keyboards of other scripts", seven, false, 6, "Next keyboard showed no Latin keyboard"},
        {"the keyboard went away", {{cyrillicLetters}, {latinLetters}}, true, 1,
         "Next keyboard showed no Latin keyboard"},
    };
    for (const auto& c : cases) {
        auto phone = std::make_shared<KeyboardCyclingPhone>(c.keyboards);
        phone->keyboardGoesAway = c.keyboardGoesAway;
        const auto message = testing::plainFailure([&] {
            tt::switchToLatinKeyboard("hello", phone->tree(), phone, phone->device());
        });
        EXPECT_EQ(refusalReason(message), c.reason) << c.what;
        EXPECT_EQ(phone->taps().size(), c.taps) << c.what;
    }
}

TEST(KeyboardChecks, TheRefusalNamesTheDeviceAndTheKeyboardsLetters) {
    auto phone = std::make_shared<KeyboardCyclingPhone>(std::vector<KeyboardShape>{{cyrillicLetters, false}});
    const auto message = testing::plainFailure([&] {
        // The whole message is compared, so this also shows that the text to be typed isn't
        // repeated in the refusal.
        tt::switchToLatinKeyboard("secret password", phone->tree(), phone, phone->device());
    });
    EXPECT_EQ(message,
              "Nothing was typed: the on-screen keyboard on Test Phone types Cyrillic letters (й ц у к е н …), which "
              "would turn the keys Tolvane types (a US keyboard's) into Cyrillic letters, and it has no Next keyboard "
              "key. Ask the user to add a Latin keyboard such as English (Settings › General › Keyboard › Keyboards) "
              "or to switch to one (request_human_action).");
}

TEST(KeyboardChecks, NoReadingAfterTheTapLeavesTheTypingAsItWas) {
    auto phone = std::make_shared<KeyboardCyclingPhone>(
        std::vector<KeyboardShape>{{cyrillicLetters}, {latinLetters}});
    // The first reading is taken while the phone can still be read. The failure then falls on the
    // reading after the tap, and it must come back as an empty answer, not as an error that stops
    // the typing.
    const auto before = phone->tree();
    phone->readingFails = true;
    EXPECT_FALSE(tt::switchToLatinKeyboard("hello", before, phone, phone->device()));
    EXPECT_EQ(phone->taps().size(), 1u);
}

TEST(KeyboardChecks, KeyboardWouldChangeCountsDigitsOnlyForScriptsWithTheirOwn) {
    struct Case {
        std::string text;
        std::optional<std::string> script;
        bool changes;
    };
    // Blanks never count, and without a script nothing changes. Greek letters on a Greek keyboard
    // are no US keys, so "ωμέγα" passes, but the "!" added to it is one and turns the answer to
    // true.
    const Case cases[] = {
        {"123", std::string("Greek"), false},   {"123", std::string("Thai"), true},
        {"1 2", std::string("Chinese"), true},  {"1 2", std::string("Japanese"), true},
        {"  \n", std::string("Thai"), false},   {"a", std::string("Greek"), true},
        {"42", std::nullopt, false},            {"ωμέγα", std::string("Greek"), false},
        {"ωμέγα!", std::string("Greek"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tt::keyboardWouldChange(c.text, c.script), c.changes) << c.text << " " << c.script.value_or("none");
}

TEST(KeyboardChecks, ModifiersComeBackOnceEachInTheOrderTheyGoDown) {
    using nlohmann::json;
    EXPECT_EQ(tt::modifiersArgument(json()), std::vector<std::string>{});
    EXPECT_EQ(tt::modifiersArgument(json::array()), std::vector<std::string>{});
    // A repeated modifier is dropped, and the result follows the fixed order control, option,
    // shift, command, whatever order was given.
    EXPECT_EQ(tt::modifiersArgument(json{"shift", "command", "shift"}), (std::vector<std::string>{"shift", "command"}));
    EXPECT_EQ(tt::modifiersArgument(json{"command", "shift", "option", "control"}),
              (std::vector<std::string>{"control", "option", "shift", "command"}));

    // `json{"Command"}` is a list of one and fails on its capital letter, while `json("command")`
    // is a bare string and fails for not being a list. One bad entry refuses the whole list, and
    // an empty object isn't taken for an empty list.
    const json refused[] = {json{"Command"}, json("command"), json{"shift", 1}, json{"fn"}, json::object()};
    for (const auto& raw : refused)
        EXPECT_EQ(testing::plainFailure([&] { tt::modifiersArgument(raw); }),
                  "modifiers must be a list of: command, control, option, shift")
            << raw.dump();
}

}  // namespace
}  // namespace tolvane
