// The software keyboard of one reading: found from its key elements and the
// element that switches layouts, with what it hides. Nothing is remembered
// between readings.
#include "accessibility/AccessibilityTree.h"

#include <algorithm>

#include "accessibility/ElementText.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

using Node = AccessibilityTree::Node;

bool isKey(const Node& node) { return node.type == "Key" || node.hasTrait("Keyboard Key"); }

bool isButton(const Node& node) { return node.type == "Button" || node.hasTrait("Button"); }

// Keys, keyboards themselves and the next-keyboard element are the keyboard,
// never something it covers.
bool isKeyboardPart(const Node& node, const AccessibilityTree::Keyboard& keyboard) {
    return node.type == "Key" || node.type == "Keyboard" || node.hasTrait("Keyboard Key") ||
           (keyboard.nextKeyboard && keyboard.nextKeyboard->index == node.index);
}

// Folded once, on first use, by the same function that folds the text looked up. A name added
// unfolded might never be found.
const std::set<std::string>& nextKeyboardNames() {
    static const std::set<std::string> names = [] {
        std::set<std::string> folded;
        for (const char* name :
             {"Next keyboard", "Siguiente teclado", "Teclado siguiente", "Clavier suivant", "Nächste Tastatur",
              "Tastiera successiva", "Próximo teclado", "Следующая клавиатура", "Bàn phím tiếp theo",
              "次のキーボード", "下一个键盘", "下一個鍵盤", "다음 키보드", "Volgend toetsenbord", "Sonraki klavye",
              "Następna klawiatura"})
            folded.insert(AccessibilityTree::foldedForMatching(name));
        return folded;
    }();
    return names;
}

// Identifiers only a keyboard's own keys carry.
bool isMarkerKeyIdentifier(const std::string& identifier) {
    // Stored in lower case because the identifier is lowered before the lookup; "Shift" and
    // "shift" both count.
    static const std::set<std::string> markers{"shift", "delete", "more", "emoji", "dictation"};
    return markers.count(text::lowercased(identifier)) > 0;
}

bool namesNextKeyboard(const std::optional<std::string>& text) {
    return text && nextKeyboardNames().count(AccessibilityTree::foldedForMatching(*text)) > 0;
}

// The nodes reached by following parents from every key, the keys' own
// containers up to the root.
std::set<std::int64_t> keyAncestors(const AccessibilityTree& tree, const AccessibilityTree::Keyboard& keyboard) {
    std::set<std::int64_t> ancestors;
    const auto count = static_cast<std::int64_t>(tree.nodes.size());
    for (const auto& key : keyboard.keys) {
        auto parent = key.parent;
        // The walk stops at a parent already in the set, since an earlier key has followed the
        // path from there. This also ends a loop among parents.
        while (parent && *parent >= 0 && *parent < count && ancestors.insert(*parent).second)
            parent = tree.nodes[static_cast<std::size_t>(*parent)].parent;
    }
    return ancestors;
}

}  // namespace

// An element without a frame, the application, and any element while the screen size is unknown
// count as visible: nothing shows that they are off screen.
bool AccessibilityTree::Node::isVisible(Size screen) const {
    if (isApplication() || !frame || screen.width <= 0 || screen.height <= 0) return true;
    const Rect f = frame->standardized();
    // With the screen known, a frame without area counts as not visible, wherever it lies.
    if (f.size.width <= 0 || f.size.height <= 0) return false;
    const Rect on = f.intersection(Rect(0, 0, screen.width, screen.height));
    if (on.isNull()) return false;
    auto enough = [](double shown, double whole) { return whole < 1 ? shown >= whole - 0.01 : shown >= 0.99; };
    return enough(on.size.width, f.size.width) && enough(on.size.height, f.size.height);
}

// Queries, element texts and keyboard names all go through this one function. Both sides of a
// comparison must, or equal texts would differ. A text of spaces alone becomes empty.
std::string AccessibilityTree::foldedForMatching(std::string_view value) {
    return text::trimmed(text::folded(value, {true, true, false}));
}

// Collects the visible keys, looks for the next-keyboard element, then decides whether this is
// enough to be a keyboard. The counts below rest on visible keys only, so one that has slid off
// screen is not found.
std::optional<AccessibilityTree::Keyboard> AccessibilityTree::keyboard(Size screen) const {
    Keyboard board;
    for (const auto& node : nodes)
        if (isKey(node) && node.isVisible(screen)) board.keys.push_back(node);
    std::size_t digits = 0;
    for (const auto& key : board.keys) {
        // A character key has a label of one grapheme, like "q" or "7"; "space" and "return" stay
        // in keys alone.
        if (!key.label || text::graphemeCount(*key.label) != 1) continue;
        board.characterKeys.push_back(key);
        const auto first = text::firstScalar(*key.label);
        if (first && text::isAlphabetic(*first)) board.letters.push_back(*key.label);
        if (first && text::isNumeric(*first)) ++digits;
    }
    // Buttons are searched as well as keys, because the element that switches layouts need not be
    // a key. The first in tree order is taken.
    for (const auto& node : nodes) {
        if (node.isApplication() || !(isKey(node) || isButton(node)) || !node.isVisible(screen)) continue;
        if (namesNextKeyboard(node.label) || namesNextKeyboard(node.identifier)) {
            board.nextKeyboard = node;
            break;
        }
    }
    const bool marked = std::any_of(board.keys.begin(), board.keys.end(), [](const Node& key) {
        return key.identifier && isMarkerKeyIdentifier(*key.identifier);
    });
    if (!board.nextKeyboard && !marked) return std::nullopt;
    // A marker key alone is not enough: there must also be more than 14 keys, more than 7 letters
    // or more than 9 digits. A number pad with ten digits and a "delete" key has 11 keys and
    // passes by its digits.
    if (!board.nextKeyboard && board.keys.size() <= 14 && board.letters.size() <= 7 && digits <= 9) return std::nullopt;
    // The frame spans the next-keyboard element and the keys, so an element that stands in a gap
    // between keys lies within it too.
    if (board.nextKeyboard && board.nextKeyboard->frame) board.frame = board.frame.unionWith(*board.nextKeyboard->frame);
    for (const auto& key : board.keys)
        if (key.frame) board.frame = board.frame.unionWith(*key.frame);
    return board;
}

// Only elements whose whole frame lies under the keyboard are covered. The keys' own ancestors are
// passed over, since a container that closely fits the keys would otherwise count as hidden by
// them.
std::set<std::int64_t> AccessibilityTree::covered(const Keyboard& keyboard, Size screen) const {
    std::set<std::int64_t> result;
    if (keyboard.frame.isNull()) return result;
    const auto ancestors = keyAncestors(*this, keyboard);
    // Grown by half a point on each side, so that rounding of frames along the edge does not
    // matter.
    const Rect area = keyboard.frame.insetBy(-0.5, -0.5);
    for (const auto& node : nodes) {
        if (node.isApplication() || isKeyboardPart(node, keyboard) || ancestors.count(node.index)) continue;
        if (node.frame && node.isVisible(screen) && area.contains(*node.frame)) result.insert(node.index);
    }
    return result;
}

std::set<std::int64_t> AccessibilityTree::coveredByKeyboard(Size screen) const {
    if (auto board = keyboard(screen)) return covered(*board, screen);
    return {};
}

// Asks about one point, where covered asks about the whole frame: a tall cell that reaches under
// the keyboard is free at its top and covered at its bottom. The keyboard is looked up anew on
// each call.
bool AccessibilityTree::keyboardCovers(const Node& node, Point at, Size screen) const {
    const auto board = keyboard(screen);
    if (!board || isKeyboardPart(node, *board) || keyAncestors(*this, *board).count(node.index)) return false;
    return board->frame.insetBy(-0.5, -0.5).contains(at);
}

std::optional<bool> AccessibilityTree::Keyboard::typesLatin() const {
    if (letters.empty()) return std::nullopt;
    const auto latin = std::count_if(letters.begin(), letters.end(),
                                     [](const std::string& letter) { return isLatinLetter(letter) == true; });
    // More than half must be Latin: 6 of 10 gives true, 5 of 10 false. Doubling the count avoids a
    // division that would round.
    return static_cast<std::size_t>(latin) * 2 > letters.size();
}

// Letters q, w, e and a next key labelled "Next keyboard" give "qwe→Next keyboard". Without
// letters, the labels of the first twenty keys are joined instead, as in "1|2→". The arrow is
// written even when nothing follows it.
std::string AccessibilityTree::Keyboard::keyText() const {
    std::string text;
    if (!letters.empty()) {
        for (const auto& letter : letters) text += letter;
    } else {
        const std::size_t first = std::min<std::size_t>(keys.size(), 20);
        bool separate = false;
        for (std::size_t i = 0; i < first; ++i) {
            if (!keys[i].label) continue;
            if (separate) text += "|";
            text += *keys[i].label;
            separate = true;
        }
    }
    text += "→";
    if (nextKeyboard && nextKeyboard->label) text += *nextKeyboard->label;
    return text;
}

}  // namespace tolvane
