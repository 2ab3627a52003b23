/*
 * Builds small snapshots with known contents, so that tests can name a view by its number. A list
 * of specs goes through modelNodes, which makes ids of the positions and links parents with
 * children, and modelSnapshot wraps the result with a fixed device, app and screen. The shop
 * helpers take this same path. Each call returns fresh values, so a test can alter the nodes
 * before it wraps them.
 */
#pragma once
// Snapshots for the inspector model's, the outline's and the node
// inspector's tests, made of the framework's own snapshot types.
//
// The shop screen (390 × 844):
//   0 UIWindow (window)
//   └ 1 UIView "0x1" (root view, of ShopViewController)
//     ├ 2 UIStackView
//     │ ├ 3 UILabel “Price”
//     │ └ 4 UIButton “Buy”
//     ├ 5 UIScrollView
//     │ └ 6 UIImageView (picture)
//     └ 7 UIView, hidden by the app
//       └ 8 Shop.PriceLabel<Int> “Deep”
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Uuid.h"
#include "media/RGBAImage.h"
#include "viewhierarchy/LayoutConstraint.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"
#include "viewhierarchy/ViewImage.h"
#include "viewhierarchy/ViewNode.h"

namespace tolvane::testing {

struct ModelNodeSpec {
    std::string objectID;
    std::string className;
    // The parent's position in the same list, which must be lower than the view's own; empty for a
    // root.
    std::optional<std::int64_t> parent;
    Rect frame;
    std::optional<std::string> title;
};

inline std::shared_ptr<const ViewImage> modelPicture() {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = 2;
    picture->height = 2;
    // 2 × 2 pixels of four bytes each make 16 bytes, all at full value: an opaque white picture,
    // in line with hasAlpha below.
    picture->pixels.assign(16, 255);
    auto image = std::make_shared<ViewImage>();
    image->picture = picture;
    image->hasAlpha = false;
    return image;
}

// Nodes in parent-first order, their children and depths filled in.
inline std::vector<ViewNode> modelNodes(const std::vector<ModelNodeSpec>& specs) {
    // Sized once up front, so the references to a node and its parent taken in the loop stay
    // valid.
    std::vector<ViewNode> nodes(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto& node = nodes[i];
        node.id = static_cast<std::int64_t>(i);
        node.objectID = specs[i].objectID;
        node.className = specs[i].className;
        node.parent = specs[i].parent;
        // Both frames take the spec's rectangle as it stands, with no parent's origin taken off;
        // the bounds keep its size and start at zero.
        node.frame = node.localFrame = specs[i].frame;
        node.bounds = Rect(0, 0, specs[i].frame.size.width, specs[i].frame.size.height);
        node.title = specs[i].title;
        if (node.parent) {
            auto& parent = nodes[static_cast<std::size_t>(*node.parent)];
            parent.children.push_back(node.id);
            // Relies on the parent being done already: view 8 gets depth 3 because view 7 was
            // given 2 before it. The children also end up in list order.
            node.depth = parent.depth + 1;
        }
    }
    return nodes;
}

inline ViewHierarchySnapshot modelSnapshot(
    std::vector<ViewNode> nodes, std::vector<LayoutConstraint> constraints = {},
    ViewHierarchySnapshot::Source source = ViewHierarchySnapshot::Source::views, Size screen = {390, 844}) {
    std::map<std::string, LayoutConstraint> byID;
    // Keyed by id, so of two constraints with one id the later replaces the earlier.
    for (auto& c : constraints) byID[c.id] = c;
    // A random id for each snapshot lets the store tell apart two made from the same nodes.
    return ViewHierarchySnapshot(Uuid::random(), source, "Shop iPhone", "Shop", std::nullopt, std::nullopt,
                                 {}, screen, 3, std::move(nodes), std::move(byID), {}, {}, 0);
}

// The items are given as object ids such as "0x2", not node numbers. One left out stays unset, as
// for a fixed width, and both get the class name "UIView" whatever the view's real class.
inline LayoutConstraint modelConstraint(std::string id, std::optional<std::string> first,
                                        LayoutConstraint::Attribute firstAttribute,
                                        std::optional<std::string> second,
                                        LayoutConstraint::Attribute secondAttribute, double constant) {
    LayoutConstraint c;
    c.id = std::move(id);
    c.className = "NSLayoutConstraint";
    if (first) c.firstItem = LayoutConstraint::Item{*first, "UIView"};
    c.firstAttribute = firstAttribute;
    if (second) c.secondItem = LayoutConstraint::Item{*second, "UIView"};
    c.secondAttribute = secondAttribute;
    c.constant = constant;
    return c;
}

inline std::vector<ViewNode> modelShopNodes() {
    auto nodes = modelNodes({
        {"0x0", "UIWindow", std::nullopt, Rect(0, 0, 390, 844), std::nullopt},
        {"0x1", "UIView", 0, Rect(0, 0, 390, 844), std::nullopt},
        {"0x2", "UIStackView", 1, Rect(16, 100, 358, 88), std::nullopt},
        {"0x3", "UILabel", 2, Rect(16, 100, 358, 44), std::string("Price")},
        {"0x4", "UIButton", 2, Rect(16, 144, 358, 44), std::string("Buy")},
        {"0x5", "UIScrollView", 1, Rect(0, 200, 390, 600), std::nullopt},
        {"0x6", "UIImageView", 5, Rect(0, 200, 390, 300), std::nullopt},
        {"0x7", "UIView", 1, Rect(0, 800, 390, 44), std::nullopt},
        {"0x8", "_TtC4Shop10PriceLabel", 7, Rect(0, 800, 100, 44), std::string("Deep")},
    });
    nodes[0].kind = ViewNode::Kind::window;
    nodes[1].viewController = "Shop.ShopViewController";
    nodes[6].image = modelPicture();
    // The model's tests count on this: a hidden view starts closed in the outline, so view 8 isn't
    // listed at first.
    nodes[7].isHidden = true;
    // Replaces the name from the list above, so tests see only this one.
    nodes[8].className = "Shop.PriceLabel<Int>";
    return nodes;
}

// The shop screen with two constraints that place the stack view: its
// leading edge to the root view's, and its width.
inline ViewHierarchySnapshot modelShopSnapshot() {
    using A = LayoutConstraint::Attribute;
    // Both agree with the stack view's frame: its leading edge lies 16 from the root's, and its
    // width is 390 - 2 × 16 = 358.
    return modelSnapshot(modelShopNodes(),
                         {modelConstraint("0xc1", "0x2", A::leading, "0x1", A::leading, 16),
                          modelConstraint("0xc2", "0x2", A::width, std::nullopt, A::notAnAttribute, 358)});
}

}  // namespace tolvane::testing
