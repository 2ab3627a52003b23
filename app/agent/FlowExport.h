#pragma once
// Turning the agents' logged tool calls into a flow file that
// `tolvane-cli run` plays again without the agent: which agents have calls a
// flow keeps, the file's text and proposed name for one of them, and the
// document that the save panel reads and writes. No Qt here: the agent
// pane's Save as Flow control and save panel sit on top.
//
//   auto file = FlowExport::flowFile(model->toolCalls(), "Claude Code", clock.now(),
//   Shell::processEnvironment()); file.write(chosenPath);
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Clock.h"

namespace tolvane {

class ToolCallService;

// A flow file waiting to be saved: its YAML text and the file name proposed.
struct FlowFile {
    std::string text;
    std::string name = "flow.yaml";

    // The file's contents as UTF-8 (bytes that aren't replaced by U+FFFD)
    // and its name. Throws std::system_error when it can't be read.
    static FlowFile read(const std::filesystem::path& file);
    // One regular file holding the text, put in place whole; a failure
    // leaves whatever was there before and throws std::system_error.
    void write(const std::filesystem::path& file) const;

    bool operator==(const FlowFile&) const = default;
};

struct FlowExport {
    // The agents whose logged calls a flow can keep, the busiest first.
    static std::vector<std::string> agents(const ToolCallService& toolCalls);
    // "<slug of the agent>-flow.yaml"; "agents-flow.yaml" without an agent.
    static std::string proposedName(const std::optional<std::string>& agent);
    // The flow of the agent's logged calls, named for it.
    static FlowFile flowFile(const ToolCallService& toolCalls, const std::optional<std::string>& agent,
                             Clock::WallTime now, const std::map<std::string, std::string>& environment);
};

}  // namespace tolvane
