#pragma once
// tolvane-cli webviews: the inspectable web views of a device (Safari's tabs
// and apps' WKWebViews), the elements a CSS selector matches in one, and the
// Web Inspector on one in a window of the app. list (the default), inspect
// and open; each is one call of the app's web view tool, and every rule
// about ids, selectors and limits is the tool's.
#include <optional>
#include <string>
#include <vector>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct WebViews {
    static constexpr const char* abstract =
        "Inspect web views: Safari's tabs and apps' inspectable WKWebViews on an iPhone, iPad or iOS Simulator.";

    // Measurements and lookups of a page can take a while on a real device.
    static constexpr double timeout = 300;

    struct List : ToolCallCommand {
        std::optional<std::string> app;

        static constexpr const char* abstract =
            "The web views you can inspect: id, kind, app, title and URL (without its query).";
        static constexpr const char* discussion =
            "An app's WKWebView is listed while the app runs and sets isInspectable = true. On an iPhone or iPad, "
            "Settings \u203a Apps \u203a Safari \u203a Advanced \u203a Web Inspector must be on.";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };

    struct Inspect : ToolCallCommand {
        std::string webView;
        std::string selector;
        std::vector<std::string> properties;
        std::optional<long long> limit;

        static constexpr const char* abstract =
            "Measure the elements a CSS selector matches in a web view, without changing the page.";
        static constexpr const char* discussion =
            "Each element's box (CSS pixels, relative to the web view's viewport), inline style, computed styles, "
            "and scroll and client sizes, as JSON. Exits 1 when the web view is gone or nothing matches.\n"
            "e.g. tolvane-cli webviews inspect 5187.1 .sheet-header --property height --property padding-top";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };

    struct Open : ToolCallCommand {
        std::string webView;

        static constexpr const char* abstract = "Open Safari's Web Inspector on a web view, in a Tolvane window.";
        static constexpr const char* discussion =
            "Elements, Console, Network\u2026 as Safari's Develop menu opens it. `webviews inspect` keeps working "
            "while it's open.";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };
};

}  // namespace tolvane
