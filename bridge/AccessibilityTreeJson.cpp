#include "AccessibilityTreeJson.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "AccessibilityDump.h"
#include "foundation/AccessibilityVocabulary.h"

namespace tolvane::bridge::ax {

namespace {

// The names `has` answers for; their bits are the shared table's.
constexpr std::array<std::string_view, 13> testedTraits{
    "Button",       "Link",         "Image",      "Selected", "Plays Sound", "Keyboard Key", "Static Text",
    "Not Enabled", "Search Field", "Adjustable", "Tab Bar",  "Header",      "Toggle",
};

bool bitSet(std::uint64_t traits, int bit) { return (traits >> bit) & 1u; }

const char* controlKindRole(std::int64_t kind) {
    switch (kind) {
        case 2: return "Button";
        case 3: return "Switch";
        case 6: return "StaticText";
        case 8: return "Link";
        case 13: return "Adjustable";
        case 14: return "StaticText";
        case 15: return "TextField";
        default: return nullptr;
    }
}

std::string role(const Node& node) {
    if (node.pid) return "Application";
    if (node.elementType && *node.elementType >= 0 && *node.elementType < static_cast<std::int64_t>(accessibility::elementTypeNames.size())) {
        std::string_view name = accessibility::elementTypeNames[static_cast<std::size_t>(*node.elementType)];
        if (name != "Any" && name != "Other") return std::string(name);
    }
    const std::uint64_t traits = node.traits.value_or(0);
    if (bitSet(traits, 5)) return "Key";
    if (bitSet(traits, 10)) return "SearchField";
    if (bitSet(traits, 18)) return "TextField";
    if (bitSet(traits, 53)) return "Switch";
    if (bitSet(traits, 12)) return "Adjustable";
    if (bitSet(traits, 1)) return "Link";
    if (bitSet(traits, 0)) return "Button";
    if (node.controlKind)
        if (const char* kindRole = controlKindRole(*node.controlKind)) return kindRole;
    if (bitSet(traits, 15)) return "TabBar";
    if (bitSet(traits, 2)) return "Image";
    if (has(traits, "Static Text") || has(traits, "Header")) return "StaticText";
    return "Other";
}

// One decimal: whole results as integers, others as the shortest float.
nlohmann::json coordinate(double v) {
    if (!std::isfinite(v)) return nullptr;
    const double r = std::round(v * 10) / 10;
    if (!std::isfinite(r)) return nullptr;
    if (r == std::trunc(r) && std::fabs(r) < 1e15) return static_cast<std::int64_t>(r);
    return r;
}

nlohmann::json nodeJson(const Node& node) {
    nlohmann::json out = nlohmann::json::object();
    const std::uint64_t traits = node.traits.value_or(0);
    if (node.attribute6Text) out["b"] = *node.attribute6Text;
    if (node.activationPoint)
        out["c"] = nlohmann::json::array({coordinate((*node.activationPoint)[0]), coordinate((*node.activationPoint)[1])});
    out["d"] = node.depth;
    if (node.enabled == false || bitSet(traits, 8)) out["e"] = 0;
    if (node.attribute26Flag == true) out["el"] = 1;
    if (node.frame) {
        auto frame = nlohmann::json::array();
        for (double v : *node.frame) frame.push_back(coordinate(v));
        out["f"] = std::move(frame);
    }
    if (node.focused == true) out["fo"] = 1;
    if (node.hint) out["h"] = *node.hint;
    if (node.headingLevel) out["hl"] = *node.headingLevel;
    if (node.identifier) out["id"] = *node.identifier;
    if (node.label) out["l"] = *node.label;
    out["o"] = std::to_string(node.objectId);
    out["p"] = node.parent;
    if (node.placeholder) out["ph"] = *node.placeholder;
    if (node.pid) out["pid"] = *node.pid;
    if (node.selected == true || bitSet(traits, 3)) out["s"] = 1;
    if (!node.traitNames.empty()) {
        out["t"] = node.traitNames;
    } else if (node.traits) {
        auto names = nlohmann::json::array();
        for (const auto& [bit, name] : accessibility::traitNames)
            if (bitSet(traits, bit)) names.push_back(name);
        if (!names.empty()) out["t"] = std::move(names);
    }
    if (node.url) out["u"] = *node.url;
    if (node.value) out["v"] = *node.value;
    if (node.attribute119Flag) out["x"] = *node.attribute119Flag ? 1 : 0;
    out["y"] = role(node);
    return out;
}

}  // namespace

bool has(std::uint64_t traits, std::string_view name) {
    if (std::find(testedTraits.begin(), testedTraits.end(), name) == testedTraits.end()) return false;
    for (const auto& [bit, traitName] : accessibility::traitNames)
        if (traitName == name) return bitSet(traits, bit);
    return false;
}

std::string treeJson(const Tree& tree) {
    try {
        nlohmann::json nodes = nlohmann::json::array();
        for (const auto& node : tree.nodes) nodes.push_back(nodeJson(node));
        nlohmann::json out = nlohmann::json::object();
        out["full"] = tree.full;
        out["nodes"] = std::move(nodes);
        if (tree.orientation) out["orientation"] = *tree.orientation;
        if (tree.truncated > 0) out["truncated"] = tree.truncated;
        // Text from the device may hold bytes that aren't UTF-8: replaced,
        // never a failed document.
        return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return {};
    }
}

}  // namespace tolvane::bridge::ax
