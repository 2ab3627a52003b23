// Whole hierarchy answers of the view debugger, with or without a
// screenshot: a snapshot whose nodes are numbered in pre-order with
// consistent parents and children, or one of the parser's failures.
#include <algorithm>

#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"
#include "viewhierarchy/ViewHierarchyParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        (void)ViewHierarchyParser::appState(bytes);
    } catch (const TolvaneError&) {
    }
    // A small screenshot, so that GPU-drawn views are cut out of it.
    static const auto screen = std::make_shared<const RGBAImage>(
        RGBAImage{24, 48, std::vector<std::uint8_t>(24 * 48 * 4, 0x80)});
    ViewHierarchySnapshot snapshot;
    try {
        snapshot = ViewHierarchyParser::parse(bytes, {std::vector<std::uint8_t>(data, data + size)},
                                              size % 2 ? screen : nullptr, {"0x10"},
                                              {"Fuzz Phone", "Fuzz", std::nullopt, std::nullopt});
    } catch (const TolvaneError&) {
        return 0;
    }
    fuzz::check(!snapshot.nodes.empty(), "a snapshot has its windows");
    for (std::size_t i = 0; i < snapshot.nodes.size(); ++i) {
        const auto& node = snapshot.nodes[i];
        fuzz::check(node.id == static_cast<std::int64_t>(i), "a node's id is its position");
        if (node.parent) {
            fuzz::check(*node.parent >= 0 && *node.parent < node.id, "parents come first");
            const auto& siblings = snapshot.nodes[static_cast<std::size_t>(*node.parent)].children;
            fuzz::check(std::find(siblings.begin(), siblings.end(), node.id) != siblings.end(),
                        "a node is among its parent's children");
        }
        for (auto child : node.children)
            fuzz::check(child > node.id && static_cast<std::size_t>(child) < snapshot.nodes.size(), "children follow");
        (void)snapshot.constraintsAffecting(node.id);
        (void)node.displayName();
    }
    for (const auto& [id, constraint] : snapshot.constraints)
        (void)constraint.formula([&](const LayoutConstraint::Item& item) { return snapshot.name(item, 0); });
    return 0;
}
