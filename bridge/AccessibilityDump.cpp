// Accessibility dumps are not read yet: no bytes are taken for a tree dump.
#include "AccessibilityDump.h"

#include <stdexcept>

namespace tolvane::bridge::ax {

struct Tree {};

std::variant<std::shared_ptr<Tree>, NotATreeDump, std::string> parseDump(std::span<const std::uint8_t>) {
    return NotATreeDump{};
}

std::string treeJson(const Tree&) { throw std::runtime_error("no tree to write"); }

}  // namespace tolvane::bridge::ax
