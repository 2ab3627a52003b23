/*
 * Reads one display out of the text of dumpsys display and derives facts from it. parse() settles
 * on a single line and takes the fields from that line alone, through the numbered patterns and
 * the strict number readers; only the pixel size is required, and other fields keep their empty
 * defaults when their text is missing. physicalSize() and cutoutIsHole() then work on the stored
 * values in the orientation the device reported, without turning them upright.
 */
#include "catalog/AndroidDisplay.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace tolvane {
namespace {

// A plain decimal literal filling the whole text.
std::optional<double> number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    double value = 0;
    // The end must be the text's end, so "60.0" gives 60, while "1.2.3", which the patterns let
    // through, gives none.
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// A number too large for 64 bits gives none, not a clamped value.
std::optional<std::int64_t> integer(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// Built once, on the first call. Callers pick by position: 0 pixel size, 1 density and dpi, 2
// corner radius, 3 supported rates, 4 render rate, 5 rectangle edges. The index is not checked, so
// a reordering must be carried to the callers.
const text::Regex& pattern(int which) {
    static const text::Regex patterns[] = {
        text::Regex(R"((\d+) x (\d+))"),
        text::Regex(R"(density (\d+), ([\d.]+) x ([\d.]+) dpi)"),
        text::Regex(R"(RoundedCorner\{position=\w+, radius=(\d+))"),
        text::Regex(R"(supportedRefreshRates \[([\d., ]+)\])"),
        text::Regex(R"(renderFrameRate ([\d.]+))"),
        text::Regex(R"(Rect\((-?\d+), (-?\d+) - (-?\d+), (-?\d+)\))"),
    };
    return patterns[which];
}

std::optional<std::string> group(const text::Regex::Match& match, std::size_t index) {
    return index < match.groups.size() ? match.groups[index] : std::nullopt;
}

// Returns the first rectangle with an area; entries such as "Rect(0, 0 - 0, 0)" are passed over.
// The text gives edges, not a size: "Rect(510, 0 - 570, 80)" becomes origin (510, 0) and size 60 x
// 80.
std::optional<Rect> cutoutOf(std::string_view line) {
    constexpr std::string_view opening = "boundingRect={Bounds=[";
    auto start = line.find(opening);
    if (start == std::string_view::npos) return std::nullopt;
    start += opening.size();
    auto end = line.find("]}", start);
    if (end == std::string_view::npos) return std::nullopt;
    for (const auto& match : pattern(5).allMatches(line.substr(start, end - start))) {
        auto left = number(group(match, 1)), top = number(group(match, 2)), right = number(group(match, 3)),
             bottom = number(group(match, 4));
        if (!left || !top || !right || !bottom) continue;
        Rect rect(*left, *top, *right - *left, *bottom - *top);
        if (std::abs(rect.size.width) > 0 && std::abs(rect.size.height) > 0) return rect;
    }
    return std::nullopt;
}

}  // namespace

bool AndroidDisplay::cutoutIsHole() const {
    if (!cutout) return false;
    // A rectangle whose right edge is given before its left has a negative width, so the true
    // edges are worked out first.
    const double minX = std::min(cutout->origin.x, cutout->origin.x + cutout->size.width);
    const double maxX = std::max(cutout->origin.x, cutout->origin.x + cutout->size.width);
    const double minY = std::min(cutout->origin.y, cutout->origin.y + cutout->size.height);
    // Half a pixel of slack counts as touching. On a 1080 wide display, a cutout from x 510 to 570
    // with its top at 30 is a hole; with its top at 0 it is not.
    return minY > 0.5 && minX > 0.5 && maxX < pixels.width - 0.5;
}

std::optional<Size> AndroidDisplay::physicalSize() const {
    if (!xdpi || !ydpi) return std::nullopt;
    auto plausible = [](double dpi) { return dpi > 100 && dpi < 1000; };
    if (!plausible(*xdpi) || !plausible(*ydpi)) return std::nullopt;
    // For example, 1080 pixels at 400 dpi make 2.7 inches, or 68.58 mm.
    Size size{pixels.width / *xdpi * 25.4, pixels.height / *ydpi * 25.4};
    if (density > 0) {
        const double nominalWidth = pixels.width / static_cast<double>(density) * 25.4;
        // The pixels cancel out, leaving density over xdpi: 480 over 400 is 1.2 and passes, 420
        // over 200 is 2.1 and gives none. The negated test also rejects the NaN that a zero width
        // produces.
        if (!(std::abs(size.width / nominalWidth - 1) < 0.6)) return std::nullopt;
    }
    return size;
}

std::optional<AndroidDisplay> AndroidDisplay::parse(std::string_view dumpsysDisplay,
                                                    std::optional<std::int64_t> density) {
    std::vector<std::string_view> displayLines;
    for (auto line : text::nonEmptyLines(dumpsysDisplay))
        if (line.find("DisplayDeviceInfo{") != std::string_view::npos) displayLines.push_back(line);
    if (displayLines.empty()) return std::nullopt;

    // The first internal display that is on ends the search. Failing that, the first internal one
    // is kept, and failing that, the first display line of any type.
    std::optional<std::string_view> chosen;
    for (auto line : displayLines)
        if (line.find("type INTERNAL") != std::string_view::npos) {
            if (line.find("state ON") != std::string_view::npos) {
                chosen = line;
                break;
            }
            if (!chosen) chosen = line;
        }
    const std::string_view line = chosen.value_or(displayLines.front());

    // Takes the first "N x N" on the line, so the pixel size has to come before other pairs of
    // that form.
    auto size = pattern(0).firstMatch(line);
    if (!size) return std::nullopt;
    auto width = integer(group(*size, 1)), height = integer(group(*size, 2));
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;

    AndroidDisplay display;
    display.pixels = Size{static_cast<double>(*width), static_cast<double>(*height)};
    if (auto dpi = pattern(1).firstMatch(line)) {
        display.density = density ? *density : integer(group(*dpi, 1)).value_or(0);
        display.xdpi = number(group(*dpi, 2));
        display.ydpi = number(group(*dpi, 3));
    } else {
        display.density = density.value_or(0);
    }
    display.cutout = cutoutOf(line);
    display.isRound = line.find("FLAG_ROUND") != std::string_view::npos;
    // A radius of 0 leaves the field empty, the same as a line without corners.
    if (auto corner = pattern(2).firstMatch(line))
        if (auto radius = number(group(*corner, 1)); radius && *radius > 0) display.cornerRadius = radius;
    // Keeps the highest supported rate: "60.0, 120.0" gives 120. The render rate is read only when
    // the line has no such list.
    if (auto rates = pattern(3).firstMatch(line)) {
        const auto list = group(*rates, 1).value_or("");
        for (auto piece : text::nonEmptyPieces(list, ',')) {
            // The blank after a comma must go first, since number() refuses text with a leading
            // space.
            auto rate = number(std::string(text::trimmedSpacesAndTabs(piece)));
            if (rate && (!display.refreshRate || *rate > *display.refreshRate)) display.refreshRate = rate;
        }
    } else if (auto render = pattern(4).firstMatch(line)) {
        display.refreshRate = number(group(*render, 1));
    }
    return display;
}

// Covers the same fields as the defaulted ==; the cutout is flattened to four numbers and stays
// optional.
std::size_t AndroidDisplay::hashValue() const {
    std::optional<std::vector<double>> cut;
    if (cutout) cut = std::vector<double>{cutout->origin.x, cutout->origin.y, cutout->size.width, cutout->size.height};
    return hashFields(pixels.width, pixels.height, density, xdpi, ydpi, cut, cornerRadius, refreshRate, isRound);
}

}  // namespace tolvane
