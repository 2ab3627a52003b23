#pragma once
// The UI Automator XML in which an Android device describes its screen,
// turned into element trees: the elements an agent reads and acts on, and
// every view for the view-hierarchy capture. Pure computation on the bytes.
// Also what the engine needs to run the device-side hierarchy helper.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Geometry.h"

namespace tolvane::UIAutomatorTree {

using Attributes = std::map<std::string, std::string, std::less<>>;

// One "node" of the dump, in document order (parents before children).
struct Element {
    Attributes attributes;
    // The parent's path, "/" and the number of its children read before
    // this one; a top-level node gets the number of nodes read before it.
    std::string path;
    std::int64_t depth = 0;               // "node" elements open around it
    std::optional<std::size_t> parent;    // index in the element list
    bool operator==(const Element&) const = default;
};

struct Parsed {
    std::vector<Element> elements;
    std::int64_t rotation = 0;  // the "hierarchy" element's, 0 when unreadable
};

// Nodes nested more deeply than this end the reading the way a cut-off
// document does: what was read before them is kept. Real screens stay far
// below it; without a bound a hostile dump makes the drawing keys, one
// component per level for every node, grow with the square of its depth.
inline constexpr std::int64_t maximumDepth = 256;

// Reads the dump in one pass. XML that yields no node before it fails
// throws "The screen's view hierarchy couldn't be read (<reason>)"; a
// document that fails later keeps the nodes read before the fault. Entity
// declarations are refused: a dump never has them, and they are how XML
// makes a small input large.
Parsed parse(std::string_view xml);

// The elements an agent can read or act on, frames in points cut to what
// scrolling containers and clickable views drawn above leave visible.
// Throws "The screen's view hierarchy is empty (the screen may be off or
// still starting)" for a dump whose first node has no "package".
AccessibilityTree accessibilityTree(std::string_view xml, std::uint64_t generation, std::int64_t portraitRotation,
                                    const std::map<std::string, std::string>& appNames, double scale, Size screen,
                                    double time);
// Every view as a node, typed by its Android class.
AccessibilityTree everyView(std::string_view xml, std::int64_t portraitRotation,
                            const std::map<std::string, std::string>& appNames, double scale, Size screen);

// "[x1,y1][x2,y2]" in device pixels to a frame in points; none unless
// exactly four numbers read and the scale is above 0.
std::optional<Rect> frame(const std::optional<std::string>& bounds, double scale);
// The element's role: "Button", "TextField", "Switch" and so on.
std::string role(const Attributes& attributes);
// Per element, one component per level from the top: drawing order × 10000
// + sibling number.
std::vector<std::vector<std::int64_t>> drawingKeys(const std::vector<Element>& elements);
// The resource name (after the last "/") of one of the system's dialog panels.
bool isDialogPanel(const std::optional<std::string>& resourceID);
// The largest piece of the frame that the covering rectangles leave, piece
// by piece; a zero-size frame at its origin once nothing of at least
// minimumSide on both sides is left.
std::optional<Rect> visiblePart(const std::optional<Rect>& frame, const std::vector<Rect>& covers, double minimumSide);

// The device-side hierarchy helper.
enum class HelperOutcome { answered, unsupported, silent };

// share/tolvane/tolvane-hierarchy.jar of the installation this program
// runs from, looked up once; none when it is not there.
const std::optional<std::filesystem::path>& helperJarURL();
// "/data/local/tmp/tolvane-hierarchy-<random below 2^32 - 1>.jar", new each call.
std::string helperDevicePath();
// The device shell line that starts the helper from the copy at `jar`.
std::string helperCommand(const std::string& jar, std::int64_t wait);
// What a helper run printed: a hierarchy (or an "ERROR: " answer), a
// refusal of the device, or nothing usable.
HelperOutcome helperOutcome(std::string_view output);

}  // namespace tolvane::UIAutomatorTree
