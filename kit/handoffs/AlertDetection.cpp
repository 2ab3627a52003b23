#include "handoffs/AlertDetection.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "accessibility/AccessibilityTree.h"

namespace tolvane::TolvaneTools {

namespace {

using Node = AccessibilityTree::Node;

bool isButton(const Node& node) {
    return node.type == "Button" ||
           std::find(node.traits.begin(), node.traits.end(), "Button") != node.traits.end();
}

// Whether `ancestor` is found by following parent links up from `node`
// through the whole tree. A link outside the tree ends the walk, and so does
// a walk longer than the tree, which only a loop in the links can make.
bool liesInside(const Node& node, std::int64_t ancestor, const std::vector<Node>& nodes) {
    auto at = node.parent;
    for (std::size_t steps = 0; at && steps <= nodes.size(); ++steps) {
        if (*at == ancestor) return true;
        if (*at < 0 || static_cast<std::size_t>(*at) >= nodes.size()) return false;
        at = nodes[static_cast<std::size_t>(*at)].parent;
    }
    return false;
}

}  // namespace

AlertOnScreen alertOnScreen(const AccessibilityTree& tree, double width, double height) {
    const Size screen{width, height};
    std::vector<const Node*> visible;
    for (const auto& node : tree.nodes)
        if (node.isVisible(screen)) visible.push_back(&node);

    const Node* alert = nullptr;
    std::size_t systemNodes = 0;
    const Node* firstText = nullptr;
    for (const Node* node : visible) {
        if (node->type == "Alert") alert = node;
        if (node->isApplication()) continue;
        ++systemNodes;
        if (node->type == "StaticText" && !firstText) firstText = node;
    }

    AlertOnScreen result;
    for (const Node* node : visible) {
        if (!node->isEnabled || !isButton(*node) || !node->label || node->label->empty()) continue;
        const auto point = node->tapPoint();
        if (!point) continue;
        if (alert && !liesInside(*node, alert->index, tree.nodes)) continue;
        result.buttons.push_back({*node->label, *point});
    }

    if (alert) {
        result.isAlert = true;
        result.title = alert->label;
    } else {
        result.isAlert =
            systemNodes <= 10 && firstText && !result.buttons.empty() && result.buttons.size() <= 4;
        if (result.isAlert) result.title = firstText->label;
    }
    return result;
}

}  // namespace tolvane::TolvaneTools
