// One short hash of what a screen shows, so that a fresh reading of an
// unchanged screen can be told from a changed one. Refs, nesting, hints,
// traits, identities and process ids stay out of it.
#include "accessibility/AccessibilityTree.h"

#include <cstdint>

#include <fmt/format.h>

#include "accessibility/ElementText.h"

namespace tolvane {

namespace {

// A frame in whole points, halves away from zero; nothing when a side is
// not a 64-bit integer once rounded.
std::string wholePointFrame(const Rect& frame) {
    const Rect f = frame.standardized();
    std::string text;
    for (const double value : {f.origin.x, f.origin.y, f.size.width, f.size.height}) {
        const auto rounded = roundedCoordinate(value);
        if (!rounded) return {};
        if (!text.empty()) text += ',';
        text += std::to_string(*rounded);
    }
    return text;
}

// 64-bit FNV-1a.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::string AccessibilityTree::screenHash(Size screen) const {
    constexpr char unit = '\x1f', record = '\x1e';
    std::string text;
    for (const auto& node : nodes) {
        if (!node.isVisible(screen)) continue;
        text += node.type;
        for (const auto* part : {&node.label, &node.value, &node.identifier, &node.placeholder}) {
            text += unit;
            if (*part) text += **part;
        }
        text += unit;
        if (node.frame) text += wholePointFrame(*node.frame);
        text += unit;
        if (node.isSelected) text += 's';
        text += unit;
        if (!node.isEnabled) text += 'd';
        text += unit;
        if (node.isFocused) text += 'f';
        text += record;
    }
    const std::uint64_t hash = fnv1a(text);
    return fmt::format("{:08x}", static_cast<std::uint32_t>(hash ^ (hash >> 32)));
}

}  // namespace tolvane
