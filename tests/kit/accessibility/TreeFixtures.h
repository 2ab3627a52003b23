#pragma once
// Small trees for tests, written in the bridge's JSON form: one object per
// element with the short keys ("y" type, "l" label, "f" frame, "p" parent …).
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

}  // namespace tolvane::testing
