#pragma once
// The accessibility tree document that leaves the bridge (the "ax_tree"
// attachment and what tb_ax_parse returns): compact JSON with sorted keys
// and short names, every element carrying a role in the vocabulary of
// XCTest's element types, taken from its element type or, failing that,
// from its traits.
//
//   {"full":true,"nodes":[{"d":0,"o":"1","p":-1,"pid":812,"y":"Application"},…]}
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::bridge::ax {

struct Tree;

// Empty only should the JSON writer fail, which these values can't cause.
std::string treeJson(const Tree& tree);

// Whether the trait bit with this name ("Button", "Not Enabled", …) is set;
// false for a name it doesn't know.
bool has(std::uint64_t traits, std::string_view name);

}  // namespace tolvane::bridge::ax
