/*
 * Decides which device model, colour and rotation a picture should be framed with, from whatever
 * the device reports about itself. Televisions, headsets and Wear OS watches get generic models at
 * once; other devices are looked up in the catalogue, and the picture's proportions then choose
 * between the model's screen and, for a foldable, its opened form. When nothing is found or
 * nothing fits, a generic model shaped by the picture stands in. A reported orientation is used
 * only where its parity agrees with the shape chosen. In the calls that build the frame, the last
 * argument is true for generic models and false for catalogued ones.
 */
#include "frames/FrameResolution.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/QuarterTurns.h"

namespace tolvane {
namespace {

using M = DeviceModel;

bool beginsWith(const std::optional<std::string>& text, std::string_view prefix) {
    return text && text->starts_with(prefix);
}

// A square picture counts as upright, and so does a missing one.
bool isLandscape(const std::optional<Size>& picture) {
    return picture && picture->width > picture->height;
}

// A reported orientation counts only when it agrees with the picture's
// shape: even turns for an upright picture, odd ones for a landscape one.
std::int64_t orientation(std::int64_t fallback, bool landscape, std::optional<std::int64_t> reported) {
    if (!reported) return fallback;
    // With a landscape picture a reported 1 is kept, while a reported 2 is odd nowhere and yields
    // the fallback.
    const std::int64_t turns = quarterTurnsModulo4(*reported);
    return (turns % 2 == 1) == landscape ? turns : fallback;
}

std::optional<Size> pictureOrPanel(const std::optional<Size>& picture,
                                   const std::optional<AndroidDisplay>& panel) {
    if (picture) return picture;
    if (panel) return panel->pixels;
    return std::nullopt;
}

// The whole key must be a decimal integer: "12" gives 12, while "12a", an empty key or a number
// too large for 64 bits gives 0. Such keys therefore rank before the positive codes in
// colorwayOf().
std::int64_t numericKey(const std::string& key) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (error != std::errc{} || end != key.data() + key.size()) return 0;
    return value;
}

// The reported colour when the model lists it, else the one with the
// smallest code.
std::optional<M::Colorway> colorwayOf(const M& model, const std::optional<std::string>& enclosureColor) {
    if (enclosureColor) {
        if (auto found = model.colors.find(*enclosureColor); found != model.colors.end())
            return found->second;
    }
    if (model.colors.empty()) return std::nullopt;
    // Codes are compared as numbers because as text "10" would come before "2". The strict
    // comparison keeps the earlier entry on a tie.
    auto best = model.colors.begin();
    for (auto it = model.colors.begin(); it != model.colors.end(); ++it)
        if (numericKey(it->first) < numericKey(best->first)) best = it;
    return best->second;
}

// Rounds up to the next multiple of 16: 1170 becomes 1184, and 1920 stays 1920.
double paddedTo16(std::int64_t pixels) {
    return static_cast<double>((pixels + 15) / 16 * 16);
}

// A model together with the turns that make it match the picture and the relative error of the
// proportions, 0 being exact.
struct Choice {
    M model;
    std::int64_t turns = 0;
    double error = 0;
};

// The candidate whose screen has the picture's proportions, upright or on
// its side, within 1.5 %. A picture of the screen's pixels padded to
// multiples of 16 (as video encoders deliver them) counts as exact.
std::optional<Choice> bestFit(const std::vector<M>& candidates, Size picture) {
    const double ratio = picture.width / picture.height;
    std::optional<Choice> best;
    for (const auto& candidate : candidates) {
        const double a = static_cast<double>(candidate.screenPixels.width) /
                         static_cast<double>(candidate.screenPixels.height);
        const double pw = paddedTo16(candidate.screenPixels.width);
        const double ph = paddedTo16(candidate.screenPixels.height);
        // The error is relative. A 1170 × 2532 screen has a = 0.462; its padded picture, 1184 ×
        // 2544, is about 0.7 % off but is set to 0, so that padding cannot make another candidate
        // look closer.
        const double upright = picture.width == pw && picture.height == ph ? 0 : std::abs(ratio / a - 1);
        const double sideways = picture.width == ph && picture.height == pw ? 0 : std::abs(ratio * a - 1);
        // An upright screen shown sideways is assumed to have three quarter turns, a landscape or
        // square one a single turn. The caller may replace this with a reported turn of the same
        // parity.
        const std::int64_t sidewaysTurns = a < 1 ? 3 : 1;
        // Until something fits, the limit is 1.5 %; afterwards a candidate has to be strictly
        // better. Ties thus go to the earlier candidate, and to upright before sideways.
        if (upright < (best ? best->error : 0.015)) best = Choice{candidate, 0, upright};
        if (sideways < (best ? best->error : 0.015)) best = Choice{candidate, sidewaysTurns, sideways};
    }
    return best;
}

bool hasPowerButton(const M& model) {
    return std::any_of(model.buttons.begin(), model.buttons.end(),
                       [](const auto& button) { return button.role == M::ButtonRole::power; });
}

}  // namespace

// Derives the opened form of a foldable from its closed model and inner screen; a model without a
// second screen comes back unchanged. The body becomes twice as wide and half as deep.
DeviceModel DeviceCatalog::unfolded(const DeviceModel& model) {
    if (!model.secondScreen) return model;
    const auto& inner = *model.secondScreen;
    // The inner screen is laid with its long side across, whichever way its pixels are listed.
    // Pixels over ppi times 25.4 gives millimetres: 2000 pixels at 400 ppi make 127 mm.
    const std::int64_t longSide = std::max(inner.pixels.width, inner.pixels.height);
    const std::int64_t shortSide = std::min(inner.pixels.width, inner.pixels.height);
    const double ppi = static_cast<double>(inner.ppi);
    const double width = static_cast<double>(longSide) / ppi * 25.4;
    const double height = static_cast<double>(shortSide) / ppi * 25.4;

    DeviceModel open = model;
    open.body = {2 * model.body.width, model.body.height, model.body.depth / 2};
    const double ox = (open.body.width - width) / 2, oy = (open.body.height - height) / 2;
    open.screen = {ox, oy, width, height};
    open.screenPixels = {longSide, shortSide};
    open.screenCorners = inner.corners;
    open.bodyCorners.clear();
    // Adding the narrower margin keeps the body's corner roughly parallel to the screen's: a
    // radius of 8 mm with margins of 3 and 2 gives 10.
    for (double corner : inner.corners) open.bodyCorners.push_back(corner + std::min(ox, oy));
    open.buttons.clear();
    for (auto button : model.buttons) {
        // The closed body becomes the right half, so buttons on its left side are dropped and
        // those on top or bottom move right by one closed width: with a 75 mm body, a start of 50
        // becomes 125. The width has to come from the closed model, as the open one is already
        // doubled. The loop works on copies, so the closed model keeps its values.
        if (button.side == M::Side::left) continue;
        if (button.side == M::Side::top || button.side == M::Side::bottom) button.start += model.body.width;
        open.buttons.push_back(button);
    }
    open.cutout = std::nullopt;
    open.bezel.clear();
    // With the second screen gone, unfolding the result again changes nothing. The flag below
    // tells frame() to shift the reported orientation.
    open.secondScreen = std::nullopt;
    open.foldsInHalf = true;
    return open;
}

DeviceFrame DeviceCatalog::frame(const std::optional<std::string>& productType,
                                 const std::optional<std::string>& enclosureColor, bool isPad,
                                 std::optional<Size> screenPixels,
                                 std::optional<std::int64_t> orientationTurns, bool isAndroid,
                                 const std::optional<std::string>& codename,
                                 const std::optional<AndroidDisplay>& panel,
                                 std::optional<WearOSShape> wearOS, bool television) {
    std::optional<Size> picture;
    // A size with a zero or negative side is treated as no picture, which keeps the later ratios
    // free of division by zero.
    if (screenPixels && screenPixels->width > 0 && screenPixels->height > 0) picture = screenPixels;
    const bool landscape = isLandscape(picture);
    const std::int64_t uprightOrSideways = landscape ? 3 : 0;

    // Televisions and headsets are always drawn unturned, so the reported orientation is ignored
    // here and in the next block.
    if (television) {
        M model = genericTV(pictureOrPanel(picture, panel));
        model.name = "Android TV";
        return frame(model, std::nullopt, 0, true);
    }
    if (productType && !isAndroid) {
        if (productType->starts_with("AppleTV"))
            return frame(genericTV(pictureOrPanel(picture, panel)), std::nullopt, 0, true);
        if (productType->starts_with("RealityDevice"))
            return frame(genericVision(picture), std::nullopt, 0, true);
    }
    if (wearOS) {
        return frame(genericWearOS(*wearOS, pictureOrPanel(picture, panel)), std::nullopt,
                     orientation(uprightOrSideways, landscape, orientationTurns), true);
    }

    // An Android device is looked up by product type and codename first, then in the general
    // lookup by product type alone.
    std::optional<M> found = isAndroid ? androidModel(productType, codename) : model(productType);
    if (!found && isAndroid) found = model(productType);
    if (!found) {
        M stand = isAndroid                          ? genericAndroid(isPad, picture, panel)
                  : beginsWith(productType, "Watch") ? genericWatch(picture)
                                                     : generic(isPad, picture);
        return frame(stand, std::nullopt, orientation(uprightOrSideways, landscape, orientationTurns), true);
    }

    M catalogued = std::move(*found);
    // The panel's cutout only fills a gap; one from the catalogue wins. It is added before
    // unfolding, which clears the cutout, so it appears only on the closed form.
    if (panel && !catalogued.cutout) catalogued = withPanelCutout(std::move(catalogued), *panel);
    const auto colorway = colorwayOf(catalogued, enclosureColor);

    if (!picture) {
        // Without a picture nothing confirms a sideways pose, so only even turns are believed: 2
        // stays 2, while 1 and 3 become 0.
        const std::int64_t turns = orientationTurns && quarterTurnsModulo4(*orientationTurns) % 2 == 0
                                       ? quarterTurnsModulo4(*orientationTurns)
                                       : 0;
        return frame(catalogued, colorway, turns, false);
    }

    // The closed form comes first and so wins if both fit equally well.
    std::vector<M> candidates{catalogued};
    if (catalogued.secondScreen) candidates.push_back(unfolded(catalogued));
    if (auto best = bestFit(candidates, *picture)) {
        std::int64_t turns = best->turns;
        if (orientationTurns) {
            // The opened foldable's picture stands a quarter turn from the
            // orientation the device reports for its outer screen.
            const std::int64_t reported =
                quarterTurnsModulo4(*orientationTurns - (best->model.foldsInHalf ? 1 : 0));
            // Only the parity can be checked against the picture; the report then settles which of
            // the two opposite directions it is. For an opened foldable drawn upright, a reported
            // 1 becomes 0 and is accepted.
            if (reported % 2 == turns % 2) turns = reported;
        }
        return frame(best->model, colorway, turns, false);
    }

    // No screen of the model has the picture's proportions: a generic model
    // of its kind, named and finished like it, fitted to the picture.
    const bool pad = catalogued.kind == M::Kind::pad;
    M stand = catalogued.kind == M::Kind::watch ? genericWatch(picture)
              : hasPowerButton(catalogued)      ? genericAndroid(pad, picture)
                                                : generic(pad, picture);
    // Name, finish and edge carry over from the catalogued model; body, screen and buttons stay
    // those of the generic one.
    stand.name = catalogued.name;
    stand.finish = catalogued.finish;
    stand.edge = catalogued.edge;
    stand.identifiers.clear();
    const std::int64_t fallback = picture->width / picture->height > 1 ? 3 : 0;
    // The colour was chosen from the catalogued model and is still used, although the shape is
    // generic.
    return frame(stand, colorway, orientation(fallback, landscape, orientationTurns), true);
}

}  // namespace tolvane
