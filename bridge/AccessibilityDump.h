#pragma once
// Reading the device's accessibility tree dump (a keyed archive in which
// every element is a dictionary of numbered attributes, beside records of
// the applications on screen and the display) into the element tree the
// "ax_tree" request answers with: the elements in depth-first order, each
// with its parent's position and its depth. A dump that leaves out element
// types and trait names is not full; its elements are completed from the
// last full tree where the same element is recognised.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::bridge::keyed {
struct Archive;
}
namespace tolvane {
class PropertyList;
}

namespace tolvane::bridge::ax {

struct Node {
    std::uint64_t objectId = 0;
    // Position of the parent in the tree's nodes; -1 for a root.
    std::int64_t parent = -1;
    // 0 for a root; at most 512.
    std::uint64_t depth = 0;
    // Only on application elements.
    std::optional<std::int64_t> pid;
    std::optional<std::array<double, 4>> frame;  // x, y, width, height
    std::optional<std::array<double, 2>> activationPoint;
    std::optional<std::uint64_t> traits;
    std::optional<std::int64_t> elementType;
    std::optional<std::int64_t> controlKind;
    std::optional<std::int64_t> headingLevel;  // always above 0
    std::vector<std::string> traitNames;
    // Object IDs; used while the tree is put in order, empty afterwards.
    std::vector<std::uint64_t> children;
    std::optional<std::string> label;
    std::optional<std::string> value;
    std::optional<std::string> identifier;
    std::optional<std::string> hint;
    std::optional<std::string> placeholder;
    std::optional<std::string> url;
    std::optional<std::string> attribute6Text;
    std::optional<bool> enabled;
    std::optional<bool> selected;
    std::optional<bool> focused;
    std::optional<bool> attribute26Flag;
    std::optional<bool> attribute119Flag;

    bool operator==(const Node&) const = default;
};

struct Tree {
    std::optional<std::int64_t> orientation;
    std::vector<Node> nodes;
    // Elements left out because the list was full.
    std::uint64_t truncated = 0;
    // The dump carried element types or trait names, or said it was full.
    bool full = false;

    bool operator==(const Tree&) const = default;
};

inline constexpr std::size_t maxNodes = 20000;
inline constexpr std::uint64_t maxDepth = 512;

struct NotATreeDump {};

// The tree, NotATreeDump when the bytes are no tree dump, or the archive's
// error text. `previous` (the last full tree) completes a dump that is not
// full; it is only read.
std::variant<std::shared_ptr<Tree>, NotATreeDump, std::string> parseDump(std::span<const std::uint8_t> bytes,
                                                                         const Tree* previous = nullptr);

// The "objectID" of every translation object of an archived array, in
// order, as their 64 bits; items without an integer "objectID" are skipped.
std::vector<std::uint64_t> ids(const keyed::Archive& archive, const PropertyList* value);

}  // namespace tolvane::bridge::ax
