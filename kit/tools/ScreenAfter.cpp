/*
 * Reads the screen once an action is done and turns it into text for the agent, and turns a ref
 * argument into a point before an action. screenAfter takes the tree from the engine, remembers it
 * in the listings and prints it through listing and row. argumentsWithRefPoint goes the other way
 * and resolves a ref with the help of those listings.
 */
#include "tools/ScreenAfter.h"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "mcp/MCPErrorInfo.h"
#include "tools/ElementTargets.h"
#include "tools/ToolArguments.h"
#include "tools/ToolListings.h"

namespace tolvane::TolvaneTools {

namespace {

// Refs count from one while node indexes count from zero, so index 11 prints as e12. The value is
// left out when it equals the label, but shown when the node has no label.
std::string row(const AccessibilityTree::Node& node) {
    std::string text = "e" + std::to_string(node.index + 1) + " " + node.type;
    if (node.label) text += " \"" + *node.label + "\"";
    if (node.value && node.value != node.label) text += " value=\"" + *node.value + "\"";
    return text;
}

std::string listing(const AccessibilityTree& tree, const DeviceRecord& device, Size screen) {
    std::string text = fmt::format("Screen after (refs are new: use these): {} — accessibility tree, {}x{} points",
                                   tree.appName().value_or(device.name), static_cast<long long>(screen.width),
                                   static_cast<long long>(screen.height));
    std::string rows;
    // Skipped nodes don't shift the refs of later ones, since row numbers by the node's own index
    // and not by its place in the output.
    for (const auto& node : tree.nodes) {
        if (node.isApplication() || !node.isVisible(screen)) continue;
        rows += "\n" + row(node);
    }
    return text + (rows.empty() ? "\nNo elements on screen." : rows);
}

}  // namespace

std::vector<MCPContent> screenAfter(const nlohmann::json& arguments, const DeviceRecord& device,
                                    DeviceEngine& engine, Listings& listings) {
    const auto then = stringArgument("then", arguments);
    // An empty answer means the caller didn't ask for the screen; a value other than "none" gets
    // the listing.
    if (!then || *then == "none") return {};

    AccessibilityTree tree;
    Size engineSize;
    try {
        tree = engine.accessibilityTree(true);
        engineSize = engine.screenSize();
    } catch (const CancellationError&) {
        // Cancellation has to go on to the caller; the handler below would turn it into an
        // ordinary answer.
        throw;
    } catch (...) {
        // The action itself has already happened, so a failed reading becomes a sentence in the
        // answer rather than an error.
        return {MCPContent::makeText("Screen after: not available (" + errorDescription(std::current_exception()) +
                                     "). Call list_elements.")};
    }
    // The size the tree's coordinates refer to, else what the engine says.
    const Size screen = tree.screenSize().value_or(engineSize);
    // Remembered only after both readings worked, so a failed one leaves the earlier listing in
    // place.
    listings.rememberListing(tree, device.udid);
    return {MCPContent::makeText(listing(tree, device, screen))};
}

nlohmann::json argumentsWithRefPoint(const nlohmann::json& arguments, const DeviceRecord& device,
                                     DeviceEngine& engine, const Listings& listings) {
    if (!arguments.is_object() || !arguments.contains("ref")) return arguments;
    const auto target = resolveTarget(arguments, device, engine, listings);
    const Size screen = engine.screenSize();
    auto withPoint = arguments;
    // The resolved point is a fraction of the screen: 0.5 on a screen 390 points wide gives x =
    // 195. An x or y already in the arguments is replaced, and ref stays in the copy.
    withPoint["x"] = target.point.x * screen.width;
    withPoint["y"] = target.point.y * screen.height;
    return withPoint;
}

}  // namespace tolvane::TolvaneTools
