#include "accessibility/AccessibilityTree.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "foundation/QuarterTurns.h"

namespace tolvane {

namespace {

// The first application node; later ones never count for geometry.
const AccessibilityTree::Node* geometryApplicationNode(const AccessibilityTree& tree) {
    for (const auto& node : tree.nodes)
        if (node.isApplication()) return &node;
    return nullptr;
}

Point scaledBy(NormalizedPoint point, double width, double height) { return {point.x * width, point.y * height}; }

}  // namespace

std::optional<Rect> AccessibilityTree::visiblePart(const Node& node) const {
    if (!node.frame) return std::nullopt;
    Rect shown = node.frame->standardized();
    // Parents come before their children, so a walk up ends; the count
    // guards a reading whose parent links loop.
    auto parent = node.parent;
    for (std::size_t steps = 0; parent && steps < nodes.size(); ++steps) {
        if (*parent < 0 || static_cast<std::size_t>(*parent) >= nodes.size()) break;
        const Node& ancestor = nodes[static_cast<std::size_t>(*parent)];
        if (ancestor.frame && containerTypes().count(ancestor.type)) {
            const Rect clip = ancestor.frame->standardized();
            if (clip.size.width > 0 && clip.size.height > 0) {
                shown = shown.intersection(clip);
                if (shown.isNull()) return shown;
            }
        }
        parent = ancestor.parent;
    }
    return shown;
}

bool AccessibilityTree::showsPoint(const Node& node, Point point) const {
    if (const auto shown = visiblePart(node); shown && !shown->contains(point)) return false;
    static const std::set<std::string, std::less<>> bars{"NavigationBar", "TabBar", "Toolbar"};
    return std::none_of(nodes.begin(), nodes.end(), [&](const Node& bar) {
        return bar.index != node.index && bar.frame && bars.count(bar.type) && !isAncestor(bar, node) &&
               bar.frame->standardized().contains(point);
    });
}

std::optional<Size> AccessibilityTree::applicationSize() const {
    const auto* application = geometryApplicationNode(*this);
    if (!application || !application->frame) return std::nullopt;
    const Rect upright = application->frame->standardized();
    if (!(upright.size.width > 0) || !(upright.size.height > 0)) return std::nullopt;
    return application->frame->size;
}

std::optional<Size> AccessibilityTree::screenSize() const {
    if (displaySize) return displaySize;
    return applicationSize();
}

bool AccessibilityTree::describesPanel() const {
    const auto* application = geometryApplicationNode(*this);
    if (!application) return false;
    return (!application->label || application->label->empty()) && !application->identifier;
}

std::optional<std::int64_t> AccessibilityTree::interfaceTurns() const {
    if (displayTurns) return quarterTurnsModulo4(*displayTurns);
    if (!interfaceOrientation) return std::nullopt;
    switch (*interfaceOrientation) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 3;
    case 4: return 1;
    default: return std::nullopt;
    }
}

AccessibilityTree AccessibilityTree::withDisplay(Size size, std::optional<std::int64_t> turns) const {
    const auto application = applicationSize();
    if (!(size.width > 0) || !(size.height > 0) || !application) return *this;
    AccessibilityTree result = *this;
    if (describesPanel()) {
        const std::int64_t t = turns ? *turns : interfaceTurns().value_or(0);
        result.displaySize = quarterTurnsModulo4(t) % 2 == 0 ? size : Size{size.height, size.width};
        result.displayTurns = turns;
        return result;
    }
    // An application that still reports its upright size while the interface
    // is turned: the screen is the turned size.
    const auto t = interfaceTurns();
    if (t && *t % 2 == 1 && std::fabs(application->width - size.width) <= 2 &&
        std::fabs(application->height - size.height) <= 2 && std::fabs(size.width - size.height) > 4)
        result.displaySize = Size{size.height, size.width};
    return result;
}

NormalizedPoint AccessibilityTree::touchPoint(Point point, std::optional<std::int64_t> engineTurns,
                                              Size engineSize) const {
    const auto screen = screenSize();
    if (screen && describesPanel()) {
        const double shortSide = std::min(screen->width, screen->height);
        const double longSide = std::max(screen->width, screen->height);
        const auto turns = engineTurns ? *engineTurns : interfaceTurns().value_or(0);
        return NormalizedPoint{point.x / shortSide, point.y / longSide}.turned(turns);
    }
    const auto t = interfaceTurns();
    if (t && screen && engineTurns && *t != quarterTurnsModulo4(*engineTurns))
        return NormalizedPoint{point.x / screen->width, point.y / screen->height}.unturned(*t).turned(*engineTurns);
    return {point.x / engineSize.width, point.y / engineSize.height};
}

Point AccessibilityTree::normalizedPoint(Point point) const {
    const auto screen = screenSize();
    if (!screen || !describesPanel()) return point;
    const auto upright = NormalizedPoint{point.x / screen->width, point.y / screen->height}.unturned(
        interfaceTurns().value_or(0));
    return scaledBy(upright, std::min(screen->width, screen->height), std::max(screen->width, screen->height));
}

Point AccessibilityTree::interfacePoint(Point point) const {
    const auto screen = screenSize();
    if (!screen || !describesPanel()) return point;
    const double shortSide = std::min(screen->width, screen->height);
    const double longSide = std::max(screen->width, screen->height);
    const auto turned = NormalizedPoint{point.x / shortSide, point.y / longSide}.turned(interfaceTurns().value_or(0));
    return scaledBy(turned, screen->width, screen->height);
}

Rect AccessibilityTree::interfaceRect(const Rect& frame) const {
    const Point a = interfacePoint({frame.minX(), frame.minY()});
    const Point b = interfacePoint({frame.maxX(), frame.maxY()});
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y));
}

}  // namespace tolvane
