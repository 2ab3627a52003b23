#pragma once
// tolvane-cli screenshot, record start and record stop: a device's screen
// saved by the app into files on this machine, the saved file's path printed.
#include <optional>
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct Screenshot : ToolCallCommand {
    // -o/--output: the path. (The --json group is ToolCallCommand::output.)
    std::optional<std::string> output;
    bool overwrite = false;
    bool lossless = false;

    static constexpr const char* abstract = "Save a full-resolution screenshot: PNG, or JPEG for a .jpg path.";
    static constexpr const char* discussion =
        "Default: a new file in ~/Pictures/Tolvane named after the device and the time.";

    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override;
    std::string text(const CLIToolResult& result) const override;
};

struct Record {
    static constexpr const char* abstract =
        "Record a device's screen to a movie (H.264 .mp4, or .mov as set in Settings, in $XDG_VIDEOS_DIR/Tolvane, "
        "by default ~/Videos/Tolvane).";

    struct Start : ToolCallCommand {
        ToolCall toolCall() override { return {"record the screen", "start_recording", nlohmann::json::object(), 120}; }
        // The tool's answer, with this tool's command for the stop where it
        // names the agents' tool.
        std::string text(const CLIToolResult& result) const override;
    };
    struct Stop : ToolCallCommand {
        // Saving a long movie takes the app a while.
        ToolCall toolCall() override { return {"save the recording", "stop_recording", nlohmann::json::object(), 300}; }
        std::string text(const CLIToolResult& result) const override;
    };
};

// The saved file's path of a result whose data is an object ("" without
// one); the tool's text when the data is none.
std::string savedFileText(const CLIToolResult& result);

}  // namespace tolvane
