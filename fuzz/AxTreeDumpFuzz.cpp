// Accessibility tree dumps from the device, read twice (alone, then
// completed from the tree the first read made) and written as the tree
// document: never a crash, nodes in depth-first order with parents first,
// depths capped, the list capped, and a document that reads back as JSON.
#include <nlohmann/json.hpp>

#include "AccessibilityDump.h"
#include "AccessibilityTreeJson.h"
#include "fuzz/FuzzSupport.h"

namespace {

void checkTree(const tolvane::bridge::ax::Tree& tree) {
    using namespace tolvane;
    fuzz::check(tree.nodes.size() <= bridge::ax::maxNodes, "the list is capped");
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const auto& node = tree.nodes[i];
        fuzz::check(node.parent >= -1 && node.parent < static_cast<std::int64_t>(i), "parents come first");
        fuzz::check(node.depth <= bridge::ax::maxDepth, "depths are capped");
        fuzz::check(node.children.empty(), "children serve only the traversal");
    }
    const auto json = nlohmann::json::parse(bridge::ax::treeJson(tree), nullptr, false);
    fuzz::check(!json.is_discarded(), "the document is JSON");
    fuzz::check(json["nodes"].size() == tree.nodes.size(), "one object per node");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane::bridge::ax;
    std::span<const std::uint8_t> bytes(data, size);
    auto first = parseDump(bytes);
    auto* tree = std::get_if<std::shared_ptr<Tree>>(&first);
    if (!tree) return 0;
    checkTree(**tree);
    auto again = parseDump(bytes, tree->get());
    auto* completed = std::get_if<std::shared_ptr<Tree>>(&again);
    tolvane::fuzz::check(completed != nullptr, "a tree reads again as a tree");
    checkTree(**completed);
    return 0;
}
