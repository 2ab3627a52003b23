#pragma once
// tolvane-cli files: one app's data container on the device. list (the
// default) shows a folder, pull copies a file to this machine, push copies
// one into the container. Container paths go to the app as typed; paths on
// this machine are made absolute first.
#include <optional>
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct Files {
    static constexpr const char* abstract =
        "Files in an app's data container: list a folder, copy one file out or in (an iPhone's or iPad's through "
        "its house_arrest service, Android's through adb).";
    static const char* const discussion;

    struct List : ToolCallCommand {
        std::string bundleId;
        std::optional<std::string> path;  // a folder in the container; none: the container

        static constexpr const char* abstract = "What a folder of the container holds (default: the container).";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
        std::string text(const CLIToolResult& result) const override;
    };

    struct Pull : ToolCallCommand {
        std::string bundleId;
        std::string path;
        std::optional<std::string> output;  // -o, --output: a file or folder here
        bool overwrite = false;

        static constexpr const char* abstract = "Copy a file out of the container to this computer.";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;

        // The --output text made absolute, keeping a trailing "/" that says
        // "a folder".
        static std::string destination(const std::string& output);
    };

    struct Push : ToolCallCommand {
        std::string bundleId;
        std::string source;
        std::string path;

        static constexpr const char* abstract =
            "Copy a file of this computer into the container (replacing one there; folders are made).";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };
};

// The NAME / TYPE / BYTES / MODIFIED table of an app_files listing (no
// bytes for folders), or the tool's text when the folder is empty.
std::string appFilesTable(const CLIToolResult& result);

}  // namespace tolvane
