#pragma once
// tolvane-cli apps: the apps of one device. list (the default), foreground,
// launch, terminate, install, uninstall, and container (AppDataCommand.h),
// each one call of the app's tool of that name.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/ToolCallCommand.h"

namespace tolvane {

// The group "apps"; run alone it lists.
struct Apps {
    static constexpr const char* abstract =
        "List, launch, terminate, install and uninstall the apps on a device; which one is in front; app data.";

    struct List : ToolCallCommand {
        bool user = false;  // --user: only the apps the user installed

        static constexpr const char* abstract = "The apps installed: name, bundle id, version.";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
        // The NAME / BUNDLE ID / VERSION table, or the tool's text when it
        // lists no app.
        std::string text(const CLIToolResult& result) const override;
    };

    struct Foreground : ToolCallCommand {
        static constexpr const char* abstract =
            "The app in front: name, bundle id, process id (none on the Home Screen or Lock Screen).";
        ToolCall toolCall() override;
    };

    struct Launch : ToolCallCommand {
        std::string app;
        std::optional<std::string> language;
        std::optional<std::string> locale;
        std::vector<std::string> arguments;    // --arg, in order
        std::vector<std::string> environment;  // --env KEY=value
        bool relaunch = false;

        static constexpr const char* abstract =
            "Launch an app by bundle id or by its name on the Home Screen (a running one comes to the front as it is).";
        static const char* const discussion;
        void declareOptions(CommandArguments& arguments) override;
        // Every --env holds "=". Throws ValidationError.
        void validate() override;
        ToolCall toolCall() override;

        // "bundle_id" for a text with a "." and no blank, else "name".
        static std::string appKey(const std::string& app);
        // The --env texts as one object: leading "=" skipped, the key up to
        // the next "=", the value after it; later keys replace earlier ones;
        // a text of "=" alone adds nothing.
        static std::map<std::string, std::string> environmentObject(const std::vector<std::string>& texts);
    };

    struct Terminate : ToolCallCommand {
        std::string bundleId;

        static constexpr const char* abstract = "Terminate a running app.";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };

    struct Install : ToolCallCommand {
        std::string path;

        static constexpr const char* abstract =
            "Install an .ipa or .app (a simulator: an .app built for it; Android: an .apk).";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };

    struct Uninstall : ToolCallCommand {
        std::string bundleId;

        static constexpr const char* abstract = "Uninstall an app and its data.";
        static constexpr const char* discussion =
            "Tolvane asks you to approve it in its window (Settings › MCP can always allow it).";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };

    struct Container;  // AppDataCommand.h
};

}  // namespace tolvane
