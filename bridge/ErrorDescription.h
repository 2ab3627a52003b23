#pragma once
// Reading the description out of a device error's text.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::bridge::requests {

// The quoted value that follows "NSLocalizedDescription" in the text, or,
// without one, the value that follows "NSDebugDescription"; nothing when
// neither is there.
std::optional<std::string> errorDescription(std::string_view text);

}  // namespace tolvane::bridge::requests
