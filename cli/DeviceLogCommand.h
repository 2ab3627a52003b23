#pragma once
// tolvane-cli device-log: the device's own system log through
// get_device_log. read (the default) listens for a while; start and stop
// bracket a capture that the app keeps per device.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct DeviceLog {
    static constexpr const char* abstract =
        "The device's system log (an iPhone's syslog, Android's logcat, a simulator's log), filtered by process.";
    static const char* const discussion;

    // The filters every subcommand takes; only those given are sent, empty
    // texts too (an empty one given to stop drops start's filter).
    struct Filter {
        std::optional<std::string> process;
        std::optional<std::string> contains;
        std::optional<long long> maxLines;

        void declare(CommandArguments& arguments);
        nlohmann::json arguments() const;
    };

    struct Read : ToolCallCommand {
        double seconds = 5;
        Filter filter;

        static constexpr const char* abstract = "Listen to the log for --seconds (default 5), then print its lines.";
        void declareOptions(CommandArguments& arguments) override;
        // --seconds a number within 1…300 (not-a-number is none). Throws ValidationError.
        void validate() override;
        ToolCall toolCall() override;
        std::string text(const CLIToolResult& result) const override;

      private:
        // Read here rather than by the parser, which takes no "nan": a
        // not-a-number is out of range like any other value.
        std::optional<std::string> secondsWord_;
    };

    struct Start : ToolCallCommand {
        Filter filter;

        static constexpr const char* abstract =
            "Start capturing the log (until device-log stop, an hour at most); its filters apply at the stop.";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };

    struct Stop : ToolCallCommand {
        Filter filter;

        static constexpr const char* abstract =
            "Stop the capture and print what was logged since device-log start (with start's filters, unless given "
            "others).";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
        std::string text(const CLIToolResult& result) const override;
    };
};

// One line of the log: "<time> <process>[<pid>] <<level>>: <message>", the
// pid's brackets only when the line has one.
std::string logLineText(const nlohmann::json& line);
// The data's lines, one per line; the tool's text when it caught none.
std::string logLinesText(const CLIToolResult& result);

}  // namespace tolvane
