/*
 * Answers the three web view tools: each reads its JSON arguments into a small struct, finds the
 * device, refuses Android ones and leaves the device work to DeviceFiles or the host. Whatever
 * needs the device's Web Inspector runs as a closure through withWebInspector, which may run it a
 * second time after guiding the user, so the closures write their results into variables declared
 * outside them. The ids that listing prints are what the other two tools take. Listing and
 * measuring also store a JSON record for a call that wants data, before they look at whether
 * nothing was found. Refusals are thrown as TolvaneError.
 */
#include "apptools/WebViewTools.h"

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/HandoffCenter.h"
#include "clirecords/CLIRecords.h"
#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPCall.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHelpers.h"
#include "toolbase/ToolRows.h"
#include "webview/WebViewDebugging.h"
#include "webview/WebViewListing.h"

namespace tolvane::TolvaneTools {

namespace {

using json = nlohmann::json;
namespace wvi = WebViewInspection;

// What sizes and places a box, measured when the agent names no styles.
const std::vector<std::string> webViewDefaultProperties{
    "display",    "position",  "box-sizing",   "width",    "height",    "min-height", "max-height",
    "padding",    "margin",    "border-width", "overflow", "font-size", "line-height", "transform"};

// How long files.evaluate is given for one run of the measurement script. A second run after the
// guide gets the full time again.
constexpr double webViewEvaluationSeconds = 10;

// What list_webviews is given.
struct ListWebviewsArguments {
    std::optional<std::string> device;
    std::optional<std::string> bundleID;  // an app's bundle identifier or name to keep
    static ListWebviewsArguments read(const json& arguments) {
        return {deviceArgument(arguments), stringArgument("bundle_id", arguments)};
    }
};

// What open_web_inspector is given.
struct OpenWebInspectorArguments {
    std::optional<std::string> device;
    std::string targetID;  // a web view id from list_webviews
    // A missing target_id becomes the empty text, so it meets the same WebViewTarget::parse check
    // as an id that was given.
    static OpenWebInspectorArguments read(const json& arguments) {
        return {deviceArgument(arguments), stringArgument("target_id", arguments).value_or("")};
    }
};

// What inspect_webview_element is given.
struct InspectWebviewElementArguments {
    std::optional<std::string> device;
    std::string targetID;  // a web view id from list_webviews
    std::string selector;
    std::vector<std::string> properties;  // the texts among `properties`, as given
    std::int64_t maxElements = 10;
    // Items of `properties` that aren't texts are skipped without an error: ["width", 3, "height"]
    // gives width and height. A missing list, or one of another type, gives none, and the defaults
    // are filled in later.
    static InspectWebviewElementArguments read(const json& arguments) {
        std::vector<std::string> properties;
        // The order of these checks matters: on a const json, operator[] requires that the key
        // exists, so contains has to come first.
        if (arguments.is_object() && arguments.contains("properties") && arguments["properties"].is_array())
            for (const auto& item : arguments["properties"])
                if (item.is_string()) properties.push_back(item.get<std::string>());
        return {deviceArgument(arguments), stringArgument("target_id", arguments).value_or(""),
                stringArgument("selector", arguments).value_or(""), std::move(properties),
                intArgument("max_elements", arguments).value_or(10)};
    }
};

// The web view tools on an Android device, which has none they reach: what
// reads an Android page instead.
void refuseAndroidWebViews(const DeviceRecord& device) {
    // Callers run this right after finding the device, before anything is asked of its web views.
    if (!device.isAndroid()) return;
    throw TolvaneError("Inspecting web views works on iPhones, iPads and their simulators; Android's WebViews aren't "
                       "supported yet. On " +
                           shownName(device) +
                           ", list_elements reads a page's elements as Android's accessibility tree has them, and "
                           "take_screenshot shows the page.",
                       ToolErrorCode::unsupported, false);
}

// Made here but thrown by the caller. It quotes the id as the agent gave it, since there is no
// parsed form to show.
TolvaneError webViewIdRefusal(const std::string& given) {
    return TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                 "\"" + given + "\" isn't a web view id: list_webviews gives them (e.g. 5187.1).");
}

// `reason` completes the sentence after "and", so it has to be a clause in the past tense, such as
// "waited 55 s" or "the user closed them".
std::string webInspectorStaysOff(const DeviceRecord& device, const std::string& reason) {
    return "Web Inspector is off on " + shownName(device) +
           ", so its web views can't be inspected. Tolvane showed the user how to turn it on (Settings \u203a Apps "
           "\u203a Safari \u203a Advanced \u203a Web Inspector) and " +
           reason + ": ask them to, then call this again.";
}

// Takes lists that are already filtered, so the record holds the same web views as the text
// answer. The notAnswering key is there only when some app stayed silent, whereas webViews is
// there even when empty.
json webViewsRecord(const std::vector<WebViewTarget>& targets, const std::vector<WebViewListing::App>& silent) {
    json views = json::array();
    for (const auto& target : targets) {
        json view{{"id", target.id()}, {"kind", std::string(rawValue(target.kind))}, {"inUse", target.inUse}};
        putPresent(view, "app", target.appName);
        putPresent(view, "bundleId", target.bundleID);
        putPresent(view, "title", target.title);
        putPresent(view, "url", target.address());
        views.push_back(std::move(view));
    }
    json record{{"webViews", std::move(views)}};
    if (!silent.empty()) {
        json names = json::array();
        // The most readable name an app has: its name, else its bundle identifier, else the app
        // id.
        for (const auto& app : silent) names.push_back(app.name ? *app.name : app.bundleID ? *app.bundleID : app.appID);
        record["notAnswering"] = std::move(names);
    }
    return record;
}

void storeWebViewRecord(const json& record) {
    // Outside a tool call, or when the call didn't ask for data, the record is dropped and the
    // text answer is all there is.
    if (auto call = MCPCall::current(); call && call->wantsData) storeRecord(call, record);
}

// Compares the whole name without regard to case: the filter "notes" keeps "Notes" but not "Notes
// Beta". An app without a name never matches.
bool sameName(const std::optional<std::string>& name, const std::string& filter) {
    return name && text::equalsCaseInsensitive(*name, filter);
}

}  // namespace

// The operation can run twice, so it must bear repeating and should assign its results rather than
// add to them. The guide is shown at most once per call.
void withWebInspector(const DeviceRecord& device, DeviceFiles& files, const std::function<void()>& operation) {
    // Only WebInspectorOff is caught. Its handler is empty so that the guide, which can wait for
    // most of a minute, runs after the exception is done with.
    try {
        operation();
        return;
    } catch (const WebInspectorOff&) {
    }
    Log::info("web views: Web Inspector is off on " + device.name + "; showing the user how to turn it on");
    // The cast drops the fraction, so 55.0 reads "waited 55 s" and not "waited 55.000000 s".
    const auto waited = "waited " + std::to_string(static_cast<int>(webInspectorGuideSeconds)) + " s";
    // Without a center there is nobody to guide, and the outcome counts as timed out. The check
    // handed to the guide holds its own copy of the device but only a reference to `files`, so
    // `files` has to live as long as the center may call it.
    const auto center = HandoffCenter::shared();
    const auto outcome =
        center ? center->guide(HandoffGuide::webInspector, device, webInspectorGuideSeconds,
                               [&files, device] { return wvi::canListWebViews(files, device); })
               : HandoffOutcome(HandoffOutcome::Case::timedOut);
    const auto kind = outcome.kind();
    // A device that went makes the operation itself say what became of it.
    if (kind == HandoffOutcome::Case::turnedOn || kind == HandoffOutcome::Case::done ||
        kind == HandoffOutcome::Case::deviceGone) {
        // The second and last try. If the setting is still off, the internal WebInspectorOff is
        // turned into a deviceNotReady error that tells the agent what to ask of the user; other
        // failures pass through as they are.
        try {
            operation();
            return;
        } catch (const WebInspectorOff&) {
            throw TolvaneError(webInspectorStaysOff(device, waited), ToolErrorCode::deviceNotReady, false);
        }
    }
    // Reached when the user closed the guide or the time ran out. The operation isn't tried again,
    // as nothing says the setting has changed.
    throw TolvaneError(
        webInspectorStaysOff(device, kind == HandoffOutcome::Case::dismissed ? "the user closed them" : waited),
        ToolErrorCode::deviceNotReady, false);
}

std::vector<MCPContent> listWebviews(const json& input, const ToolContext& context) {
    const auto arguments = ListWebviewsArguments::read(input);
    const auto device = TolvaneTools::device(arguments.device, false, *context.host);
    refuseAndroidWebViews(device);
    auto& files = context.host->deviceFiles();
    WebViewListing listing;
    // The listing is assigned whole, so a second run replaces whatever the first one left.
    withWebInspector(device, files, [&] { listing = files.webViews(device); });

    // A bundle_id that is blank after trimming counts as no filter, so " " lists everything
    // instead of matching nothing.
    std::optional<std::string> filter;
    if (const auto& given = arguments.bundleID) {
        auto wanted = text::trimmed(*given);
        if (!wanted.empty()) filter = std::move(wanted);
    }
    // The filter may be a bundle identifier or an app name, and one match is enough. Silent apps
    // go through the same test, so a call about one app isn't told about others that didn't
    // answer.
    std::vector<WebViewTarget> kept;
    std::vector<WebViewListing::App> silent;
    for (const auto& target : listing.targets)
        if (!filter || sameName(target.bundleID, *filter) || sameName(target.appName, *filter)) kept.push_back(target);
    for (const auto& app : listing.notAnswering)
        if (!filter || sameName(app.bundleID, *filter) || sameName(app.name, *filter)) silent.push_back(app);

    // Stored before the check for an empty list, so a caller that wants data gets an empty
    // webViews array rather than no record.
    storeWebViewRecord(webViewsRecord(kept, silent));
    const auto note = wvi::notAnsweringLine(silent);
    if (kept.empty()) {
        // The count before filtering, which differs from zero when the device has web views but
        // the filter kept none of them.
        const auto total = static_cast<std::int64_t>(listing.targets.size());
        return {MCPContent::makeText(wvi::emptyListingMessage(device, filter, total) + note)};
    }
    std::string text = kept.size() == 1 ? "1 web view" : std::to_string(kept.size()) + " web views";
    text += " on " + shownName(device) + " (inspect_webview_element takes the id):\n";
    // Line breaks go between the entries and not after the last one, because the note about silent
    // apps is appended directly.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) text += "\n";
        text += wvi::listingLine(kept[i]);
    }
    return {MCPContent::makeText(text + note)};
}

std::vector<MCPContent> openWebInspector(const json& input, const ToolContext& context) {
    const auto arguments = OpenWebInspectorArguments::read(input);
    // Checked before the device is looked up: without a window the tool can't work on any device.
    if (context.host->isHeadless())
        throw TolvaneError(
            "Tolvane is running headless: it has no window to show the Web Inspector in. inspect_webview_element "
            "measures elements without one.",
            ToolErrorCode::unsupported, false);
    const auto device = TolvaneTools::device(arguments.device, false, *context.host);
    refuseAndroidWebViews(device);
    const auto& given = arguments.targetID;
    const auto parsed = WebViewTarget::parse(given);
    if (!parsed) throw webViewIdRefusal(given);
    // Rebuilt from the parsed parts, so the messages show the id in the form that list_webviews
    // prints.
    const auto id = WebViewTarget::id(parsed->first, parsed->second);
    auto& files = context.host->deviceFiles();
    std::optional<WebViewTarget> opened;
    // The list is read anew because the id may come from an earlier call and the page may have
    // closed since. The webViewGone error thrown in here isn't a WebInspectorOff, so it leaves
    // withWebInspector at once without showing the guide.
    withWebInspector(device, files, [&] {
        const auto listing = files.webViews(device);
        const auto found = std::find_if(listing.targets.begin(), listing.targets.end(), [&](const WebViewTarget& t) {
            return t.appID == parsed->first && t.pageID == parsed->second;
        });
        if (found == listing.targets.end())
            throw TolvaneError("Web view " + id + " isn't on " + shownName(device) +
                                   " any more: list_webviews gives the ones there are.",
                               ToolErrorCode::webViewGone, false);
        // Opening happens inside the closure too, so a WebInspectorOff from this step also leads
        // to the guide and a second try.
        context.host->openWebInspector(*found, device);
        // A copy, because the listing that `found` points into ends with the closure.
        opened = *found;
    });
    std::string text = "Opened the Web Inspector on web view " + id;
    // The title is text from the page, so it is escaped before it goes into the answer.
    if (opened && opened->title) text += " (\"" + text::escapedForDisplay(*opened->title) + "\")";
    text += " on " + shownName(device) +
            ", in a window of its own: the user can inspect it there. inspect_webview_element keeps working "
            "meanwhile.";
    return {MCPContent::makeText(text)};
}

std::vector<MCPContent> inspectWebviewElement(const json& input, const ToolContext& context) {
    const auto arguments = InspectWebviewElementArguments::read(input);
    const auto device = TolvaneTools::device(arguments.device, false, *context.host);
    refuseAndroidWebViews(device);
    const auto& given = arguments.targetID;
    const auto parsed = WebViewTarget::parse(given);
    if (!parsed) throw webViewIdRefusal(given);
    const auto id = WebViewTarget::id(parsed->first, parsed->second);
    const auto& selector = arguments.selector;
    // Trimming serves only this check; the script gets the selector exactly as given.
    if (text::trimmed(selector).empty())
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments, "Give a CSS selector, e.g. .sheet-header.");

    std::vector<std::string> properties;
    for (const auto& property : arguments.properties) properties.push_back(wvi::cssPropertyName(property));
    // The defaults apply only when no property was given as text. One given property replaces the
    // whole default list rather than adding to it.
    if (properties.empty()) properties = webViewDefaultProperties;
    // Out-of-range numbers are moved to the nearest bound instead of refused: 0 measures 1 element
    // and 500 measures 50.
    const auto limit = std::clamp<std::int64_t>(arguments.maxElements, 1, 50);

    // Built once outside the closure, so a second try evaluates the same script.
    const auto script = wvi::measurementScript(selector, properties, limit);
    auto& files = context.host->deviceFiles();
    WebViewValue value;
    withWebInspector(device, files, [&] {
        value = files.evaluate(script, parsed->first, parsed->second, device, webViewEvaluationSeconds);
    });

    // The checks go from the script to its result: it threw, it gave no measurement, the selector
    // was invalid, and last, nothing matched. Each later one relies on the earlier ones having
    // passed.
    if (value.thrown)
        throw TolvaneError("Web view " + id + " on " + shownName(device) + " couldn't be measured: " +
                           value.description.value_or("the script failed") + ".");
    const auto measurement = wvi::Measurement::fromScriptValue(value.value);
    if (!measurement)
        throw TolvaneError("Web view " + id + " on " + shownName(device) +
                               " has no elements to measure: it isn't a web page (a JSContext or a service worker).",
                           ToolErrorCode::unsupported, false);
    // As a JSON literal the selector is quoted and its own quotes are escaped, so [name="q"] stays
    // readable in the messages.
    const auto quoted = wvi::jsonLiteral(selector);
    if (measurement->invalidSelector)
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    quoted + " isn't a valid CSS selector: " + *measurement->invalidSelector);

    const auto address = WebViewTarget::address(measurement->url);
    std::string head = "web view " + id;
    // Either part may be missing. This condition ensures that `parts` holds at least one, which
    // front() needs; with both, the title comes first and the address follows after a comma.
    if (measurement->title || address) {
        std::vector<std::string> parts;
        if (measurement->title) parts.push_back("\"" + text::escapedForDisplay(*measurement->title) + "\"");
        if (address) parts.push_back(text::escapedForDisplay(*address));
        head += " (" + parts.front() + (parts.size() > 1 ? ", " + parts.back() : "") + ")";
    }
    head += " on " + shownName(device);

    json record{{"webView", id},
                {"selector", selector},
                {"count", measurement->count},
                {"viewport", measurement->viewport},
                {"elements", measurement->elements}};
    putPresent(record, "title", measurement->title);
    putPresent(record, "url", address);
    // Stored before the check for no matches, so a caller that wants data still gets the count of
    // 0 and the viewport along with the error.
    storeWebViewRecord(record);

    if (measurement->count == 0)
        throw TolvaneError("No element matches " + quoted + " in " + head +
                               ". The web view is there: check the selector (list_elements or a screenshot shows "
                               "what's on screen).",
                           ToolErrorCode::notFound, false);
    std::string text = measurement->count == 1 ? "1 element matches"
                                               : std::to_string(measurement->count) + " elements match";
    text += " " + quoted + " in " + head;
    // `count` is the number of matches and `elements` holds those measured. With 24 matches and 10
    // measured, the text says "24 elements match" and "the first 10 measured".
    const auto measured = static_cast<std::int64_t>(measurement->elements.size());
    if (measured < measurement->count)
        text += " (the first " + std::to_string(measured) + " measured; raise max_elements for more)";
    text += ".\nCSS pixels; rect is relative to the viewport (" + measurement->viewportSummary() + "):\n" +
            wvi::prettyJSON(measurement->elements);
    return {MCPContent::makeText(text)};
}

}  // namespace tolvane::TolvaneTools
