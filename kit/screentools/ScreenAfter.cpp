#include "screentools/ScreenAfter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "media/RGBAImage.h"
#include "mcp/MCPErrorInfo.h"
#include "screentools/ElementTargets.h"
#include "screentools/ListingAnswer.h"
#include "screentools/ScreenChanges.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolListings.h"

namespace tolvane::TolvaneTools {

namespace {

using Node = AccessibilityTree::Node;

// Lists, tables and scroll views on screen with no element of theirs in the
// reading (a list whose rows the app doesn't expose): what they show, and
// whether a scroll moved it, only the picture tells. An element counts as
// theirs by its parent, or, for readers that give no parents, by standing
// inside them.
std::vector<Node> undescribedContent(const AccessibilityTree& tree, Size screen) {
    static const std::set<std::string, std::less<>> containers{"ScrollView", "Table",   "CollectionView",
                                                               "WebView",    "Outline", "Browser"};
    std::vector<Node> found;
    for (auto& node : ScreenChanges::comparedNodes(tree, screen)) {
        if (!containers.count(node.type) || !node.frame || node.frame->isNull()) continue;
        const Rect& area = *node.frame;
        const bool holdsElements = std::any_of(tree.nodes.begin(), tree.nodes.end(), [&](const Node& inner) {
            if (inner.index == node.index || inner.isApplication()) return false;
            if (inner.parent == node.index) return true;
            return inner.frame && !inner.frame->isNull() && area.contains(inner.frame->center()) &&
                   inner.frame->width() * inner.frame->height() < area.width() * area.height();
        });
        if (!holdsElements) found.push_back(std::move(node));
    }
    return found;
}

// Whether at least 1% of the pixels inside `area` (points of the engine's
// picture of `engineSize`) changed by 25 grey levels or more between the two
// pictures; none when they can't be compared.
std::optional<bool> changedWithin(const RGBAImage& before, const RGBAImage& after, const Rect& area,
                                  Size engineSize) {
    if (!before.isValid() || !after.isValid() || before.width != after.width || before.height != after.height ||
        engineSize.width <= 0 || engineSize.height <= 0)
        return std::nullopt;
    const double scaleX = before.width / engineSize.width, scaleY = before.height / engineSize.height;
    const int left = std::clamp(static_cast<int>(area.minX() * scaleX), 0, before.width);
    const int right = std::clamp(static_cast<int>(std::ceil(area.maxX() * scaleX)), 0, before.width);
    const int top = std::clamp(static_cast<int>(area.minY() * scaleY), 0, before.height);
    const int bottom = std::clamp(static_cast<int>(std::ceil(area.maxY() * scaleY)), 0, before.height);
    if (left >= right || top >= bottom) return std::nullopt;
    auto grey = [](const std::uint8_t* pixel) { return (pixel[0] * 299 + pixel[1] * 587 + pixel[2] * 114) / 1000; };
    std::int64_t changed = 0;
    for (int y = top; y < bottom; ++y) {
        const auto row = static_cast<std::size_t>(y) * before.bytesPerRow();
        for (int x = left; x < right; ++x) {
            const auto at = row + static_cast<std::size_t>(x) * 4;
            if (std::abs(grey(&before.pixels[at]) - grey(&after.pixels[at])) >= 25) ++changed;
        }
    }
    return changed * 100 >= static_cast<std::int64_t>(right - left) * (bottom - top);
}

// The screen as the last input left it, once the engine has settled: what
// a change is told by, since the mirror's latest picture may still be from
// before that input. None when the engine has no such picture. Passes the
// engine's errors on, its refusal of a closed link among them.
std::shared_ptr<const RGBAImage> pictureAsInputLeftIt(DeviceEngine& engine) {
    engine.settle();
    auto picture = engine.pictureAfterInput();
    if (!picture || !picture->isValid()) return nullptr;
    engine.requireLink();
    return picture;
}

// The lines for the elements whose content the tree doesn't describe: one
// for each that the picture shows changed since `before`, or, with no
// picture to compare, one for each saying that can't be told. The number of
// them the picture shows changed.
std::pair<std::vector<std::string>, std::int64_t> undescribedLines(const AccessibilityTree& tree, Size screen,
                                                                   DeviceEngine& engine,
                                                                   const std::shared_ptr<const RGBAImage>& before) {
    const auto elements = undescribedContent(tree, screen);
    if (elements.empty()) return {};
    std::shared_ptr<const RGBAImage> after;
    Size engineSize;
    if (before) {
        try {
            after = pictureAsInputLeftIt(engine);
            engineSize = engine.screenSize();
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            after = nullptr;
        }
    }
    std::vector<std::string> lines;
    std::int64_t changedCount = 0;
    for (const auto& node : elements) {
        const auto row = node.rowText(node.isControl());
        const auto changed = after ? changedWithin(*before, *after,
                                                   tree.pictureRect(*node.frame, engine.orientationTurns(), engineSize),
                                                   engineSize)
                                   : std::nullopt;
        if (!changed) {
            lines.push_back("? " + row + " (the device doesn't describe what it shows, so a change in it can't be "
                            "told here: take a screenshot to see it)");
        } else if (*changed) {
            lines.push_back("~ " + row + " (what it shows changed, by the picture: the device doesn't describe it; "
                            "take a screenshot to see it)");
            ++changedCount;
        }
    }
    return {lines, changedCount};
}

// What changed, worded so that the refs of the caller's last listing keep
// working: they are the new reading's refs too.
std::string changesAnswer(const ScreenChanges& changes, const AccessibilityTree& tree, Size screen,
                          DeviceEngine& engine, const std::shared_ptr<const RGBAImage>& before) {
    std::string text = "Screen after (screen " + tree.screenHash(screen) + "; your refs still hold):";
    if (tree.isLikelyStale)
        text += " The device was still describing the change: it may be out of date.";
    else if (tree.isCovered)
        text += " The picture shows none of these elements: something is drawn over them (the app's launch logo or a "
                "loading screen?), and a tap would land on that.";
    auto lines = changes.lines();
    auto [undescribed, changedInPicture] = undescribedLines(tree, screen, engine, before);
    lines.insert(lines.end(), undescribed.begin(), undescribed.end());
    if (lines.empty()) lines.emplace_back("Nothing changed on screen.");
    const auto unchanged = changes.unchanged - changedInPicture;
    if (unchanged >= 1) lines.push_back(std::to_string(unchanged) + " more unchanged.");
    for (const auto& line : lines) text += "\n" + line;
    return text;
}

}  // namespace

ScreenAfterArgument ScreenAfterArgument::read(const nlohmann::json& arguments) {
    return {stringArgument("then", arguments)};
}

std::shared_ptr<const RGBAImage> pictureBefore(const ScreenAfterArgument& argument, const DeviceRecord& device,
                                               DeviceEngine& engine, const Listings& listings) {
    if (argument.then != "changes") return nullptr;
    const auto earlier = listings.lastListing(device.udid.text());
    if (!earlier) return nullptr;
    try {
        if (undescribedContent(*earlier, listingScreenSize(*earlier, engine.screenSize())).empty()) return nullptr;
        return pictureAsInputLeftIt(engine);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return nullptr;
    }
}

std::vector<MCPContent> screenAfter(const ScreenAfterArgument& argument, const DeviceRecord& device,
                                    DeviceEngine& engine, Listings& listings,
                                    const std::shared_ptr<const RGBAImage>& before) {
    const auto& then = argument.then;
    if (!then || *then == "none") return {};

    // The listing the caller saw, before the new reading replaces it.
    const auto earlier = listings.lastListing(device.udid.text());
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
    listings.rememberListing(tree, device.udid.text());

    if (*then == "changes" && earlier) {
        const ScreenChanges changes(*earlier, tree, screen);
        if (!changes.isNewScreen && changes.refsKept)
            return {MCPContent::makeText(changesAnswer(changes, tree, screen, engine, before))};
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
