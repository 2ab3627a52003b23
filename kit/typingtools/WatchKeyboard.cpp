/*
 * Types on a watch by tapping points worked out from an accessibility tree. The typing call first
 * refuses text that has a character without a key, then empties the field if asked, and then goes
 * through the text: read the keyboard, bring up the layer and shift state the character needs,
 * work out its point, tap. A reading is good only until a tap changes the layer or shift, so each
 * such tap is followed by a new one, and a point is sent with the tree it came from. Whether the
 * field holds text is judged by the Done button being enabled; the typed text itself is not read
 * back. The character tables serve both to recognise a layer and to place its keys, so their order
 * and row lengths must match the keyboard on screen.
 */
#include "typingtools/WatchKeyboard.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "toolbase/ToolHelpers.h"
#include "typing/TypingPace.h"

namespace tolvane {

namespace {

using Node = AccessibilityTree::Node;
using Layer = WatchKeyboard::Layer;
using namespace std::chrono_literals;

// The number and symbol layers share this last row.
constexpr std::string_view sharedPunctuation = ".,?!'";
// The real watch reads slowly: one tree read may take this long.
constexpr double watchTreeReadLimit = 3;

bool isWatchKey(const Node& node) { return node.type == "Key" || node.hasTrait("Keyboard Key"); }

// Judges the first scalar only. An accented letter counts as a letter too, which is why layerFor
// must still look it up in the rows.
bool isLetter(std::string_view character) {
    auto first = text::firstScalar(character);
    return first && text::isAlphabetic(*first);
}

// A character that case mapping lowers but does not raise.
bool isUppercase(std::string_view character) {
    // Both tests are needed: "7" equals its own upper case as well, and only the second test rules
    // it out.
    return text::uppercased(character) == character && text::lowercased(character) != character;
}

// Matches exactly, so a capital isn't found in the letter rows unless the caller lower-cases it
// first.
bool inRows(const std::array<std::vector<std::string>, 3>& rows, std::string_view character) {
    return std::any_of(rows.begin(), rows.end(), [&](const std::vector<std::string>& row) {
        return std::find(row.begin(), row.end(), character) != row.end();
    });
}

// Every single-character label of the keys, in key order.
std::vector<std::string> singleCharacterLabels(const std::vector<Node>& keys) {
    // Labels such as "shift" are longer than one character and drop out. Counting graphemes, not
    // bytes, keeps a key like the euro sign, which takes three bytes in UTF-8.
    std::vector<std::string> labels;
    for (const auto& key : keys)
        if (key.label && text::graphemeCount(*key.label) == 1) labels.push_back(*key.label);
    return labels;
}

// Weighs the evidence from strongest to weakest: letters among the labels, the shift key's label,
// characters that belong to one layer, then the shift key's label again. The second value says
// whether capitals show, and is false on the number and symbol layers.
std::pair<Layer, bool> layerShown(const std::vector<Node>& keys, const Node& shift) {
    const auto labels = singleCharacterLabels(keys);
    std::vector<std::string> letters;
    std::copy_if(labels.begin(), labels.end(), std::back_inserter(letters), isLetter);
    // The check for empty matters: all_of is true for an empty list, so a keyboard without letter
    // labels would otherwise read as shifted letters.
    if (!letters.empty())
        return {Layer::letters, std::all_of(letters.begin(), letters.end(), isUppercase)};
    const auto shiftLabel = text::lowercased(shift.label.value_or(""));
    if (shiftLabel == "shift") return {Layer::letters, shift.isSelected};
    // Punctuation on both layers can't tell them apart, so it is left out. After that a "[" means
    // symbols and a "7" means numbers.
    std::vector<std::string> telling;
    for (const auto& label : labels)
        if (sharedPunctuation.find(label) == std::string_view::npos) telling.push_back(label);
    const auto& numberRows = WatchKeyboard::rows(Layer::numbers);
    const auto& symbolRows = WatchKeyboard::rows(Layer::symbols);
    if (std::any_of(telling.begin(), telling.end(),
                    [&](const std::string& c) { return inRows(symbolRows, c) && !inRows(numberRows, c); }))
        return {Layer::symbols, false};
    if (std::any_of(telling.begin(), telling.end(), [&](const std::string& c) { return inRows(numberRows, c); }))
        return {Layer::numbers, false};
    // Here the shift key's label names the layer it leads to, so "numbers" means the symbols are
    // showing now. Any other label counts as the number layer.
    return {shiftLabel == "numbers" ? Layer::symbols : Layer::numbers, false};
}

std::optional<Point> deletePointIn(const AccessibilityTree& tree, const std::vector<Node>& keys) {
    if (auto key = WatchKeyboard::key({"delete"}, keys))
        if (auto point = key->tapPoint()) return point;
    // A keyboard without a delete element: its key sits at the top right
    // of the keyboard's own view.
    for (const auto& node : tree.nodes)
        if (node.identifier && node.identifier->starts_with("UIKeyboardLayoutStar")) {
            if (!node.frame) return std::nullopt;
            // For a view whose right edge is at 198 and top at 100, the tap goes to (173, 116).
            return Point{node.frame->maxX() - 25, node.frame->minY() + 16};
        }
    return std::nullopt;
}

// The size the reading's coordinates refer to.
Size readingSize(const AccessibilityTree& tree, Size screen) {
    // Node frames are compared with this size for visibility and for the right half of the screen,
    // so the tree's own measure comes first and the engine's screen size is the last resort.
    if (tree.displaySize) return *tree.displaySize;
    if (auto app = tree.applicationSize()) return *app;
    return screen;
}

std::string inQuotes(std::string_view character) { return "\"" + std::string(character) + "\""; }

// None means that this attempt gave no tree; the loop in read then tries again until its time is
// up.
std::optional<AccessibilityTree> readTree(const std::shared_ptr<DeviceEngine>& engine) {
    if (engine->kind() == EngineKind::simulator) {
        try {
            return engine->accessibilityTree(false);
        } catch (const CancellationError&) {
            // Must stand before the catch-all, or a cancelled call would count as a failed reading
            // and be tried again.
            throw;
        } catch (...) {
            return std::nullopt;
        }
    }
    auto read = TolvaneTools::awaitTreeRead(engine, watchTreeReadLimit);
    if (read.kind == TolvaneTools::TreeRead::Kind::tree) return std::move(read.reading);
    return std::nullopt;
}

// One call's way of tapping: points of the latest reading, sent as the
// engine's normalised points, each tap followed by a short pause.
struct Tapper {
    // A reference to the caller's pointer, so a Tapper must not outlive the call that made it.
    const std::shared_ptr<DeviceEngine>& engine;
    Size screen;

    void tap(Point point, const AccessibilityTree& tree) const {
        // The point must come from this same tree, which supplies the coordinates for the
        // conversion.
        auto at = tree.touchPoint(point, engine->orientationTurns(), screen).clamped();
        engine->tap(at);
        this_task::sleep(150ms);
    }
};

// The answer of a call whose keys took all the time one call may spend:
// what was typed and where the rest starts.
TolvaneError outOfTime(const std::string& name, const std::vector<std::string>& characters, std::size_t typed) {
    // With 40 characters and 25 typed, the rest shows characters 26 to 37 and an ellipsis, and the
    // message says to go on from character 26. Positions count user-perceived characters, not
    // bytes.
    constexpr std::size_t shown = 12;
    std::string rest;
    for (std::size_t i = typed; i < characters.size() && i < typed + shown; ++i) rest += characters[i];
    if (characters.size() > typed + shown) rest += "\u2026";
    return TolvaneError(fmt::format(
        "{} typed {} of the text's {} characters in {} s, as long as one call types so that it answers before the "
        "agent's request times out: a watch taps a key at a time. Type the rest, from character {} ({}), in "
        "another call.",
        name, typed, characters.size(), std::int64_t(typingBudgetSeconds), typed + 1, inQuotes(rest)));
}

}  // namespace

const std::array<std::vector<std::string>, 3>& WatchKeyboard::rows(Layer layer) {
    using Rows = std::array<std::vector<std::string>, 3>;
    static const std::array<Rows, 3> table = [] {
        auto make = [](std::string_view a, std::string_view b, std::string_view c) {
            return Rows{text::graphemes(a), text::graphemes(b), text::graphemes(c)};
        };
        // The order must follow the Layer enum, whose value is the index below. Row lengths matter
        // as well: point() spaces the keys by them.
        return std::array<Rows, 3>{
            make("qwertyuiop", "asdfghjkl", "zxcvbnm"),
            make("1234567890", "-/:;()$&@\"", sharedPunctuation),
            make("[]{}#%^*+=", "_\\|~<>\u20AC\u00A3\u00A5\u2022", sharedPunctuation),
        };
    }();
    return table[static_cast<std::size_t>(layer)];
}

std::optional<Node> WatchKeyboard::key(const std::vector<std::string>& names, const std::vector<Node>& keys) {
    auto carries = [&](const std::optional<std::string>& text) {
        return text && std::find(names.begin(), names.end(), text::lowercased(*text)) != names.end();
    };
    // Key order goes before the kind of match: an earlier key matched by its label wins over a
    // later one matched by its identifier.
    for (const auto& key : keys)
        if (carries(key.identifier) || carries(key.label)) return key;
    return std::nullopt;
}

std::optional<WatchKeyboard> WatchKeyboard::inTree(const AccessibilityTree& tree, Size screen) {
    std::vector<Node> keys;
    for (const auto& node : tree.nodes)
        if (isWatchKey(node) && node.isVisible(screen)) keys.push_back(node);
    auto shift = key({"shift"}, keys);
    auto more = key({"more"}, keys);
    auto space = key({"space"}, keys);
    // These three frames are what every character's place is worked out from, so a keyboard
    // lacking one is treated as not shown. A missing delete key is accepted, as only emptying the
    // field needs it.
    if (!shift || !more || !space || !shift->frame || !more->frame || !space->frame) return std::nullopt;
    // point() divides the gap between these two keys among the bottom row, so the gap must be
    // wider than zero.
    if (!(shift->frame->maxX() < more->frame->minX())) return std::nullopt;

    WatchKeyboard keyboard;
    std::tie(keyboard.layer, keyboard.shifted) = layerShown(keys, *shift);
    keyboard.shiftKey = *shift->frame;
    keyboard.layerKey = *more->frame;
    keyboard.space = *space->frame;
    keyboard.deletePoint = deletePointIn(tree, keys);
    return keyboard;
}

std::optional<Layer> WatchKeyboard::layerFor(std::string_view character) {
    // A letter is looked up in the letter rows alone: "Q" is found as "q", while "é" has no key
    // and gives none.
    if (isLetter(character)) {
        if (inRows(rows(Layer::letters), text::lowercased(character))) return Layer::letters;
        return std::nullopt;
    }
    // Numbers are tried first, so punctuation that both layers have, such as ".", resolves to the
    // number layer, even while the symbols show.
    if (inRows(rows(Layer::numbers), character)) return Layer::numbers;
    if (inRows(rows(Layer::symbols), character)) return Layer::symbols;
    return std::nullopt;
}

std::optional<Point> WatchKeyboard::point(std::string_view character) const {
    if (character == " ") return space.center();
    const auto lower = text::lowercased(character);
    const auto& layerRows = rows(layer);
    for (std::size_t r = 0; r < layerRows.size(); ++r) {
        const auto& row = layerRows[r];
        auto at = std::find(row.begin(), row.end(), lower);
        if (at == row.end()) continue;
        const auto c = static_cast<double>(at - row.begin());
        const double h = shiftKey.height();
        // The shift key stands in the bottom row, and the others lie one key height apart above
        // it. With its middle at 200 and a height of 30, the rows are at 140, 170 and 200.
        const double y = shiftKey.midY() - static_cast<double>(2 - r) * h;
        if (r < 2) {
            // The two upper rows span ten keys from the shift key's left
            // edge to the layer key's right; a shorter row sits half a key in.
            const double w = (layerKey.maxX() - shiftKey.minX()) / 10;
            // With edges at 0 and 200 a key is 20 wide: "q" is at 10, and "a", in a row of nine,
            // at 20.
            return Point{shiftKey.minX() + w * (c + (row.size() == 10 ? 0.5 : 1.0)), y};
        }
        // The bottom row fills the gap between the shift and layer keys.
        const double w = (layerKey.minX() - shiftKey.maxX()) / static_cast<double>(row.size());
        // With a gap from 30 to 170, seven letters are 20 wide and "z" is at 40; five punctuation
        // keys are 28 wide and "." is at 44.
        return Point{shiftKey.maxX() + w * (c + 0.5), y};
    }
    return std::nullopt;
}

std::optional<WatchKeyboard::DoneButton> WatchKeyboard::doneButton(const AccessibilityTree& tree,
                                                                   const WatchKeyboard& keyboard, Size screen) {
    // Two key heights above the shift key is the upper edge of the top row, so a button must end
    // at or above it to count as outside the keys.
    const double top =
        std::min(keyboard.space.minY(), keyboard.shiftKey.minY()) - 2 * keyboard.shiftKey.height();
    const bool sized = screen.width > 0 && screen.height > 0;
    // The button is told by its place, not its label: it lies in the right half, above the keys.
    // Going backwards makes the last match in the tree win.
    for (auto node = tree.nodes.rbegin(); node != tree.nodes.rend(); ++node) {
        if (node->isApplication() || isWatchKey(*node)) continue;
        if (node->type != "Button" && !node->hasTrait("Button")) continue;
        if (!node->frame || (sized && !node->isVisible(screen))) continue;
        if (!(node->frame->midX() > screen.width / 2 && node->frame->maxY() <= top)) continue;
        auto point = node->tapPoint();
        // A match that can't be tapped ends the search, so an earlier button isn't taken for Done.
        if (!point) return std::nullopt;
        return DoneButton{*point, node->isEnabled};
    }
    return std::nullopt;
}

WatchKeyboard::Reading WatchKeyboard::read(const std::shared_ptr<DeviceEngine>& engine, const DeviceRecord& device,
                                           Size screen, double& wait) {
    const auto clock = Clock::shared();
    const auto deadline = deadlineAfter(clock->monotonic(), std::chrono::duration<double>(wait));
    // Set before the loop, so the shorter wait holds for the next reading however this one ends.
    wait = 1;
    for (;;) {
        if (auto tree = readTree(engine)) {
            if (auto keyboard = inTree(*tree, readingSize(*tree, screen)))
                return Reading{std::move(*keyboard), std::move(*tree)};
        }
        this_task::sleep(200ms);
        // Time is checked only after a failed attempt, so at least one reading is made even when
        // it takes longer than the wait.
        if (clock->monotonic() < deadline) continue;
        throw TolvaneError(
            "No keyboard shows on " + device.name +
            ": tap the text field first, and pick the keyboard if it opened Scribble or dictation (Change input "
            "method). A watch types on its own keyboard: Series 7 and later, and Ultra, have one.");
    }
}

std::pair<std::string, std::optional<std::string>> WatchKeyboard::type(const std::string& text, bool clear,
                                                                       bool submit, const DeviceRecord& device,
                                                                       const std::shared_ptr<DeviceEngine>& engine) {
    const auto& name = device.name;
    const auto characters = text::graphemes(text);

    // Nothing reaches the watch when a character has no key.
    std::set<std::string> keyless;
    // The blank is let through by hand because layerFor gives none for it. The set names a
    // repeated character once.
    for (const auto& c : characters)
        if (c != " " && !layerFor(c)) keyless.insert(c);
    if (!keyless.empty()) {
        std::vector<std::string> named;
        for (const auto& c : keyless) {
            if (named.size() == 8) break;
            named.push_back(c == "\n" ? "a new line" : inQuotes(c));
        }
        throw TolvaneError(fmt::format(
            "{}'s keyboard has no key for {}. It types letters without accents, digits, spaces and the punctuation "
            "on its 123 and #+= keys. Nothing was typed.",
            name, fmt::join(named, ", ")));
    }

    const Size screen = engine->screenSize();
    // The first reading gets 2.5 seconds; read() then cuts this shared variable to 1 for the later
    // ones.
    double wait = 2.5;
    const Tapper tapper{engine, screen};
    auto readKeyboard = [&] { return read(engine, device, screen, wait); };
    auto doneIn = [&](const Reading& reading) {
        return doneButton(reading.tree, reading.keyboard, readingSize(reading.tree, screen));
    };

    if (clear) {
        for (int rounds = 0;; ++rounds) {
            this_task::checkCancellation();
            auto reading = readKeyboard();
            auto done = doneIn(reading);
            if (!done)
                throw TolvaneError("Couldn't tell whether " + name +
                                   "'s field is empty (no Done button above its keyboard).");
            if (!done->isEnabled) {
                this_task::sleep(250ms);
                break;
            }
            // Rounds 0 to 99 tap four times each, so up to 400 deletes go out before this gives
            // up.
            if (rounds >= 100 || !reading.keyboard.deletePoint)
                throw TolvaneError("Couldn't empty " + name + "'s field: its keyboard's delete key didn't empty it.");
            for (int i = 0; i < 4; ++i) tapper.tap(*reading.keyboard.deletePoint, reading.tree);
        }
    }

    // A watch reads its keyboard again for every key, so a long text could
    // run past the minute an agent waits: typing stops once the keys have
    // taken the time one call may spend, and the answer says where.
    const auto clock = Clock::shared();
    // Started after the emptying, so only the time spent on characters counts.
    const auto keysEnd = deadlineAfter(clock->monotonic(), std::chrono::duration<double>(typingBudgetSeconds));
    std::size_t typed = 0;
    for (const auto& c : characters) {
        this_task::checkCancellation();
        // Checked between characters, never in the middle of one, so the count in the error is
        // exactly the number of character keys tapped.
        if (clock->monotonic() >= keysEnd) throw outOfTime(name, characters, typed);
        auto reading = readKeyboard();
        std::optional<Layer> target;
        // A blank leaves the target empty: the space bar is used on whichever layer shows.
        if (c != " ") target = layerFor(c);
        if (target && reading.keyboard.layer != *target) {
            // The longest way, letters to symbols, takes two taps: the layer key to the numbers,
            // then the shift key. The limit of three leaves one for a tap that didn't take.
            for (int taps = 0; taps < 3 && reading.keyboard.layer != *target; ++taps) {
                // The layer key goes to and from the letters; between the
                // 123 and #+= layers the shift key switches.
                const bool viaLayerKey = *target == Layer::letters || reading.keyboard.layer == Layer::letters;
                // Refers into the current reading, so it must be used before the reading is
                // replaced below.
                const Rect& key = viaLayerKey ? reading.keyboard.layerKey : reading.keyboard.shiftKey;
                tapper.tap(key.center(), reading.tree);
                reading = readKeyboard();
            }
            if (reading.keyboard.layer != *target)
                throw TolvaneError("Couldn't show " + name + "'s " + std::string(rawValue(*target)) +
                                   " keys to type " + inQuotes(c) + ".");
        }
        // Comes after the layer switch, because on the other layers the same key changes layers
        // instead of case. Both directions are handled, since a keyboard can show capitals by
        // itself where a small letter is wanted.
        if (isLetter(c)) {
            const bool upper = isUppercase(c);
            for (int taps = 0; taps < 3 && reading.keyboard.shifted != upper; ++taps) {
                tapper.tap(reading.keyboard.shiftKey.center(), reading.tree);
                reading = readKeyboard();
            }
            if (reading.keyboard.shifted != upper)
                throw TolvaneError("Couldn't turn " + name + "'s shift key " + (upper ? "on" : "off") + " to type " +
                                   inQuotes(c) + ".");
        }
        auto at = reading.keyboard.point(c);
        if (!at) throw TolvaneError("Couldn't find the key for " + inQuotes(c) + " on " + name + "'s keyboard.");
        tapper.tap(*at, reading.tree);
        ++typed;
    }

    // Nothing is left to check or tap, so no keyboard needs to be showing for this.
    if (text.empty() && !submit) return {"", std::nullopt};
    auto reading = readKeyboard();
    auto done = doneIn(reading);
    // A disabled Done button means an empty field, so the taps went elsewhere. When no button is
    // found, this check is passed over.
    if (!text.empty() && done && !done->isEnabled)
        throw TolvaneError(name + "'s field is still empty after typing: take a screenshot to see what took the taps.");
    if (!submit) return {text, std::nullopt};
    if (done && done->isEnabled) {
        tapper.tap(done->point, reading.tree);
        return {text + "\n", std::nullopt};
    }
    throw TolvaneError("Typed, but found no Done button to tap on " + name + ".");
}

}  // namespace tolvane
