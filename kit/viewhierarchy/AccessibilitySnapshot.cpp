/*
 * Turns a list of accessibility elements and one screenshot into a view snapshot. build settles
 * the screen's size in points, turns the screenshot to match it and derives the pixels per point;
 * these three then serve every element. It goes through the elements once in list order, giving
 * each a node whose id is its place in the node list, so a parent has to come before its children
 * to be linked. Each node's picture is cut from the turned screenshot, and its background colour
 * is judged from that cut-out, leaving out what later elements cover. Nothing is kept between
 * calls.
 */
#include "viewhierarchy/AccessibilitySnapshot.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "foundation/Localization.h"
#include "media/AreaAveraging.h"
#include "media/FrameRotator.h"

namespace tolvane::AccessibilitySnapshot {

namespace {

// An empty text counts the same as a missing one, both for titles and for properties.
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// The first text that isn't empty wins, in the order of the list below: an element with an empty
// label and the value "50%" is titled "50%". The list holds pointers, so the texts aren't copied.
std::optional<std::string> elementTitle(const AccessibilityTree::Node& element) {
    for (const auto* text : {&element.label, &element.value, &element.identifier, &element.placeholder}) {
        if (nonEmpty(*text)) return **text;
    }
    return std::nullopt;
}

// Where the element shows on a screen of `screen` points.
Rect onScreenFrame(const AccessibilityTree::Node& element, const Rect& screen) {
    // The application stands for the whole screen, whatever frame it reports.
    if (element.isApplication()) return screen;
    if (!element.frame) return Rect(0, 0, 0, 0);
    auto visible = element.frame->intersection(screen);
    // An element wholly off the screen, or without area, keeps its reported frame, so it still has
    // a place in the tree. Cutting a picture for it then comes to nothing in cropPicture.
    if (visible.isNull() || !(visible.size.width > 0) || !(visible.size.height > 0)) return *element.frame;
    return visible;
}

// Samples along each side of the grid that dominantColor judges, 24 × 24 = 576 in all.
constexpr int sampleSide = 24;

}  // namespace

std::shared_ptr<const RGBAImage> orientedScreenshot(const std::shared_ptr<const RGBAImage>& screenshot, Size screenSize,
                                                    std::optional<std::int64_t> turns) {
    if (!screenshot) return screenshot;
    const bool screenLandscape = screenSize.width > screenSize.height;
    const bool pictureLandscape = screenshot->width > screenshot->height;
    // Only a difference between landscape and portrait causes a turn. A square counts as portrait
    // on both sides, and a picture that is upside down stays as it is.
    if (screenLandscape == pictureLandscape) return screenshot;
    int by = 1;
    // Odd turns are brought into 1 or 3, negative ones too: −1 gives (−1 + 4) % 4 = 3, and 5 gives
    // 1. Even turns contradict the differing shapes, so they are ignored and a single quarter turn
    // is used.
    if (turns && *turns % 2 != 0) by = static_cast<int>(((*turns % 4) + 4) % 4);
    auto turned = rotatedImage(screenshot, by);
    // When the rotation gives no picture, the unturned one is still returned rather than none.
    return turned ? turned : screenshot;
}

std::shared_ptr<const ViewImage> cropPicture(const RGBAImage& picture, const Rect& frame, double scale) {
    if (!picture.isValid()) return nullptr;
    const Rect scaled{frame.origin.x * scale, frame.origin.y * scale, frame.size.width * scale,
                      frame.size.height * scale};
    // This has to come before the casts to int below, since converting an infinite or NaN value to
    // int is undefined.
    if (!std::isfinite(scaled.origin.x) || !std::isfinite(scaled.origin.y) || !std::isfinite(scaled.size.width) ||
        !std::isfinite(scaled.size.height))
        return nullptr;
    // Widening comes before the cut to the picture's edges, so the rounding can't reach past the
    // last row or column. The casts and the row copies below rely on that.
    const auto crop = outwardToWholePixels(scaled).intersection(Rect(0, 0, picture.width, picture.height));
    if (crop.isNull() || !(crop.size.width >= 1) || !(crop.size.height >= 1)) return nullptr;

    const int x0 = static_cast<int>(crop.origin.x);
    const int y0 = static_cast<int>(crop.origin.y);
    auto part = std::make_shared<RGBAImage>();
    part->width = static_cast<int>(crop.size.width);
    part->height = static_cast<int>(crop.size.height);
    part->pixels.resize(part->bytesPerRow() * static_cast<std::size_t>(part->height));
    bool opaque = true;
    for (int y = 0; y < part->height; ++y) {
        // Four bytes a pixel with rows packed without gaps: the first byte of a row lies at ((y0 +
        // y) × width + x0) × 4. The row number is widened to size_t first, so large pictures don't
        // overflow int.
        const auto* from = &picture.pixels[(static_cast<std::size_t>(y0 + y) * picture.width + x0) * 4];
        auto* to = &part->pixels[static_cast<std::size_t>(y) * part->bytesPerRow()];
        std::copy(from, from + part->bytesPerRow(), to);
        // The alpha scan ends at the first pixel that isn't fully opaque, while the copying goes
        // on for all rows. The result becomes the flag beside the picture, true when some pixel
        // has an alpha under 255.
        for (int x = 0; x < part->width && opaque; ++x) opaque = to[x * 4 + 3] == 255;
    }
    return std::make_shared<const ViewImage>(ViewImage{std::move(part), !opaque});
}

// Texts that are missing or empty leave no property, and neither do missing numbers or frames.
// Enabled and selected are listed whether true or false, focused only when true.
std::vector<Property> elementProperties(const AccessibilityTree::Node& element) {
    std::vector<Property> properties{{"type", PropertyValue::text(element.type)}};
    auto addText = [&](const char* name, const std::optional<std::string>& text) {
        if (nonEmpty(text)) properties.push_back({name, PropertyValue::text(*text)});
    };
    addText("label", element.label);
    addText("value", element.value);
    addText("identifier", element.identifier);
    addText("hint", element.hint);
    addText("placeholder", element.placeholder);
    addText("url", element.url);
    if (!element.traits.empty()) {
        std::string traits;
        for (const auto& trait : element.traits) traits += (traits.empty() ? "" : ", ") + trait;
        properties.push_back({"traits", PropertyValue::text(traits)});
    }
    properties.push_back({"enabled", PropertyValue::boolean(element.isEnabled)});
    properties.push_back({"selected", PropertyValue::boolean(element.isSelected)});
    if (element.isFocused) properties.push_back({"focused", PropertyValue::boolean(true)});
    if (element.headingLevel) properties.push_back({"headingLevel", PropertyValue::integer(*element.headingLevel)});
    // This is the frame as reported; the node's own frame may be cut to the screen.
    if (element.frame) properties.push_back({"frame", PropertyValue::rect(*element.frame)});
    if (auto point = element.usableActivationPoint()) properties.push_back({"activationPoint", PropertyValue::point(*point)});
    if (element.pid) properties.push_back({"processIdentifier", PropertyValue::integer(*element.pid)});
    return properties;
}

// Works in two passes: it sorts the samples that count into coarse colour buckets, then averages
// the fullest bucket. `frame` and `covering` have to be in the same coordinates, while the picture
// is taken to fill the frame whatever its pixel size.
std::optional<ColorValue> dominantColor(const RGBAImage& picture, const Rect& frame, const std::vector<Rect>& covering) {
    if (!picture.isValid()) return std::nullopt;
    std::vector<Rect> covers;
    // Covers that don't touch the frame are dropped here, so each sample is tested only against
    // those that can matter. A null frame has no covers.
    if (!frame.isNull()) {
        for (const auto& cover : covering) {
            if (cover.intersects(frame)) covers.push_back(cover);
        }
    }
    // A frame with a negative width or height is turned positive, so the sample centres below run
    // from its left and top edges.
    const auto upright = frame.standardized();

    struct Bucket {
        std::uint64_t count = 0;
        std::uint64_t red = 0, green = 0, blue = 0;
    };
    // The key packs the top four bits of each channel: red 200, green 100, blue 50 become 12, 6
    // and 3, key 12 × 256 + 6 × 16 + 3 = 3171. Near shades, such as those of a light gradient,
    // mostly count together this way.
    std::map<int, Bucket> buckets;
    std::uint64_t counted = 0;
    // The picture over transparent black, averaged down to 24 × 24 samples;
    // the colour sums are weighted by alpha, so they are 255 times larger.
    AreaAveraging::sumAreas(picture, sampleSide, sampleSide, AreaAveraging::Weighting::premultiplied,
                            [&](int row, const std::uint64_t* sums, const std::uint64_t* counts) {
                                for (int column = 0; column < sampleSide; ++column) {
                                    const auto* sum = sums + column * 4;
                                    const auto count = counts[column];
                                    const auto alpha = AreaAveraging::roundedAverage(sum[3], count);
                                    // A sample has to be nearly opaque to count; an average alpha
                                    // of 240 is already too little.
                                    if (alpha < 241) continue;
                                    if (!covers.empty()) {
                                        // The middle of the sample within the frame: in a frame
                                        // 240 points wide starting at 0, column 0 lies at 240 ×
                                        // 0.5 / 24 = 5.
                                        const Point centre{
                                            upright.origin.x + upright.size.width * (column + 0.5) / sampleSide,
                                            upright.origin.y + upright.size.height * (row + 0.5) / sampleSide};
                                        if (std::any_of(covers.begin(), covers.end(),
                                                        [&](const Rect& cover) { return cover.contains(centre); }))
                                            continue;
                                    }
                                    // Dividing by count × 255 undoes the weighting by alpha and
                                    // gives a channel from 0 to 255. An opaque area of red 200
                                    // sums to 200 × 255 × count and so yields 200.
                                    const int red = AreaAveraging::roundedAverage(sum[0], count * 255);
                                    const int green = AreaAveraging::roundedAverage(sum[1], count * 255);
                                    const int blue = AreaAveraging::roundedAverage(sum[2], count * 255);
                                    auto& bucket = buckets[(red >> 4) * 256 + (green >> 4) * 16 + (blue >> 4)];
                                    ++bucket.count;
                                    bucket.red += red;
                                    bucket.green += green;
                                    bucket.blue += blue;
                                    ++counted;
                                }
                            });
    // At least 87 of the 576 samples have to count, as 86 × 100 is still under 8640. With fewer,
    // too little of the element shows to name a colour.
    if (counted * 100 < 8640) return std::nullopt;
    const Bucket* best = nullptr;
    for (const auto& [key, bucket] : buckets) {
        // With equal counts the lower key stays, because the map runs in key order and only a
        // larger count replaces the best. The result is therefore the same on each run.
        if (!best || bucket.count > best->count) best = &bucket;
    }
    // With 200 samples counted, a bucket of 66 is too small (198 < 200) and one of 67 is enough.
    if (!best || best->count * 3 < counted) return std::nullopt;
    // Dividing the sums by count × 255 averages them and brings the channels to 0…1 in one step.
    // The average is of the real sample colours, not of the bucket's coarse key.
    const double scale = static_cast<double>(best->count) * 255;
    return ColorValue{std::nullopt, best->red / scale, best->green / scale, best->blue / scale, 1};
}

ViewHierarchySnapshot build(const AccessibilityTree& tree, const std::shared_ptr<const RGBAImage>& screenshot,
                            const std::string& deviceName, std::vector<AgentText> notes,
                            std::optional<std::int64_t> turns) {
    Size screenSize;
    // The tree's display size goes first, then the application's size, then the screenshot's
    // pixels. In the last case a point is a pixel and the scale comes out as 1.
    if (tree.displaySize)
        screenSize = *tree.displaySize;
    else if (auto application = tree.applicationSize())
        screenSize = *application;
    else if (screenshot)
        screenSize = Size{static_cast<double>(screenshot->width), static_cast<double>(screenshot->height)};
    // The caller's turns take precedence over those the tree reports.
    if (!turns) turns = tree.interfaceTurns();

    const auto oriented = orientedScreenshot(screenshot, screenSize, turns);
    const double pixelWidth = oriented ? oriented->width : 0;
    // A picture 1170 pixels wide on a screen of 390 points gives 3. The width is taken after
    // turning, since before it the picture's height would be measured. The lower limit of 1 avoids
    // dividing by zero, and without a screenshot the scale is 0.
    const double scale = pixelWidth / std::max(1.0, screenSize.width);
    const Rect screen(0, 0, screenSize.width, screenSize.height);

    std::vector<ViewNode> nodes;
    nodes.reserve(tree.nodes.size());
    std::map<std::int64_t, std::int64_t> nodeOfIndex;
    for (std::size_t position = 0; position < tree.nodes.size(); ++position) {
        const auto& element = tree.nodes[position];
        const bool application = element.isApplication();
        std::optional<std::int64_t> parent;
        if (element.parent) {
            // Parents are named by element index, but nodes by their place in `nodes`, hence the
            // map. A parent that hasn't come yet isn't found and the node becomes a root. The
            // element itself is entered only afterwards, so it can't become its own parent.
            if (auto found = nodeOfIndex.find(*element.parent); found != nodeOfIndex.end()) parent = found->second;
        }
        const Rect frame = onScreenFrame(element, screen);
        const auto id = static_cast<std::int64_t>(nodes.size());
        nodeOfIndex[element.index] = id;

        ViewNode node;
        node.id = id;
        // Elements without an object ID get one counted from 1: index 0 becomes "e1".
        node.objectID = element.objectID.empty() ? "e" + std::to_string(element.index + 1) : element.objectID;
        node.className = application ? "Application" : element.type;
        node.kind = application ? ViewNode::Kind::window : ViewNode::Kind::element;
        node.parent = parent;
        node.depth = element.depth;
        node.frame = frame;
        // Keeps the reported frame uncut, while node.frame is limited to the screen where the two
        // overlap.
        node.localFrame = element.frame ? *element.frame : frame;
        node.bounds = Rect(0, 0, frame.size.width, frame.size.height);
        node.image = oriented ? cropPicture(*oriented, frame, scale) : nullptr;
        node.title = elementTitle(element);
        node.sections = {PropertySection{"Accessibility", elementProperties(element)}};
        if (!application && node.image) {
            // Elements that come later in the list are drawn over this one.
            std::vector<Rect> covering;
            for (std::size_t later = 0; later < tree.nodes.size(); ++later) {
                if (static_cast<std::int64_t>(later) <= element.index) continue;
                const auto& cover = tree.nodes[later].frame;
                if (cover && cover->size.width > 0 && cover->size.height > 0) covering.push_back(*cover);
            }
            if (auto colour = dominantColor(*node.image->picture, frame, covering))
                node.appearance = ViewNode::Appearance{*colour, 0, 0, std::nullopt};
        }
        // The parent's id comes from the map, so its node is already in the vector and the access
        // is in range.
        if (parent) nodes[static_cast<std::size_t>(*parent)].children.push_back(id);
        nodes.push_back(std::move(node));
    }

    std::optional<std::int64_t> pid;
    // The process ID is that of the first application element, even when that one has none.
    for (const auto& element : tree.nodes) {
        if (element.isApplication()) {
            pid = element.pid;
            break;
        }
    }
    auto appName = tree.appName();
    return ViewHierarchySnapshot(Uuid::random(), ViewHierarchySnapshot::Source::accessibility, deviceName,
                                 appName ? *appName : Localization::lookup("App"), std::nullopt, pid,
                                 Clock::shared()->now(), screenSize, scale, std::move(nodes), {}, {},
                                 std::move(notes), 0);
}

}  // namespace tolvane::AccessibilitySnapshot
