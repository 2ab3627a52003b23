#pragma once
// Reading an accessibility dump, as the device's accessibility service
// produces it, into the element tree the "ax_tree" request answers with.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace tolvane::bridge::ax {

// An element tree read from a dump.
struct Tree;

struct NotATreeDump {};

// The tree, NotATreeDump when the bytes are no tree dump, or a failure text.
std::variant<std::shared_ptr<Tree>, NotATreeDump, std::string> parseDump(std::span<const std::uint8_t> bytes);

// The JSON text of the "ax_tree" answer; throws when the tree can't be
// written as JSON.
std::string treeJson(const Tree& tree);

}  // namespace tolvane::bridge::ax
