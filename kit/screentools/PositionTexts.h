#pragma once
// The one vocabulary in which tool answers and log lines describe where a
// touch went: coordinates and rectangles, the coordinate space of an
// accessibility tree, the mirror's size and turn, the nearest screen edge,
// disagreements between tree and mirror, the element under a point, and a
// target found by reading text off the screen. Pure functions; they never
// fail: what isn't known is written "?", "(no frame)" or "nothing", and a
// note that doesn't apply is left out.
//
// Sizes are written width "×" height, turns as quarter turns × 90 and "°",
// and a point in points is followed by "→" and its normalized form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Geometry.h"
#include "foundation/NormalizedPoint.h"

namespace tolvane {

// A whole number as an integer ("120", "-3", "0"), else one decimal ("12.5");
// "?" for what is not finite or at least 1,000,000,000 in magnitude.
std::string formatCoordinate(double value);
// "10,20 100×44".
std::string formatFrame(const Rect& frame);
// A turn count as degrees ("90°"); "?" when unknown.
std::string turnText(std::optional<std::int64_t> turns);
// "Button frame 10,20 100×44", or "Cell (no frame)".
std::string nodeFrameText(const AccessibilityTree::Node& node);
// "a 390×844 tree (interface 0°, full)", with "quick" for a quick pass and
// ", panel coordinates" for a tree of the whole panel.
std::string coordinateSpaceNote(const AccessibilityTree& tree);
// "the mirror's 390×844 pt (interface 0°)".
std::string mirrorSizeNote(std::optional<std::int64_t> turns, double width, double height);
// "nearest edge: bottom, 12 pt" for a normalized point less than 60 points
// from an edge of a screen of that size; none otherwise or without a size.
std::optional<std::string> edgeDistanceText(double x, double y, double width, double height);
// How the tree's size and turn disagree with the mirror's; none when they
// agree or either size is unknown.
std::optional<std::string> turnMismatchNote(const AccessibilityTree& tree, std::optional<std::int64_t> mirrorTurns,
                                            double width, double height);
// The smallest element (not an application) whose frame holds the point,
// in tree coordinates: the deeper one on equal areas, then the earlier one.
std::optional<AccessibilityTree::Node> smallestNode(Point containing, const std::vector<AccessibilityTree::Node>& in);
// How an x/y target lies on the mirror, what the agent's last listing shows
// under it, and the notes that apply (clamped, near an edge, tree and mirror
// disagreeing), joined by "; ".
std::string pointTrace(double x, double y, NormalizedPoint point, std::optional<std::int64_t> turns, Size size,
                       const std::optional<AccessibilityTree>& listing);
// How a touch at an element's point (tree coordinates) lies: the element and
// its frame, the point in the tree's space and on the mirror, then the notes
// that apply (clamped, near an edge, tree and mirror disagreeing), joined by
// "; ".
std::string elementTrace(const AccessibilityTree::Node& element, Point treePoint, const AccessibilityTree& tree,
                         NormalizedPoint point, std::optional<std::int64_t> turns, Size size);
// The same for a target found by reading text off the screen, without the
// listing and the turn note.
std::string ocrTargetText(double x, double y, NormalizedPoint point, std::optional<std::int64_t> turns, Size size);

// "off the screen: clamped to its edge" and the nearest-edge text for a
// normalized point on a screen, each when it applies.
std::vector<std::string> screenEdgeNotes(NormalizedPoint point, Size size);
// A normalized point as "0.308,0.355".
std::string normalizedText(NormalizedPoint point);

}  // namespace tolvane
