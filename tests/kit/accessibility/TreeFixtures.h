#pragma once
// Small trees for tests, written in the bridge's JSON form: one object per
// element with the short keys ("y" type, "l" label, "f" frame, "p" parent …).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accessibility/AccessibilityTree.h"

namespace tolvane::testing {

inline AccessibilityTree treeFromJSON(std::string_view nodes) {
    return AccessibilityTree::fromJSON("{\"nodes\":" + std::string(nodes) + "}", 1, true, 0);
}

// Keys labelled with these characters, 10 points wide, in a row at y 500.
inline std::string keyElements(const std::vector<std::string>& labels, int parent = -1, int depth = 0) {
    std::string elements;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!elements.empty()) elements += ",";
        elements += R"({"y":"Key","p":)" + std::to_string(parent) + R"(,"d":)" + std::to_string(depth) + R"(,"l":")" + labels[i] + R"(","f":[)" +
                    std::to_string(10 * i) + ",500,10,40]}";
    }
    return elements;
}

// An enabled element at depth 1.
inline AccessibilityTree::Node elementNode(std::string objectID, std::string type, std::optional<std::string> label,
                                           std::optional<Rect> frame) {
    AccessibilityTree::Node node;
    node.objectID = std::move(objectID);
    node.type = std::move(type);
    node.label = std::move(label);
    node.frame = frame;
    node.isEnabled = true;
    node.depth = 1;
    return node;
}

// A full reading of an app on a screen of `size`: its application node
// (with the process id and name), then the nodes, indexes filled in.
inline AccessibilityTree appTree(std::vector<AccessibilityTree::Node> nodes, std::int64_t pid, std::string app,
                                 Size size = {390, 844}) {
    AccessibilityTree tree;
    auto application = elementNode("app", "Application", std::move(app), Rect(0, 0, size.width, size.height));
    application.pid = pid;
    application.depth = 0;
    tree.nodes.push_back(std::move(application));
    for (auto& node : nodes) tree.nodes.push_back(std::move(node));
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.nodes[i].index = static_cast<std::int64_t>(i);
    tree.isFull = true;
    return tree;
}

// An upright reading of the app `app` (process 7) on a 390×844 screen,
// with the given generation: every node a child of the application.
inline AccessibilityTree appReading(std::vector<AccessibilityTree::Node> nodes, std::uint64_t generation,
                                    std::string app) {
    for (auto& node : nodes) node.parent = 0;
    auto tree = appTree(std::move(nodes), 7, std::move(app));
    tree.generation = generation;
    tree.displayTurns = 0;
    return tree;
}

}  // namespace tolvane::testing
