// UI Automator dumps as a hostile device may print them: read into nodes
// whose parents come first, within the nesting bound, with finite frames;
// a dump cut short keeps the nodes read before the cut; anything else is
// refused with the reader's own error.
#include <cmath>
#include <vector>

#include "android/UIAutomatorTree.h"
#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace tolvane;

std::vector<UIAutomatorTree::Element> elements(std::span<const std::uint8_t> bytes) {
    try {
        return UIAutomatorTree::parse(fuzz::text(bytes.data(), bytes.size())).elements;
    } catch (const TolvaneError&) {
        return {};
    }
}

void checkHierarchy(const AccessibilityTree& tree) {
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const auto& node = tree.nodes[i];
        fuzz::check(node.index == std::int64_t(i), "a node's index is its position");
        fuzz::check(i == 0 ? !node.parent : node.parent && *node.parent >= 0 && *node.parent < node.index,
                    "parents come first, under the app node");
        if (node.frame)
            fuzz::check(std::isfinite(node.frame->origin.x) && std::isfinite(node.frame->origin.y) &&
                            std::isfinite(node.frame->size.width) && std::isfinite(node.frame->size.height),
                        "frames are finite");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = fuzz::keepsItsFirstPart({data, size}, elements, "a dump cut short reads other nodes");
    for (std::size_t i = 0; i < read.size(); ++i) {
        fuzz::check(!read[i].parent || *read[i].parent < i, "parents come first");
        fuzz::check(read[i].depth < UIAutomatorTree::maximumDepth, "nesting stays within its bound");
    }
    const auto xml = fuzz::text(data, size);
    const Size screen{411.4, 923.4};
    try {
        checkHierarchy(UIAutomatorTree::accessibilityTree(xml, 1, 0, {}, 2.625, screen, 0));
        const auto views = UIAutomatorTree::everyView(xml, 0, {}, 2.625, screen);
        checkHierarchy(views);
        fuzz::check(views.nodes.size() == read.size() + 1, "every view is a node");
    } catch (const TolvaneError&) {
    }
    return 0;
}
