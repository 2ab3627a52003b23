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

bool sameFrame(const std::optional<Rect>& a, const std::optional<Rect>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->standardized() == b->standardized();
}

// Adding 0 makes -0 into 0, so both hash alike as they compare alike.
std::size_t coordinateHash(double value) { return std::hash<double>{}(value + 0.0); }

std::size_t frameHash(const std::optional<Rect>& frame) {
    if (!frame) return 0;
    const Rect r = frame->standardized();
    return hashFields(coordinateHash(r.origin.x), coordinateHash(r.origin.y), coordinateHash(r.size.width),
                      coordinateHash(r.size.height));
}

std::size_t pointHash(const std::optional<Point>& point) {
    if (!point) return 0;
    return hashFields(coordinateHash(point->x), coordinateHash(point->y));
}

}  // namespace

bool AccessibilityTree::Node::operator==(const Node& other) const {
    return index == other.index && parent == other.parent && depth == other.depth && objectID == other.objectID &&
           type == other.type && label == other.label && value == other.value && identifier == other.identifier &&
           hint == other.hint && placeholder == other.placeholder && url == other.url && traits == other.traits &&
           sameFrame(frame, other.frame) && activationPoint == other.activationPoint &&
           isEnabled == other.isEnabled && isSelected == other.isSelected && isFocused == other.isFocused &&
           headingLevel == other.headingLevel && pid == other.pid;
}

std::size_t AccessibilityTree::Node::hashValue() const {
    return hashFields(index, parent, depth, objectID, type, label, value, identifier, hint, placeholder, url, traits,
                      frame.has_value(), frameHash(frame), activationPoint.has_value(), pointHash(activationPoint),
                      isEnabled, isSelected, isFocused, headingLevel, pid);
}

std::string AccessibilityTree::Node::ref() const { return "e" + std::to_string(index + 1); }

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

std::optional<bool> AccessibilityTree::Node::isOn() const {
    if (type != "Switch" && type != "Toggle" && type != "CheckBox") return std::nullopt;
    if (value == "1") return true;
    if (value == "0") return false;
    return std::nullopt;
}

bool AccessibilityTree::Node::isControl() const {
    if (isApplication()) return false;
    if (containerTypes().count(type)) return true;
    if (type == "Image" || type == "Icon") return hasTrait(*this, "Button") || hasTrait(*this, "Link");
    return controlTypes().count(type) || hasTrait(*this, "Button") || hasTrait(*this, "Link") ||
           hasTrait(*this, "Adjustable");
}

const std::set<std::string, std::less<>>& AccessibilityTree::containerTypes() {
    static const std::set<std::string, std::less<>> types{"ScrollView", "Table",   "CollectionView",
                                                          "WebView",    "Outline", "Browser"};
    return types;
}

const std::set<std::string, std::less<>>& AccessibilityTree::controlTypes() {
    static const std::set<std::string, std::less<>> types{
        "Button",      "Cell",      "Link",        "Switch",          "Toggle",      "CheckBox",
        "RadioButton", "TextField", "SecureTextField", "SearchField", "TextView",    "Key",
        "Tab",         "MenuItem",  "MenuButton",  "PopUpButton",     "SegmentedControl", "Slider",
        "Stepper",     "Adjustable", "Icon",       "Image",           "Picker",      "PickerWheel"};
    return types;
}

AccessibilityTree::AccessibilityTree(std::vector<Node> nodes, std::uint64_t generation, bool isFull,
                                     double receivedAt, std::optional<double> asOf, std::int64_t truncated,
                                     std::optional<std::int64_t> interfaceOrientation)
    : nodes(std::move(nodes)),
      generation(generation),
      isFull(isFull),
      receivedAt(receivedAt),
      asOf(asOf.value_or(receivedAt)),
      truncated(truncated),
      interfaceOrientation(interfaceOrientation) {}

std::optional<AccessibilityTree::Node> AccessibilityTree::node(std::string_view ref) const {
    const auto text = text::lowercased(text::trimmedSpacesAndTabs(ref));
    if (text.size() < 2 || text.front() != 'e') return std::nullopt;
    std::size_t number = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Past the node count the number names nothing, however long it goes on.
        if (number <= nodes.size()) number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    if (number < 1 || number > nodes.size()) return std::nullopt;
    return nodes[number - 1];
}

std::optional<AccessibilityTree::Node> AccessibilityTree::counterpart(const Node& of, bool inPlace) const {
    return counterpart(of, nodes, inPlace);
}

std::optional<AccessibilityTree::Node> AccessibilityTree::counterpart(const Node& of, std::span<const Node> among,
                                                                      bool inPlace) const {
    if (!idsArePlaces) {
        for (const auto& candidate : among)
            if (candidate.objectID == of.objectID) return candidate;
        if (inPlace)
            for (const auto& candidate : among)
                if (candidate.type == of.type && sameFrame(candidate.frame, of.frame)) return candidate;
        return std::nullopt;
    }
    std::vector<const Node*> kept;
    for (const auto& candidate : among)
        if (candidate.type == of.type && candidate.label == of.label) kept.push_back(&candidate);
    const bool labelled = of.label && !of.label->empty();
    for (const auto* candidate : kept) {
        if (candidate->objectID != of.objectID) continue;
        if (labelled || sameFrame(candidate->frame, of.frame)) return *candidate;
        break;
    }
    const Node* inFrame = nullptr;
    std::size_t framed = 0;
    for (const auto* candidate : kept)
        if (sameFrame(candidate->frame, of.frame) && framed++ == 0) inFrame = candidate;
    if (framed == 1) return *inFrame;
    if (labelled && kept.size() == 1) return *kept.front();
    return std::nullopt;
}

std::optional<std::string> AccessibilityTree::appName() const {
    for (const auto& node : nodes)
        if (node.isApplication()) return node.label;
    return std::nullopt;
}

bool AccessibilityTree::isCoveredGiven(const std::vector<bool>& drawn) {
    if (drawn.size() < 2) return false;
    const auto inked = static_cast<std::size_t>(std::count(drawn.begin(), drawn.end(), true));
    return inked * 4 <= drawn.size();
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
