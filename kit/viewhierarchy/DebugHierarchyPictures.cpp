/*
 * Gathers the pictures a debugger answer carries, settles which one a node shows, and cuts pieces
 * out of the screenshot for views whose own picture is no use. drawnPictures collects pictures by
 * object id; ParseState::picture looks in the pictures map first and in the object's own record
 * second. takesScreenPicture and isVisible climb the parent links, which are indexes into nodes,
 * so ancestors have to be there before their children are asked about. cutScreenPictures works on
 * the whole node list and needs both the screenshot and a positive pixelsPerPoint.
 */
#include <algorithm>
#include <cmath>

#include "viewhierarchy/DebugHierarchyJson.h"
#include "viewhierarchy/DebugHierarchyParseState.h"
#include "viewhierarchy/ScreenCover.h"

namespace tolvane::ViewHierarchyParser {

namespace {

using json = nlohmann::json;

// Views the GPU draws: the debugger's pictures of them are empty, so they
// show what the screenshot has under them.
constexpr std::string_view screenDrawnClasses[] = {"_MKMapLayerHostingView", "MKScrollContainerView", "MTKView",
                                                   "SCNView", "ARSCNView", "ARView"};

// Matches anywhere in the name, so module prefixes and subclasses count too: "Demo.MTKViewPlus" is
// taken for its "MTKView".
bool isScreenDrawn(std::string_view className) {
    for (auto name : screenDrawnClasses) {
        if (className.find(name) != std::string_view::npos) return true;
    }
    return false;
}

const json* snapshotRecord(const PropertyTable& properties) { return recordNamed(properties, "snapshotImage"); }

// Descends through each "childGroup". An object without an id or a picture adds no entry, but its
// children are still visited; when an id turns up twice, the later picture replaces the earlier.
void collectPictures(const json* group, std::map<std::string, std::shared_ptr<const ViewImage>>& pictures) {
    for (const json* object : objects(group)) {
        if (auto id = jsonmember::text(*object, "objectID")) {
            if (auto picture = image(snapshotRecord(propertyTable(*object)))) pictures[*id] = std::move(picture);
        }
        auto child = object->find("childGroup");
        if (child != object->end()) collectPictures(&*child, pictures);
    }
}

}  // namespace

std::map<std::string, std::shared_ptr<const ViewImage>> drawnPictures(const json& document) {
    std::map<std::string, std::shared_ptr<const ViewImage>> pictures;
    auto groups = document.find("topLevelGroups");
    // An answer without a "topLevelGroups" object yields an empty map, not an error.
    if (groups == document.end() || !groups->is_object()) return pictures;
    for (const auto& [id, group] : groups->items()) collectPictures(&group, pictures);
    return pictures;
}

std::shared_ptr<const ViewImage> ParseState::picture(const json& object, const PropertyTable& properties,
                                                     std::optional<std::int64_t> parent, bool isRoot,
                                                     const std::optional<std::string>& layerClass,
                                                     const Rect& frame) const {
    const auto id = jsonmember::text(object, "objectID").value_or("");
    std::shared_ptr<const ViewImage> own;
    if (auto drawn = pictures.find(id); drawn != pictures.end())
        own = drawn->second;
    else
        own = image(snapshotRecord(properties));
    // The own picture stands unless every condition for masking holds; a missing layer class
    // compares unequal and ends here too. The qualified call is needed because the member map
    // called objects hides the free function. The test for screen also guards maskedScreen, which
    // dereferences it unchecked.
    if (!own || layerClass != "_UIMultiLayer" ||
        !ViewHierarchyParser::objects(jsonmember::find(object, "childGroup")).empty() ||
        !isVisible(properties, parent, isRoot) || !screen || !(pixelsPerPoint > 0))
        return own;
    auto masked = maskedScreen(*own, frame);
    return masked ? masked : own;
}

// The result has the pixel size of the view's own picture, not of the screenshot crop: each of its
// pixels looks up the matching place in the crop.
std::shared_ptr<const ViewImage> ParseState::maskedScreen(const ViewImage& own, const Rect& frame) const {
    if (!own.picture || !own.picture->isValid() || !screen->isValid()) return nullptr;
    const Rect pixels{frame.origin.x * pixelsPerPoint, frame.origin.y * pixelsPerPoint,
                      frame.size.width * pixelsPerPoint, frame.size.height * pixelsPerPoint};
    // This has to come before the range checks: NaN makes each of those comparisons false, so it
    // would slip through to the integer casts.
    if (!std::isfinite(pixels.origin.x) || !std::isfinite(pixels.origin.y) || !std::isfinite(pixels.size.width) ||
        !std::isfinite(pixels.size.height))
        return nullptr;
    // Half a pixel of overhang is put up with as rounding. On a screenshot 1170 pixels wide at 3
    // pixels per point, a right edge at 390.1 points (1170.3) passes and one at 390.2 (1170.6)
    // doesn't.
    if (pixels.size.width < 1 || pixels.size.height < 1 || pixels.minX() < -0.5 || pixels.minY() < -0.5 ||
        pixels.maxX() > screen->width + 0.5 || pixels.maxY() > screen->height + 0.5)
        return nullptr;
    // Rounding outward can step over the edge again, -0.3 becoming -1, so the crop is cut back to
    // the screenshot before anything is indexed with it.
    const auto crop = outwardToWholePixels(pixels).intersection(Rect(0, 0, screen->width, screen->height));
    if (crop.isNull() || crop.size.width < 1 || crop.size.height < 1) return nullptr;

    // The screenshot's pixels wherever the view's own picture has alpha.
    const auto& shape = *own.picture;
    auto masked = std::make_shared<RGBAImage>();
    masked->width = shape.width;
    masked->height = shape.height;
    masked->pixels.resize(shape.pixels.size());
    for (int y = 0; y < shape.height; ++y) {
        // Samples at the middle of each row. With 2 rows over a crop that starts at 10 and is 4
        // high, the rows read are 11 and 13. The min keeps a rounded-up result on the last row.
        const int sy = std::min(screen->height - 1,
                                static_cast<int>(crop.minY() + (y + 0.5) / shape.height * crop.height()));
        for (int x = 0; x < shape.width; ++x) {
            const int sx = std::min(screen->width - 1,
                                    static_cast<int>(crop.minX() + (x + 0.5) / shape.width * crop.width()));
            const auto* from = &screen->pixels[(static_cast<std::size_t>(sy) * screen->width + sx) * 4];
            const auto at = (static_cast<std::size_t>(y) * shape.width + x) * 4;
            masked->pixels[at] = from[0];
            masked->pixels[at + 1] = from[1];
            masked->pixels[at + 2] = from[2];
            // The two alphas are multiplied, and 127 rounds to the nearest step: 100 and 130 give
            // 13127 / 255 = 51, where plain division would give 50. Colours are copied unscaled.
            masked->pixels[at + 3] = static_cast<std::uint8_t>((from[3] * shape.pixels[at + 3] + 127) / 255);
        }
    }
    return std::make_shared<const ViewImage>(ViewImage{std::move(masked), true});
}

bool ParseState::takesScreenPicture(const json& object, std::optional<std::int64_t> parent, bool isRoot) const {
    auto name = jsonmember::text(object, "className");
    auto id = jsonmember::text(object, "objectID");
    if (!name || !id) return false;
    // For an undrawn object the class test alone decides, before the GPU names or the ancestors
    // are looked at.
    if (undrawn.contains(*id)) return isDeclarativeDrawnView(*name);
    if (!isScreenDrawn(*name)) return false;
    if (isRoot) return true;
    // A GPU-drawn view inside another one is in that one's picture.
    for (auto at = parent; at && *at >= 0 && static_cast<std::size_t>(*at) < nodes.size();
         at = nodes[static_cast<std::size_t>(*at)].parent) {
        if (isScreenDrawn(nodes[static_cast<std::size_t>(*at)].className)) return false;
    }
    return true;
}

// The view's own state is read from its records, with missing entries counting as visible, and the
// ancestors' from their nodes. Alphas are tested one at a time, not multiplied: 0.1 inside 0.05 is
// visible here, though cutScreenPictures, which multiplies, drops it at 0.005.
bool ParseState::isVisible(const PropertyTable& properties, std::optional<std::int64_t> parent, bool isRoot) const {
    if (boolValue(recordNamed(properties, "hidden")).value_or(false)) return false;
    if (auto alpha = number(value(recordNamed(properties, "alpha"))); alpha && *alpha <= 0.01) return false;
    if (isRoot) return true;
    for (auto at = parent; at && *at >= 0 && static_cast<std::size_t>(*at) < nodes.size();
         at = nodes[static_cast<std::size_t>(*at)].parent) {
        const auto& ancestor = nodes[static_cast<std::size_t>(*at)];
        if (ancestor.isHidden || ancestor.alpha <= 0.01) return false;
    }
    return true;
}

// Makes two passes: forward to work out clip, opacity and visible part of each node, then
// backward, from the front view to the rearmost, to cut and cover. Both rely on nodes listing
// parents before children and later siblings in front.
void ParseState::cutScreenPictures() {
    if (!screen || !(pixelsPerPoint > 0) || screenPictureNodes.empty()) return;
    const double scale = pixelsPerPoint;
    const Rect screenRect{0, 0, screen->width / scale, screen->height / scale};

    // Parents come first, so their clip and opacity are known.
    std::vector<Rect> clips(nodes.size());
    std::vector<double> opacities(nodes.size());
    std::vector<std::optional<Rect>> visible(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        const bool root = !node.parent;
        const auto parentIndex = root ? 0 : static_cast<std::size_t>(*node.parent);
        const Rect parentClip = root ? screenRect : clips[parentIndex];
        const double parentOpacity = root ? 1 : opacities[parentIndex];
        opacities[i] = node.isHidden ? 0 : node.alpha * parentOpacity;
        // Only a clipping node narrows what its children may show; otherwise the parent's clip is
        // handed on, so a child can be visible outside its parent's frame.
        clips[i] = node.clipsToBounds ? node.frame.intersection(parentClip) : parentClip;
        const auto shown = node.frame.intersection(parentClip);
        if (opacities[i] > 0.01 && !shown.isNull() && shown.size.width > 0.01 && shown.size.height > 0.01)
            visible[i] = shown;
    }

    auto cover = ScreenCover::make(screen->width, screen->height, scale);
    if (!cover) return;
    // The test runs before the decrement, so the unsigned index goes from size - 1 down to 0
    // without wrapping.
    for (std::size_t i = nodes.size(); i-- > 0;) {
        if (!visible[i]) continue;
        auto& node = nodes[i];
        if (screenPictureNodes.contains(node.id)) {
            auto cut = cover->picture(*screen, node.frame, *visible[i]);
            // When nothing could be cut, the node's image is cleared.
            node.image = cut ? std::make_shared<const ViewImage>(ViewImage{std::move(cut), true}) : nullptr;
            // Views behind don't show through it.
            cover->fill(*visible[i]);
        } else if (node.image && node.image->picture) {
            // A view without a picture, such as a bare container, leaves the cover untouched.
            cover->draw(*node.image->picture, node.frame, *visible[i], opacities[i]);
        }
    }
}

}  // namespace tolvane::ViewHierarchyParser
