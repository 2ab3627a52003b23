// The lines of a selected view's constraints in the 3D view window.
#include <algorithm>
#include <cmath>

#include "viewhierarchy/ConstraintLine.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

namespace tolvane {

namespace {

// Takes a missing node as well as a missing property, so callers can pass the result of
// nodeForObject unchecked. Whole numbers are widened to double; other kinds of value give none.
std::optional<double> numberProperty(const ViewNode* node, const std::string& name) {
    const auto* property = node ? node->property(name) : nullptr;
    if (!property) return std::nullopt;
    if (const auto* number = property->value.get<double>()) return *number;
    if (const auto* integer = property->value.get<std::int64_t>()) return static_cast<double>(*integer);
    return std::nullopt;
}

// Where an attribute lies on a frame; leading and trailing read as left and
// right (right-to-left layouts are not mirrored).
std::optional<double> position(LayoutConstraint::Attribute attribute, const Rect& frame, const EdgeInsets& margins,
                               const ViewNode* node) {
    using A = LayoutConstraint::Attribute;
    switch (attribute) {
        case A::left:
        case A::leading:
        case A::minX: return frame.minX();
        case A::right:
        case A::trailing:
        case A::maxX: return frame.maxX();
        case A::top:
        case A::minY: return frame.minY();
        case A::bottom:
        case A::maxY: return frame.maxY();
        case A::centerX: return frame.midX();
        case A::centerY: return frame.midY();
        case A::leftMargin:
        // Margins count inwards from the frame's edges: a frame from 0 to 100 with a left margin
        // of 20 has its leading margin at 20.
        case A::leadingMargin: return frame.minX() + margins.left;
        case A::rightMargin:
        case A::trailingMargin: return frame.maxX() - margins.right;
        case A::topMargin: return frame.minY() + margins.top;
        case A::bottomMargin: return frame.maxY() - margins.bottom;
        // The middle of what the margins leave, which isn't the frame's middle when they differ: 0
        // to 100 with margins 20 and 10 gives (20 + 90) / 2 = 55.
        case A::centerXWithinMargins: return (frame.minX() + margins.left + frame.maxX() - margins.right) / 2;
        case A::centerYWithinMargins: return (frame.minY() + margins.top + frame.maxY() - margins.bottom) / 2;
        case A::lastBaseline: {
            // The offset is measured up from the bottom edge: a bottom at 140 and an offset of 5
            // put the baseline at 135. Without the property the bottom edge stands in for it.
            auto offset = numberProperty(node, "lastBaselineOffsetFromBottom");
            return offset ? frame.maxY() - *offset : frame.maxY();
        }
        case A::firstBaseline: {
            auto offset = numberProperty(node, "firstBaselineOffsetFromTop");
            return offset ? frame.minY() + *offset : frame.maxY();
        }
        // A size has no single place on a frame. constraintLine deals with sizes before it asks
        // for positions, and draws nothing when a side has none.
        case A::width:
        case A::height:
        case A::notAnAttribute: return std::nullopt;
    }
    return std::nullopt;
}

// The middle of the overlap of two ranges, else the fallback.
double middleOfOverlap(double minA, double maxA, double minB, double maxB, double fallback) {
    // The ranges 0 to 50 and 30 to 80 share 30 to 50 and give 40. Ranges that only touch have low
    // equal to high and take the fallback, like ranges that lie apart.
    const double low = std::max(minA, minB);
    const double high = std::min(maxA, maxB);
    return low < high ? (low + high) / 2 : fallback;
}

}  // namespace

// An item without a node, or a node without margins, gets zero insets, so its margin attributes
// fall on the plain edges.
EdgeInsets ViewHierarchySnapshot::layoutMargins(const LayoutConstraint::Item& item) const {
    const auto* node = nodeForObject(item.objectID);
    return node && node->layoutMargins ? *node->layoutMargins : EdgeInsets{};
}

// Filters the constraints that affect the view down to those worth drawing and lets constraintLine
// shape each one. An unknown index gives an empty list.
std::vector<ConstraintLine> ViewHierarchySnapshot::constraintLines(std::int64_t index) const {
    const auto* node = this->node(index);
    if (!node) return {};
    std::vector<ConstraintLine> lines;
    for (const auto& constraint : constraintsAffecting(index)) {
        if (!constraint.isActive) continue;
        // A constraint can affect a view's layout without naming it. Only those with the view
        // itself as first or second item are drawn.
        const bool involves = (constraint.firstItem && constraint.firstItem->objectID == node->objectID) ||
                              (constraint.secondItem && constraint.secondItem->objectID == node->objectID);
        if (!involves) continue;
        // These are the constraints UIKit makes itself from autoresizing masks and intrinsic
        // content sizes. They are told by class name alone.
        if (constraint.className.find("Autoresizing") != std::string::npos ||
            constraint.className.find("ContentSize") != std::string::npos)
            continue;
        if (auto line = constraintLine(constraint, *node)) lines.push_back(std::move(*line));
    }
    return lines;
}

// Builds one of two shapes: a dimension line along the first item for width and height, or a
// connector between the two items' positions for everything else. Gives none when a frame or
// position it needs is unknown.
std::optional<ConstraintLine> ViewHierarchySnapshot::constraintLine(const LayoutConstraint& constraint,
                                                                    const ViewNode& node) const {
    using A = LayoutConstraint::Attribute;
    using R = LayoutConstraint::Relation;
    if (!constraint.firstItem) return std::nullopt;
    const auto firstFrame = frame(*constraint.firstItem);
    if (!firstFrame) return std::nullopt;

    ConstraintLine line;
    line.id = constraint.id;
    line.isHorizontal = LayoutConstraint::isHorizontal(constraint.firstAttribute);
    // Whether a second attribute is compared with. Only the size branch uses this; a connector
    // needs both items anyway.
    const bool related = constraint.secondItem && constraint.secondAttribute != A::notAnAttribute;

    if (constraint.firstAttribute == A::width || constraint.firstAttribute == A::height) {
        line.isSize = true;
        const auto& f = *firstFrame;
        std::string letter;
        if (constraint.firstAttribute == A::width) {
            // The line runs 6 points inside the top edge, or through the middle of a view less
            // than 12 points high: a height of 8 gives 4. It thus stays within the frame.
            const double inset = std::min(f.height() / 2, 6.0);
            line.start = {f.minX(), f.minY() + inset};
            line.end = {f.maxX(), f.minY() + inset};
            letter = "w";
        } else {
            const double inset = std::min(f.width() / 2, 6.0);
            line.start = {f.minX() + inset, f.minY()};
            line.end = {f.minX() + inset, f.maxY()};
            letter = "h";
        }
        line.label = letter + " " + std::string(LayoutConstraint::symbol(constraint.relation)) + " ";
        if (related) {
            line.label += name(*constraint.secondItem, node.id) + "." +
                          std::string(LayoutConstraint::name(constraint.secondAttribute));
            if (constraint.multiplier != 1) line.label += " × " + PropertyValue::format(constraint.multiplier);
            // The sign goes into the separator and the number is written without it, so a constant
            // of −8 reads as a subtraction and not as "+ −8". A constant of 0 and a multiplier of
            // 1 are left out.
            if (constraint.constant != 0)
                line.label += std::string(constraint.constant > 0 ? " + " : " − ") +
                              PropertyValue::format(std::fabs(constraint.constant));
            // A view tied to itself, such as a width set by its own height, has no other frame to
            // show.
            if (constraint.secondItem->objectID != constraint.firstItem->objectID)
                line.relatedFrame = frame(*constraint.secondItem);
        } else {
            // Without a second attribute the constant is the size itself.
            line.label += PropertyValue::format(constraint.constant);
        }
        return line;
    }

    if (!constraint.secondItem) return std::nullopt;
    const auto secondFrame = frame(*constraint.secondItem);
    if (!secondFrame) return std::nullopt;
    // The nodes are passed along for their baseline offsets. An item that has a frame but no node
    // gives null here, which position can take.
    const auto first = position(constraint.firstAttribute, *firstFrame, layoutMargins(*constraint.firstItem),
                                nodeForObject(constraint.firstItem->objectID));
    const auto second = position(constraint.secondAttribute, *secondFrame, layoutMargins(*constraint.secondItem),
                                 nodeForObject(constraint.secondItem->objectID));
    if (!first || !second) return std::nullopt;
    // Equality is the usual case and gets no sign.
    const std::string prefix = constraint.relation == R::equal ? ""
                               : constraint.relation == R::lessThanOrEqual ? "≤ "
                                                                           : "≥ ";
    // Shown without its sign: whether an inset is stored as 16 or −16, the label gives the
    // distance 16.
    line.label = prefix + PropertyValue::format(std::fabs(constraint.constant));
    if (line.isHorizontal) {
        // The connector lies at a height both frames share, so it meets both edges: frames from 0
        // to 40 and 20 to 100 give 30. Frames with no shared height use the middle of the selected
        // view.
        const double y = middleOfOverlap(firstFrame->minY(), firstFrame->maxY(), secondFrame->minY(),
                                         secondFrame->maxY(), node.frame.midY());
        // Along the axis the ends are the two positions themselves: with the second item's right
        // edge at 100 and the first item's left edge at 116, the line runs from 100 to 116.
        line.start = {*second, y};
        line.end = {*first, y};
    } else {
        const double x = middleOfOverlap(firstFrame->minX(), firstFrame->maxX(), secondFrame->minX(),
                                         secondFrame->maxX(), node.frame.midX());
        line.start = {x, *second};
        line.end = {x, *first};
    }
    line.relatedFrame = secondFrame;
    return line;
}

}  // namespace tolvane
