/*
 * Answers which app is in front of a device and what views that app is built from. Both handlers
 * resolve the device and its engine, and turn most failures into an error that names another tool
 * to try, while cancellations pass through. The foreground answer starts from the accessibility
 * tree's first application element, then branches by platform, building text lines and a
 * structured record side by side. The view answer renders a snapshot that is captured now or taken
 * from the listings in the context, where known foreground apps are remembered too.
 */
#include "screentools/ScreenHandlers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "clirecords/CLIForegroundApp.h"
#include "devices/DeviceRecord.h"
#include "engine/AndroidResumedPackage.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ForegroundApp.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::TolvaneTools {

namespace {

// The answer being put together: its lines and the command-line record.
struct ForegroundAnswer {
    // Joined with line breaks at the end of getForegroundApp. The record travels separately, and
    // only when the current call wants data, so a fact meant for both has to be written to both.
    std::vector<std::string> lines;
    CLIForegroundApp record;
};

// What the device calls an app, written out: a name is the app's own text.
std::string nameOrNoName(const std::optional<std::string>& name) {
    return name ? text::escapedForDisplay(*name) : "(no name)";
}

// Android: the tree's package, or the one the system reports in front when
// the tree still shows another; then that package's process.
void describeAndroidApp(ForegroundAnswer& answer, const std::optional<std::string>& name,
                        const std::string& treePackage, DeviceEngine& engine) {
    // Decides whose process is looked up at the end: the tree's package unless the system reports
    // another one in front.
    std::string package = treePackage;
    auto reported = resumedPackage(engine);
    if (reported && *reported != treePackage) {
        // Starts as the package, so an app missing from the list, or a list that can't be read,
        // still leaves something to show.
        std::string appName = *reported;
        try {
            for (const auto& app : engine.listApps()) {
                if (app.bundleID == *reported) {
                    appName = app.name;
                    break;
                }
            }
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // The package names the app well enough.
        }
        std::string note = "The screen's accessibility tree is " + treePackage +
                           "'s (a window over the app, or one Android hasn't updated yet).";
        // The app list may give an empty name. The text then says "(no name)" and the record holds
        // no name, rather than an empty one.
        answer.lines.push_back("app: " + (appName.empty() ? std::string("(no name)") : text::escapedForDisplay(appName)));
        answer.lines.push_back("bundle_id: " + text::escapedForDisplay(*reported));
        answer.lines.push_back("note: " + note);
        answer.record.app = appName.empty() ? std::nullopt : std::optional<std::string>(appName);
        answer.record.bundleId = *reported;
        answer.record.note = note;
        package = *reported;
    } else {
        answer.lines.push_back("app: " + nameOrNoName(name));
        answer.lines.push_back("bundle_id: " + text::escapedForDisplay(treePackage));
        answer.record.bundleId = treePackage;
    }
    if (auto pid = engine.processID(package)) {
        answer.lines.push_back("pid: " + std::to_string(*pid));
        answer.record.pid = *pid;
    }
}

// Expects the record's app to be filled in already with the tree's name. An app in front keeps it
// and gains its identity; a system screen clears it and is marked as springBoard, with a fixed
// bundle id.
void describeForeground(ForegroundAnswer& answer, const ForegroundApp& app, const std::optional<std::string>& name,
                        const AccessibilityTree& tree, const DeviceRecord& device) {
    if (app.kind == ForegroundApp::Kind::app) {
        answer.lines.push_back("app: " + nameOrNoName(name));
        const auto& identity = app.identity;
        if (identity.bundleID) {
            answer.lines.push_back("bundle_id: " + text::escapedForDisplay(*identity.bundleID));
        } else if (auto note = identity.note()) {
            // The note explains in the text why there is no bundle id, so it takes that line's
            // place. The record carries id, candidates and note in fields of their own.
            answer.lines.push_back("bundle_id: " + *note);
        }
        answer.record.bundleId = identity.bundleID;
        if (!identity.candidates.empty()) answer.record.candidates = identity.candidates;
        answer.record.note = identity.note();
        return;
    }
    answer.record.app = std::nullopt;
    answer.record.springBoard = true;
    if (device.isTV()) {
        answer.lines.push_back("app: none: the Apple TV Home Screen is in front. launch_app opens an app.");
        answer.lines.push_back("bundle_id: com.apple.HeadBoard");
        answer.record.bundleId = "com.apple.HeadBoard";
        return;
    }
    answer.record.bundleId = "com.apple.springboard";
    const AccessibilityTree::Node* alert = nullptr;
    for (const auto& node : tree.nodes) {
        // No break here: with several alerts in the tree, the last one is the one named.
        if (node.type == "Alert") alert = &node;
    }
    if (alert) {
        // An alert without a label is recorded as an empty title, and the text leaves out the
        // parentheses.
        answer.record.alert = alert->label.value_or("");
        std::string title = alert->label ? " (\"" + text::escapedForDisplay(*alert->label) + "\")" : "";
        answer.lines.push_back("app: none: an iOS alert" + title +
                               " is in front, over whatever was before; handle_alert answers it");
    } else {
        answer.lines.push_back(
            "app: none: SpringBoard is in front (the Home Screen, the Lock Screen, Control Center, Notification "
            "Center or an iOS alert; list_elements shows which). launch_app opens an app.");
    }
    answer.lines.push_back("bundle_id: com.apple.springboard");
}

// What view_hierarchy is given.
struct ViewHierarchyArguments {
    std::optional<std::string> device;
    bool open3D = false;                 // show the views in the 3D inspector
    std::optional<std::string> view;     // one view of the last snapshot: v12
    std::optional<std::string> filter;   // only the views that match it
    // Stays optional because its default depends on `view` and `filter`; viewHierarchy works it
    // out.
    std::optional<bool> refresh;         // capture again; default: unless asked about one view or a filter
    std::int64_t maxViews = 300;
    static ViewHierarchyArguments read(const nlohmann::json& arguments) {
        // The values fill the fields by position, so this order must follow the declarations
        // above.
        return {deviceArgument(arguments),
                boolArgument("open_in_3d", arguments).value_or(false),
                stringArgument("view", arguments),
                stringArgument("filter", arguments),
                boolArgument("refresh", arguments),
                intArgument("max_views", arguments).value_or(300)};
    }
};

// "v12" or "V12" for a snapshot of more than 12 views: 12.
std::optional<std::int64_t> viewIndex(const std::string& ref, std::size_t count) {
    if (ref.size() < 2 || (ref[0] != 'v' && ref[0] != 'V')) return std::nullopt;
    std::int64_t index = 0;
    const char* end = ref.data() + ref.size();
    // Parsing has to use up the whole rest of the text: "v12x" stops at the x and is refused, as
    // is a number too large for 64 bits. A minus sign does parse, so "v-1" is caught by the range
    // check below.
    auto read = std::from_chars(ref.data() + 1, end, index);
    if (read.ec != std::errc() || read.ptr != end) return std::nullopt;
    if (index < 0 || static_cast<std::uint64_t>(index) >= count) return std::nullopt;
    return index;
}

// A failure's description inside a longer sentence: without the blanks
// around it and without the full stops it ends with.
std::string withoutClosingStops(const std::string& description) {
    // Blanks go first, or the stop in "Not running. " would be hidden behind one. The caller adds
    // its own full stop after the description.
    auto trimmed = text::trimmed(description);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    return trimmed;
}

}  // namespace

std::vector<MCPContent> getForegroundApp(const nlohmann::json& arguments, const ToolContext& context) {
    auto resolved = deviceAndEngine(deviceArgument(arguments), *context.host);
    // Refers into `resolved`, which therefore has to live as long as `device` is used.
    const DeviceRecord& device = resolved.first;
    auto engine = resolved.second;

    AccessibilityTree tree;
    try {
        tree = engine->accessibilityTree(true);
    } catch (const CancellationError&) {
        // Passed on as it is, so that a cancelled call isn't reported as a failed reading.
        throw;
    } catch (const std::exception& error) {
        throw TolvaneError("Couldn't tell which app is in front on " + device.name + ": " + displayDescription(error) +
                           ". take_screenshot shows the screen.");
    }

    const AccessibilityTree::Node* appNode = nullptr;
    // Points into `tree`, which must not be reassigned or changed while appNode is in use.
    for (const auto& node : tree.nodes) {
        if (node.isApplication()) {
            appNode = &node;
            break;
        }
    }
    if (!appNode) throw TolvaneError(device.name + " described its screen without an app. take_screenshot shows the screen.");

    std::optional<std::string> name;
    if (appNode->label && !appNode->label->empty()) name = appNode->label;
    std::optional<std::int64_t> pid;
    // Numbers below 1 count as unknown, which also keeps them out of the lookup of remembered
    // apps.
    if (appNode->pid && *appNode->pid >= 1) pid = appNode->pid;

    ForegroundAnswer answer;
    answer.record.app = name;
    answer.record.pid = pid;

    // An Android tree whose application element has no identifier takes the other branch, with the
    // third argument of foregroundIdentity false.
    if (device.isAndroid() && appNode->identifier) {
        describeAndroidApp(answer, name, *appNode->identifier, *engine);
    } else {
        std::optional<ForegroundApp> app;
        // Process numbers are reused by the system, so a remembered app is looked up by number,
        // name and device together. Without a number, nothing is looked up or remembered.
        if (pid) app = context.listings->knownForeground(*pid, name.value_or(""), device.udid.text());
        if (!app) {
            auto found = foregroundIdentity(name.value_or(""), pid, !device.isAndroid(), engine);
            // Only an identity marked cacheable is kept; another one is worked out afresh at the
            // next call.
            if (pid && found.cacheable)
                context.listings->rememberForeground(*pid, name.value_or(""), device.udid.text(), found.app);
            app = found.app;
        }
        describeForeground(answer, *app, name, tree, device);
    }

    if (auto call = MCPCall::current(); call && call->wantsData) {
        try {
            call->structured.set(writeJson(nlohmann::json(answer.record), {.sortedKeys = true, .escapeSlashes = false}));
        } catch (const std::exception&) {
            // The text answer is the one that counts.
        }
    }
    if (pid) answer.lines.push_back("pid: " + std::to_string(*pid));
    if (tree.isLikelyStale) {
        answer.lines.push_back(
            "note: the device is still describing the screen after the last change: this may be the app before it");
    }
    std::string text;
    for (const auto& line : answer.lines) text += (text.empty() ? "" : "\n") + line;
    return {MCPContent::makeText(std::move(text))};
}

std::vector<MCPContent> viewHierarchy(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ViewHierarchyArguments::read(json);
    const bool open3D = arguments.open3D;
    // Comes before the device is resolved, so a request that can't be shown fails without touching
    // a device or capturing anything.
    if (open3D && context.host->isHeadless()) {
        throw TolvaneError(
            "Tolvane is running headless: it has no window to show the 3D view inspector in. Call view_hierarchy "
            "without open_in_3d for the views as text, or ask the user to open Tolvane with its window.",
            ToolErrorCode::unsupported, false);
    }
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    const auto& view = arguments.view;
    const auto& filter = arguments.filter;

    // A capture takes seconds and pauses the app: questions about one view
    // or a filtered list reuse the last one unless told otherwise.
    std::shared_ptr<const ViewHierarchySnapshot> snapshot;
    if (!open3D) {
        snapshot = context.listings->lastView(device.udid.text());
        // An explicit `refresh` wins either way: true captures again even for a single view, false
        // reuses the last snapshot even for the whole outline. Without it, a plain call captures
        // and one with `view` or `filter` reuses.
        if (snapshot && arguments.refresh.value_or(!view && !filter)) snapshot = nullptr;
    }
    // Also reached when nothing was remembered for this device, so a first question about one view
    // captures too and is answered from the new snapshot.
    if (!snapshot) {
        ViewHierarchySnapshot fresh;
        try {
            fresh = context.host->viewHierarchy(device, *resolved.second, open3D);
        } catch (const CancellationError&) {
            throw;
        } catch (const ViewInspectorBusy&) {
            // Keeps its own type and message instead of being wrapped as a failure to read the
            // views.
            throw;
        } catch (const std::exception& error) {
            throw TolvaneError("Couldn't read the views of the app in front on " + device.name + ": " +
                               withoutClosingStops(displayDescription(error)) +
                               ". list_elements still lists its accessibility elements. For views and constraints, "
                               "run the app as a debug build (build_and_run, or Run in Xcode) on an iPhone, iPad or "
                               "simulator, bring it to the front and call view_hierarchy again.");
        }
        // Remembering and showing must come before the move below, which leaves `fresh` without
        // dependable contents. Later calls can then ask for views by the refs of this snapshot.
        context.listings->rememberView(fresh, device.udid.text());
        if (open3D) context.host->showViewHierarchy(fresh, device);
        snapshot = std::make_shared<const ViewHierarchySnapshot>(std::move(fresh));
    }

    const auto now = Clock::shared()->now();
    // One view takes precedence: `filter` and `max_views` have no effect on this answer.
    if (view) {
        auto index = viewIndex(*view, snapshot->nodes.size());
        if (!index) {
            auto count = static_cast<std::int64_t>(snapshot->nodes.size());
            // The range names the last valid ref: 12 views give v0–v11. The count is made signed
            // first, because subtracting 1 from an unsigned 0 would wrap around to a huge number.
            throw TolvaneError("No view " + *view + " in the last view_hierarchy of " + device.name + " (v0–v" +
                               std::to_string(std::max<std::int64_t>(count - 1, 0)) +
                               "). Call view_hierarchy for the screen now.");
        }
        return {MCPContent::makeText(snapshot->agentText(*index, device.isAndroid(), now))};
    }
    const auto maxViews = arguments.maxViews;
    return {MCPContent::makeText(snapshot->agentOutline(filter, maxViews, device.isAndroid(), now))};
}

}  // namespace tolvane::TolvaneTools
