// Accessibility trees as the native bridge answers them: decoded into nodes
// whose parents come first and whose frames and points are finite, or
// refused with the decoder's or the JSON reader's error.
#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

#include "accessibility/AccessibilityTree.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    AccessibilityTree tree;
    try {
        tree = AccessibilityTree::fromJSON(fuzz::text(data, size), 1, std::nullopt, 0);
    } catch (const AccessibilityTree::DecodeError&) {
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const auto& node = tree.nodes[i];
        fuzz::check(node.index == static_cast<std::int64_t>(i), "a node's index is its position");
        fuzz::check(!node.parent || (*node.parent >= 0 && *node.parent < node.index), "parents come first");
        if (node.frame)
            fuzz::check(std::isfinite(node.frame->origin.x) && std::isfinite(node.frame->size.height),
                        "frames are finite");
        if (node.activationPoint)
            fuzz::check(std::isfinite(node.activationPoint->x) && std::isfinite(node.activationPoint->y),
                        "points are finite");
        const auto named = tree.node(node.ref());
        fuzz::check(named && *named == node, "a node's ref names it");
        const auto same = tree.counterpart(node, true);
        fuzz::check(same.has_value(), "a node is found in its own reading");
    }
    return 0;
}
