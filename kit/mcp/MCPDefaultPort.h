#pragma once
// The port the app's MCP server listens on unless the user chose another:
// the app, its settings, the CLI and the stdio bridge all start from it.
#include <cstdint>

namespace tolvane {

inline constexpr std::uint16_t defaultMCPPort = 47823;

}  // namespace tolvane
