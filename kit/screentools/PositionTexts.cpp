/*
 * Puts positions into words for tool answers and log lines. Small formatters for numbers, sizes
 * and turns are the base, and the notes built on them return nothing when they don't apply. The
 * three trace functions at the end start with a part that says where the touch went, append the
 * notes that apply and join them all. Sizes and frames are in points, while the edge notes start
 * from fractions of the screen, where 0 to 1 spans a side.
 */
#include "screentools/PositionTexts.h"

#include <array>
#include <cmath>
#include <utility>

#include "foundation/Json.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

std::string sizeText(double width, double height) { return formatCoordinate(width) + "×" + formatCoordinate(height); }

// Two sizes match when both sides differ by at most 2 points.
bool matches(Size a, double width, double height) {
    return std::fabs(a.width - width) <= 2 && std::fabs(a.height - height) <= 2;
}

// In C++ the remainder takes the sign of the dividend, so adding 4 brings a negative one back into
// 0 to 3: -1 gives 3, and 5 gives 1.
std::int64_t modulo4(std::int64_t value) { return ((value % 4) + 4) % 4; }

std::string pointText(double x, double y) { return formatCoordinate(x) + "," + formatCoordinate(y); }

}  // namespace

std::string formatCoordinate(double value) {
    // This also keeps the cast below in range, since converting a huge or non-finite double to an
    // integer is undefined.
    if (!std::isfinite(value) || std::fabs(value) >= 1e9) return "?";
    // Going through an integer also turns negative zero into "0".
    if (value == std::trunc(value)) return std::to_string(static_cast<long long>(value));
    return formatFixed(value, 1);
}

std::string formatFrame(const Rect& frame) {
    return pointText(frame.origin.x, frame.origin.y) + " " + sizeText(frame.size.width, frame.size.height);
}

std::string turnText(std::optional<std::int64_t> turns) {
    // The count isn't reduced to one full turn: 3 gives "270°", 4 gives "360°" and -1 gives
    // "-90°".
    return turns ? std::to_string(*turns * 90) + "°" : "?";
}

std::string nodeFrameText(const AccessibilityTree::Node& node) {
    return node.type + (node.frame ? " frame " + formatFrame(*node.frame) : " (no frame)");
}

std::string coordinateSpaceNote(const AccessibilityTree& tree) {
    const auto size = tree.screenSize();
    std::vector<std::string> items{"interface " + turnText(tree.interfaceTurns()), tree.isFull ? "full" : "quick"};
    if (tree.describesPanel()) items.emplace_back("panel coordinates");
    // With neither size nor turn known, a quick pass reads "a ? tree (interface ?, quick)".
    return "a " + (size ? sizeText(size->width, size->height) : std::string("?")) + " tree (" +
           text::joined(items, ", ") + ")";
}

std::string mirrorSizeNote(std::optional<std::int64_t> turns, double width, double height) {
    return "the mirror's " + sizeText(width, height) + " pt (interface " + turnText(turns) + ")";
}

std::optional<std::string> edgeDistanceText(double x, double y, double width, double height) {
    // Written as negated comparisons so that a NaN size is refused along with zero and negative
    // ones.
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    // The fractions become distances in points: on a 390 wide screen x = 0.9 lies 351 from the
    // left and 39 from the right.
    const std::array<std::pair<const char*, double>, 4> edges{{
        {"left", x * width},
        {"right", width - x * width},
        {"top", y * height},
        {"bottom", height - y * height},
    }};
    auto nearest = edges[0];
    for (const auto& edge : edges) {
        // Strictly less, so on a tie the earlier entry stays: the corner 0,0 is reported as left,
        // not top.
        if (edge.second < nearest.second) nearest = edge;
    }
    // The limit is tested before rounding, so a distance of 59.6 passes and is written as "60 pt".
    // A NaN distance on the left fails the test and gives no note.
    if (!(nearest.second < 60)) return std::nullopt;
    return std::string("nearest edge: ") + nearest.first + ", " +
           std::to_string(static_cast<long long>(std::round(nearest.second))) + " pt";
}

std::optional<std::string> turnMismatchNote(const AccessibilityTree& tree, std::optional<std::int64_t> mirrorTurns,
                                            double width, double height) {
    const auto treeSize = tree.screenSize();
    if (!treeSize || !(width > 0) || !(height > 0)) return std::nullopt;
    const std::string sizes = "tree " + sizeText(treeSize->width, treeSize->height) + " pt, mirror " +
                              sizeText(width, height) + " pt";
    const std::string disagree = "the tree and the mirror disagree: " + sizes;

    // For a tree in panel coordinates the turns are not compared, and its sides may match the
    // mirror's either way round.
    if (tree.describesPanel()) {
        if (matches(*treeSize, width, height) || matches(*treeSize, height, width)) return std::nullopt;
        return disagree;
    }
    const auto treeTurns = tree.interfaceTurns();
    const bool known = treeTurns && mirrorTurns;
    // Quarter turns from mirror to tree, 0 to 3: tree 0 and mirror 3 give 1. If either turn is
    // unknown this is 0, so the sizes are compared as they stand.
    const std::int64_t d = known ? modulo4(*treeTurns - *mirrorTurns) : 0;
    const bool odd = d % 2 == 1;
    // An odd difference means that the sides should be swapped. A tree of 844×390 at turn 1 fits a
    // mirror of 390×844 at turn 0, so only the turn is reported. With a difference of 2 the sides
    // match unswapped, yet the note is still due.
    if (odd ? matches(*treeSize, height, width) : matches(*treeSize, width, height)) {
        if (!known || d == 0) return std::nullopt;
        return "the tree is turned another way than the mirror: tree " + std::to_string(*treeTurns * 90) +
               "°, mirror " + std::to_string(*mirrorTurns * 90) + "°";
    }
    // The sizes fit only the other way round from what the turns call for, as with 844×390 against
    // 390×844 when both say 0. One of the turns, or an unknown one, doesn't go with its size.
    if (odd ? matches(*treeSize, width, height) : matches(*treeSize, height, width)) {
        return "the tree and the mirror disagree on the turn: " + sizes + ", tree " + turnText(treeTurns) +
               ", mirror " + turnText(mirrorTurns);
    }
    // Neither way round fits within the tolerance, so the turns would explain nothing and only the
    // sizes are given.
    return disagree;
}

std::optional<AccessibilityTree::Node> smallestNode(Point containing, const std::vector<AccessibilityTree::Node>& in) {
    const AccessibilityTree::Node* best = nullptr;
    double bestArea = 0;
    for (const auto& node : in) {
        // An application's frame can span the screen, so counting it would name the app at places
        // where no element lies.
        if (node.pid || node.type == "Application" || !node.frame || !node.frame->contains(containing)) continue;
        const double area = node.frame->width() * node.frame->height();
        // A 100×44 button (4400) beats the 390×44 cell around it (17160) in either order. Equal
        // area and equal depth leave the earlier node in place.
        if (!best || area < bestArea || (area == bestArea && node.depth > best->depth)) {
            best = &node;
            bestArea = area;
        }
    }
    if (!best) return std::nullopt;
    // Returns a copy, because the pointer leads into the caller's vector.
    return *best;
}

std::string normalizedText(NormalizedPoint point) { return formatFixed(point.x, 3) + "," + formatFixed(point.y, 3); }

std::vector<std::string> screenEdgeNotes(NormalizedPoint point, Size size) {
    std::vector<std::string> notes;
    if (point.x < 0 || point.x > 1 || point.y < 0 || point.y > 1) notes.emplace_back("off the screen: clamped to its edge");
    // The distance is measured from the clamped point, where the touch lands: on a 390 wide screen
    // x = 1.2 counts as 1 and is 0 points from the right edge, not -78.
    const auto clamped = point.clamped();
    if (auto edge = edgeDistanceText(clamped.x, clamped.y, size.width, size.height)) notes.push_back(std::move(*edge));
    return notes;
}

std::string pointTrace(double x, double y, NormalizedPoint point, std::optional<std::int64_t> turns, Size size,
                       const std::optional<AccessibilityTree>& listing) {
    std::string first = pointText(x, y) + " of " + mirrorSizeNote(turns, size.width, size.height) + " → " +
                        normalizedText(point);
    if (listing) {
        const auto under = smallestNode(listing->normalizedPoint({x, y}), listing->nodes);
        first += "; under it in the last list: " + (under ? nodeFrameText(*under) : std::string("nothing")) + " (" +
                 coordinateSpaceNote(*listing) + ")";
    }
    std::vector<std::string> parts{std::move(first)};
    for (auto& note : screenEdgeNotes(point, size)) parts.push_back(std::move(note));
    // Without a listing there is no tree to set against the mirror, so the trace ends with the
    // edge notes.
    if (listing) {
        if (auto mismatch = turnMismatchNote(*listing, turns, size.width, size.height)) parts.push_back(*mismatch);
    }
    return text::joined(parts, "; ");
}

std::string elementTrace(const AccessibilityTree::Node& element, Point treePoint, const AccessibilityTree& tree,
                         NormalizedPoint point, std::optional<std::int64_t> turns, Size size) {
    // Refs count from 1 and node indexes from 0, so the node with index 4 is written "e5".
    std::vector<std::string> parts{"e" + std::to_string(element.index + 1) + " " + nodeFrameText(element) +
                                   ", point " + formatCoordinate(treePoint.x) + "," + formatCoordinate(treePoint.y) +
                                   " of " + coordinateSpaceNote(tree) + " → " + normalizedText(point) + " of " +
                                   mirrorSizeNote(turns, size.width, size.height)};
    for (auto& note : screenEdgeNotes(point, size)) parts.push_back(std::move(note));
    if (auto mismatch = turnMismatchNote(tree, turns, size.width, size.height)) parts.push_back(std::move(*mismatch));
    return text::joined(parts, "; ");
}

std::string ocrTargetText(double x, double y, NormalizedPoint point, std::optional<std::int64_t> turns, Size size) {
    std::vector<std::string> parts{"text read off the screen at " + pointText(x, y) + " of " +
                                   mirrorSizeNote(turns, size.width, size.height) + " → " + normalizedText(point)};
    for (auto& note : screenEdgeNotes(point, size)) parts.push_back(std::move(note));
    return text::joined(parts, "; ");
}

}  // namespace tolvane
