#include "screentools/ScreenAfter.h"

#include <string>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "mcp/MCPErrorInfo.h"
#include "screentools/ElementTargets.h"
#include "screentools/ListingAnswer.h"
#include "screentools/ScreenChanges.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolListings.h"

namespace tolvane::TolvaneTools {

namespace {

// What changed, worded so that the refs of the caller's last listing keep
// working: they are the new reading's refs too.
std::string changesAnswer(const ScreenChanges& changes, const AccessibilityTree& tree, Size screen) {
    std::string text = "Screen after (screen " + tree.screenHash(screen) + "; your refs still hold):";
    if (tree.isLikelyStale)
        text += " The device was still describing the change: it may be out of date.";
    else if (tree.isCovered)
        text += " The picture shows none of these elements: something is drawn over them (the app's launch logo or a "
                "loading screen?), and a tap would land on that.";
    auto lines = changes.lines();
    if (lines.empty()) lines.emplace_back("Nothing changed on screen.");
    if (changes.unchanged >= 1) lines.push_back(std::to_string(changes.unchanged) + " more unchanged.");
    for (const auto& line : lines) text += "\n" + line;
    return text;
}

}  // namespace

ScreenAfterArgument ScreenAfterArgument::read(const nlohmann::json& arguments) {
    return {stringArgument("then", arguments)};
}

std::vector<MCPContent> screenAfter(const ScreenAfterArgument& argument, const DeviceRecord& device,
                                    DeviceEngine& engine, Listings& listings) {
    const auto& then = argument.then;
    if (!then || *then == "none") return {};

    // The listing the caller saw, before the new reading replaces it.
    const auto earlier = listings.lastListing(device.udid);
    AccessibilityTree tree;
    Size engineSize;
    try {
        tree = engine.accessibilityTree(true);
        engineSize = engine.screenSize();
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return {MCPContent::makeText("Screen after: not available (" + errorDescription(std::current_exception()) +
                                     "). Call list_elements.")};
    }
    const Size screen = listingScreenSize(tree, engineSize);
    listings.rememberListing(tree, device.udid);

    if (*then == "changes" && earlier) {
        const ScreenChanges changes(*earlier, tree, screen);
        if (!changes.isNewScreen && changes.refsKept) return {MCPContent::makeText(changesAnswer(changes, tree, screen))};
    }
    return listingAnswer(tree, device, AccessibilityTree::ListOptions{}, screen,
                         std::string("Screen after (refs are new: use these)"), nullptr);
}

PointArguments pointOfTarget(const TargetArguments& arguments, const DeviceRecord& device, DeviceEngine& engine,
                             const Listings& listings) {
    if (!arguments.ref) {
        // An unknown size is the scroll's own to refuse.
        if (arguments.point.x || arguments.point.y) {
            const Size screen = engine.screenSize();
            if (screen.width > 0 && screen.height > 0) requireOnScreen(arguments.point, screen);
        }
        return arguments.point;
    }
    const auto target = resolveTarget(arguments, device, engine, listings);
    const Size screen = engine.screenSize();
    return {target.point.x * screen.width, target.point.y * screen.height};
}

}  // namespace tolvane::TolvaneTools
