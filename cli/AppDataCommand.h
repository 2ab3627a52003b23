#pragma once
// tolvane-cli apps container, open-url and build-and-run: an app's data
// container copied to this machine, a URL opened on the device, and a
// project built, installed and launched. Each waits for the user's approval
// in the app where the app asks for it.
#include <optional>
#include <string>

#include "cli/AppsCommand.h"
#include "cli/ToolCallCommand.h"

namespace tolvane {

struct Apps::Container : ToolCallCommand {
    std::string bundleId;
    std::optional<std::string> output;  // -o, --output: the destination folder

    static constexpr const char* abstract =
        "Download an app's data (Documents, Library…) into an .xcappdata package (a folder). "
        "Development apps only.";
    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override;
};

struct OpenURL : ToolCallCommand {
    std::string url;

    static constexpr const char* abstract =
        "Open a URL on the device: a web page in its browser, or a deep link in its app (myapp://…).";
    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override;
};

struct BuildAndRun : ToolCallCommand {
    std::string project;
    std::optional<std::string> scheme;
    std::optional<std::string> configuration;

    static constexpr const char* abstract =
        "Build an Xcode project or workspace (for an iPhone, iPad or simulator) or an Android Studio (Gradle) "
        "project (for an Android device or emulator), install it and launch it.";
    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override;
};

}  // namespace tolvane
