#include "accessibility/AccessibilityTree.h"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "foundation/Text.h"

namespace tolvane {

namespace {

bool hasTrait(const AccessibilityTree::Node& node, std::string_view trait) {
    return std::find(node.traits.begin(), node.traits.end(), trait) != node.traits.end();
}

bool isKey(const AccessibilityTree::Node& node) { return node.type == "Key" || hasTrait(node, "Keyboard Key"); }

bool isButton(const AccessibilityTree::Node& node) { return node.type == "Button" || hasTrait(node, "Button"); }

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

bool isMarkerKeyIdentifier(const std::string& identifier) {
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
        while (parent && *parent >= 0 && *parent < count && ancestors.insert(*parent).second)
            parent = tree.nodes[static_cast<std::size_t>(*parent)].parent;
    }
    return ancestors;
}

bool containsWhole(const Rect& area, const Rect& frame) {
    const Rect f = frame.standardized();
    return f.minX() >= area.minX() && f.maxX() <= area.maxX() && f.minY() >= area.minY() && f.maxY() <= area.maxY();
}

}  // namespace

bool AccessibilityTree::Node::isApplication() const { return pid.has_value() || type == "Application"; }

std::optional<Point> AccessibilityTree::Node::usableActivationPoint() const {
    if (!activationPoint || !std::isfinite(activationPoint->x) || !std::isfinite(activationPoint->y))
        return std::nullopt;
    if (!frame || frame->size.width == 0 || frame->size.height == 0) return activationPoint;
    const auto& p = *activationPoint;
    if (p.x >= frame->minX() - 1 && p.x < frame->maxX() + 1 && p.y >= frame->minY() - 1 && p.y < frame->maxY() + 1)
        return activationPoint;
    return std::nullopt;
}

std::optional<Point> AccessibilityTree::Node::tapPoint() const {
    if (auto point = usableActivationPoint()) return point;
    if (frame) return frame->center();
    return std::nullopt;
}

bool AccessibilityTree::Node::isVisible(Size screen) const {
    if (isApplication() || !frame || screen.width <= 0 || screen.height <= 0) return true;
    const Rect f = frame->standardized();
    if (f.size.width <= 0 || f.size.height <= 0) return false;
    const Rect on = f.intersection(Rect(0, 0, screen.width, screen.height));
    if (on.isNull()) return false;
    auto enough = [](double shown, double whole) { return whole < 1 ? shown >= whole - 0.01 : shown >= 0.99; };
    return enough(on.size.width, f.size.width) && enough(on.size.height, f.size.height);
}

std::string AccessibilityTree::foldedForMatching(std::string_view value) {
    return text::trimmed(text::folded(value, {true, true, false}));
}

std::optional<AccessibilityTree::Keyboard> AccessibilityTree::keyboard(Size screen) const {
    Keyboard board;
    for (const auto& node : nodes)
        if (isKey(node) && node.isVisible(screen)) board.keys.push_back(node);
    std::size_t digits = 0;
    for (const auto& key : board.keys) {
        if (!key.label || text::graphemeCount(*key.label) != 1) continue;
        board.characterKeys.push_back(key);
        const auto scalars = text::toUTF32(*key.label);
        if (scalars.empty()) continue;
        const auto first = static_cast<UChar32>(scalars.front());
        if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC)) board.letters.push_back(*key.label);
        if (u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE) ++digits;
    }
    for (const auto& node : nodes) {
        if (node.isApplication() || !(isKey(node) || isButton(node)) || !node.isVisible(screen)) continue;
        if (namesNextKeyboard(node.label) || namesNextKeyboard(node.identifier)) {
            board.nextKeyboard = node;
            break;
        }
    }
    const bool marked = std::any_of(board.keys.begin(), board.keys.end(),
                                    [](const Node& key) { return key.identifier && isMarkerKeyIdentifier(*key.identifier); });
    if (!board.nextKeyboard && !marked) return std::nullopt;
    if (!board.nextKeyboard && board.keys.size() <= 14 && board.letters.size() <= 7 && digits <= 9) return std::nullopt;
    if (board.nextKeyboard && board.nextKeyboard->frame) board.frame = board.frame.unionWith(*board.nextKeyboard->frame);
    for (const auto& key : board.keys)
        if (key.frame) board.frame = board.frame.unionWith(*key.frame);
    return board;
}

std::set<std::int64_t> AccessibilityTree::covered(const Keyboard& keyboard, Size screen) const {
    std::set<std::int64_t> result;
    if (keyboard.frame.isNull()) return result;
    const auto ancestors = keyAncestors(*this, keyboard);
    const Rect area = keyboard.frame.insetBy(-0.5, -0.5);
    for (const auto& node : nodes) {
        if (node.isApplication() || node.type == "Key" || node.type == "Keyboard" || hasTrait(node, "Keyboard Key"))
            continue;
        if (keyboard.nextKeyboard && keyboard.nextKeyboard->index == node.index) continue;
        if (ancestors.count(node.index) || !node.frame || !node.isVisible(screen)) continue;
        if (containsWhole(area, *node.frame)) result.insert(node.index);
    }
    return result;
}

std::set<std::int64_t> AccessibilityTree::coveredByKeyboard(Size screen) const {
    if (auto board = keyboard(screen)) return covered(*board, screen);
    return {};
}

}  // namespace tolvane
