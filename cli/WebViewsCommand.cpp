#include "cli/WebViewsCommand.h"

#include <nlohmann/json.hpp>

namespace tolvane {

using nlohmann::json;

namespace {
constexpr const char* webViewHelp = "The web view's id from `webviews list` (e.g. 5187.1).";
}  // namespace

void WebViews::List::declareOptions(CommandArguments& arguments) {
    arguments.option("--app", "app", "Only this app's (its bundle id or name).", app);
}

ToolCall WebViews::List::toolCall() {
    ToolCall call{"list its web views", "list_webviews", json::object(), WebViews::timeout};
    // Sent whenever given, even empty: the tool decides what an empty filter means.
    if (app) call.arguments["bundle_id"] = *app;
    return call;
}

void WebViews::Inspect::declareOptions(CommandArguments& arguments) {
    arguments.argument("web-view", webViewHelp, webView);
    arguments.argument("selector", "A CSS selector, e.g. .sheet-header.", selector);
    arguments.options("--property", "property",
                      "A computed style to read (repeat it). Default: what sizes and places the box.", properties);
    arguments.option("--limit", "limit", "Measure at most this many matches (default 10, at most 50).", limit);
}

ToolCall WebViews::Inspect::toolCall() {
    // The id's form, a blank selector and the limit's bounds are the tool's to judge.
    ToolCall call{"inspect its web view",
                  "inspect_webview_element",
                  {{"target_id", webView}, {"selector", selector}},
                  WebViews::timeout};
    if (!properties.empty()) call.arguments["properties"] = properties;
    if (limit) call.arguments["max_elements"] = *limit;
    return call;
}

void WebViews::Open::declareOptions(CommandArguments& arguments) {
    arguments.argument("web-view", webViewHelp, webView);
}

ToolCall WebViews::Open::toolCall() {
    return {"open the Web Inspector on its web view", "open_web_inspector", {{"target_id", webView}},
            WebViews::timeout};
}

namespace {
const RegisterCommand webViewsCommandRegistration{[] {
    return commandGroup({"webviews", WebViews::abstract},
                        {
                            commandType<WebViews::List>({"list", WebViews::List::abstract, WebViews::List::discussion}),
                            commandType<WebViews::Inspect>(
                                {"inspect", WebViews::Inspect::abstract, WebViews::Inspect::discussion}),
                            commandType<WebViews::Open>({"open", WebViews::Open::abstract, WebViews::Open::discussion}),
                        },
                        "list");
}};
}  // namespace

}  // namespace tolvane
