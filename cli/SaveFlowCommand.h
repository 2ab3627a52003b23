#pragma once
// `tolvane-cli save-flow`: an agent's tool calls, as the app's Agent pane
// keeps them, saved as a flow file that `run` plays again, or printed.
#include <optional>
#include <string_view>

namespace tolvane::save_flow_command {

// "30s", "10m", "2h" or a plain number of seconds → that many seconds, when
// positive; nothing otherwise.
std::optional<double> sinceSeconds(std::string_view text);

}  // namespace tolvane::save_flow_command
