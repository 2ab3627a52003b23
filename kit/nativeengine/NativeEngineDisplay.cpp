// Display reports: which of the device's displays is mirrored, its pixels,
// point scale, rotation and zoom, how the device is held, and from that how
// the picture turns and which way the device itself is turned.
#include "nativeengine/NativeEngine.h"

#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/PointSizes.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

namespace {

// Turns a JSON display report into how the mirrored picture is sized and turned. The free helpers
// read single fields and tolerate missing or mistyped ones; pickDisplay and readDisplay build on
// them, and applyDisplayReport drives them all. It parses outside the lock, updates the shared
// orientation state in one locked step, then hands pixels and turns to the video surface and logs
// a change. That state also holds what earlier reports, poses and rotations left, so the same
// report can have a different effect later.
constexpr std::array<std::string_view, 4> rotationNames{"rot0", "rot90", "rot180", "rot270"};

// The index in rotationNames is the number of quarter turns, so the order of that array matters:
// "rot270" gives 3. An unknown name gives none, which callers count as 0 turns or use to reject
// the name.
std::optional<int> rotationTurns(std::string_view name) {
    for (std::size_t turns = 0; turns < rotationNames.size(); ++turns)
        if (rotationNames[turns] == name) return static_cast<int>(turns);
    return std::nullopt;
}

// Adds the interface's rotation to the panel's own: rot90 on a rot270 panel is 1 + 3 = 4, so 0
// turns.
int displayTurns(const NativeEngine::DisplayInfo& info) {
    return (rotationTurns(info.rotation).value_or(0) + rotationTurns(info.nativeRotation).value_or(0)) % 4;
}

// The % of C++ keeps the sign, so a negative count is lifted into 0 to 3: -1 gives -1, then 3.
int turnsModulo(std::int64_t value) { return static_cast<int>(((value % 4) + 4) % 4); }

std::string textOf(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Three-valued on purpose: callers compare with true, so a missing flag counts as not set, while
// applyDisplayReport tells a missing "primary" from a false one.
std::optional<bool> flagOf(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

std::optional<std::int64_t> displayIdOf(const nlohmann::json& display) {
    const auto found = display.find("displayId");
    if (found == display.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

// "type" as a text, or the first key of an object that names it; lower case.
std::string displayType(const nlohmann::json& display) {
    const auto found = display.find("type");
    if (found == display.end()) return {};
    if (found->is_string()) return text::lowercased(found->get<std::string>());
    // An object names its type by its key, as in {"integrated": {}}; the value under the key isn't
    // read.
    if (found->is_object() && !found->empty()) return text::lowercased(found->begin().key());
    return {};
}

// The numbers of an array, nested arrays flattened one level.
std::vector<double> flatNumbers(const nlohmann::json& value) {
    // [[0, 0], [390, 844]] becomes 0, 0, 390, 844. Anything nested deeper, or not a number, is
    // skipped, so callers must check the count.
    std::vector<double> numbers;
    if (!value.is_array()) return numbers;
    for (const auto& element : value) {
        if (element.is_array()) {
            for (const auto& inner : element)
                if (inner.is_number()) numbers.push_back(inner.get<double>());
        } else if (element.is_number()) {
            numbers.push_back(element.get<double>());
        }
    }
    return numbers;
}

std::optional<Size> nativeSizeOf(const nlohmann::json& display) {
    const auto found = display.find("nativeSize");
    if (found == display.end() || !found->is_array() || found->size() != 2) return std::nullopt;
    if (!(*found)[0].is_number() || !(*found)[1].is_number()) return std::nullopt;
    return Size{(*found)[0].get<double>(), (*found)[1].get<double>()};
}

// Rules a display out only on evidence against it. One that tells no size, name, type or flag
// still passes.
bool isMirrorable(const nlohmann::json& display) {
    if (const auto found = display.find("nativeSize"); found != display.end() && found->is_array()) {
        bool numbers = true;
        bool nonPositive = false;
        for (const auto& side : *found) {
            numbers = numbers && side.is_number();
            nonPositive = nonPositive || (side.is_number() && side.get<double>() <= 0);
        }
        // A size with a side of zero or less rules the display out, but only if every side is a
        // number; a malformed size is no evidence.
        if (numbers && nonPositive) return false;
    }
    if (flagOf(display, "external") == true) return false;
    if (text::lowercased(textOf(display, "name")).starts_with("external")) return false;
    const auto type = displayType(display);
    for (const char* never : {"external", "wireless", "virtual", "dfr"})
        if (type.find(never) != std::string::npos) return false;
    return true;
}

// Orders displays by how surely they are lit: 3 active without its backlight told off, 2 not
// active but backlit, 1 active with the backlight off, 0 the rest. A missing "backlightState"
// doesn't lower an active display.
int displayRank(const nlohmann::json& display) {
    const bool active = flagOf(display, "active") == true;
    const auto backlight = textOf(display, "backlightState");
    if (active && backlight != "off") return 3;
    if (!active && (backlight == "activeOn" || backlight == "activeDimmed")) return 2;
    if (active) return 1;
    return 0;
}

// The index of the display to mirror; none without displays.
std::optional<std::size_t> pickDisplay(const nlohmann::json& displays, std::optional<std::int64_t> streamed) {
    // The display the stream says it carries wins over all ranking, even one isMirrorable would
    // refuse. If the report doesn't list it, the choice goes on below.
    if (streamed)
        for (std::size_t i = 0; i < displays.size(); ++i)
            if (displayIdOf(displays[i]) == streamed) return i;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < displays.size(); ++i)
        if (auto id = displayIdOf(displays[i]); id && *id > 0) candidates.push_back(i);
    std::vector<std::size_t> mirrorable;
    for (auto i : candidates)
        if (isMirrorable(displays[i])) mirrorable.push_back(i);
    // Narrowed only if something is left, so a report whose displays all look unsuitable still
    // yields one of them.
    if (!mirrorable.empty()) candidates = mirrorable;
    if (candidates.empty()) return displays.empty() ? std::nullopt : std::optional<std::size_t>(0);
    std::size_t best = candidates.front();
    for (auto i : candidates) {
        const int rank = displayRank(displays[i]);
        const int bestRank = displayRank(displays[best]);
        const bool primary = flagOf(displays[i], "primary") == true;
        const bool bestPrimary = flagOf(displays[best], "primary") == true;
        // Rank decides first, "primary" only breaks a tie, and otherwise the earlier display
        // stays. With ranks 3 and 3 and only the second primary, the second wins; with 3 and 2 the
        // first stays, primary or not.
        if (rank > bestRank || (rank == bestRank && primary && !bestPrimary)) best = i;
    }
    return best;
}

// Fields the display doesn't tell keep the defaults of DisplayInfo. Pixels and scale must be read
// before the zoom, which is worked out from both.
NativeEngine::DisplayInfo readDisplay(const nlohmann::json& display, bool zoomable) {
    NativeEngine::DisplayInfo info;
    if (auto size = nativeSizeOf(display)) info.pixels = *size;
    if (const auto scale = display.find("pointScale");
        scale != display.end() && scale->is_number() && scale->get<double>() > 0)
        info.pointScale = scale->get<double>();
    if (auto rotation = textOf(display, "currentOrientation"); !rotation.empty()) info.rotation = rotation;
    // Unlike the current orientation, which is kept as any non-empty text, the panel's is taken
    // only if rotationTurns knows it.
    if (auto panel = textOf(display, "nativeOrientation"); rotationTurns(panel)) info.nativeRotation = panel;
    info.id = displayIdOf(display);
    if (zoomable) {
        const auto bounds = display.find("bounds");
        const auto numbers = bounds != display.end() ? flatNumbers(*bounds) : std::vector<double>();
        if (numbers.size() == 4 || numbers.size() == 2) {
            // The size is the last pair in both shapes: 390 and 844 of 0, 0, 390, 844, or the two
            // numbers on their own.
            const Size drawn{numbers[numbers.size() - 2], numbers[numbers.size() - 1]};
            info.zoomedPoints = zoomedPointSize(drawn, info.pointScale, info.pixels);
        }
    }
    return info;
}

// Each field is empty when the report doesn't tell it, so that silence isn't taken for upright or
// for not flat.
struct HeldOrientation {
    std::optional<int> nonFlatTurns;
    std::optional<bool> flat;
};

HeldOrientation heldOrientation(const nlohmann::json& report) {
    HeldOrientation held;
    const auto orientation = report.find("orientation");
    if (orientation == report.end() || !orientation->is_object()) return held;
    static constexpr std::array<std::pair<std::string_view, int>, 4> nonFlat{
        {{"portrait", 0}, {"landscapeRight", 1}, {"portraitUpsideDown", 2}, {"landscapeLeft", 3}}};
    const auto name = textOf(*orientation, "currentDeviceNonFlatOrientation");
    for (const auto& [known, turns] : nonFlat)
        if (name == known) held.nonFlatTurns = turns;
    if (const auto lying = orientation->find("currentDeviceOrientation");
        lying != orientation->end() && lying->is_string()) {
        const auto text = lying->get<std::string>();
        held.flat = text == "faceUp" || text == "faceDown";
    }
    return held;
}

}  // namespace

// Keeps the last answer a report gave: applyDisplayReport leaves it alone when a report doesn't
// tell how the device lies.
std::optional<bool> NativeEngine::deviceFlat() const {
    return lock_.around([&] { return deviceFlat_; });
}

void NativeEngine::applyDisplayReport(const nlohmann::json& report) {
    if (!report.is_object()) return;
    const auto displays = report.find("displays");
    if (displays == report.end() || !displays->is_array()) return;
    // One malformed entry drops the whole report before any state is touched.
    for (const auto& display : *displays)
        if (!display.is_object()) return;
    const auto streamed = lock_.around([&] {
        // Kept even if no display can be chosen, because streamInfoEvent applies it again when the
        // stream names another display.
        displayReport_ = report;
        return streamedDisplay_;
    });
    const auto chosen = pickDisplay(*displays, streamed);
    if (!chosen) return;
    const auto& display = (*displays)[*chosen];

    const DisplayInfo info = readDisplay(display, !device_.isWatch() && !device_.isTV());
    const HeldOrientation held = heldOrientation(report);
    std::size_t integrated = 0;
    for (const auto& each : *displays) integrated += isMirrorable(each) && displayType(each) == "integrated" ? 1 : 0;
    // Without a "primary" flag, a mirrorable display with an id other than 1 counts as the inner
    // one, and as a sign of a foldable.
    const bool notFirst = info.id && isMirrorable(display) && *info.id != 1;
    const auto primary = flagOf(display, "primary");
    const double now = hostMediaTime();

    bool changed = false;
    const int turns = lock_.around([&] {
        bool foldable;
        // Once seen as foldable, the device stays so here: a later report with a single integrated
        // display doesn't undo it. A pose is enough as well.
        if (integrated >= 2 || foldsSeen_ || notFirst) {
            foldsSeen_ = true;
            foldable = true;
        } else {
            foldsSeen_ = pose_.has_value();
            foldable = foldsSeen_;
        }
        const bool innerNow = primary ? !*primary : notFirst;
        // Must be compared before display_ is replaced below.
        changed = info != display_;
        if (info.rotation != display_.rotation || info.id != display_.id) displayTurnedAt_ = now;
        // The turns read from the interface hold only for the display and rotation they were read
        // at. Dropping them here keeps a stale value out of the choice of shown below.
        if (treeInterface_ && (treeInterface_->display != info.id || treeInterface_->reported != info.rotation))
            treeInterface_.reset();
        display_ = info;
        if (held.flat) deviceFlat_ = held.flat;
        const int shown = foldable && treeInterface_ ? turnsModulo(treeInterface_->turns) : displayTurns(info);
        orientationTurns_ = shown;
        // During a rotation and for 3 seconds after it, reports may still tell the earlier state,
        // so they don't discard deviceTurns_.
        const bool quiet = rotations_ == 0 && now - rotationEnded_ > 3;
        if (foldable) {
            if (innerShown_ && *innerShown_ != innerNow) {
                swappedAt_ = now;
                // The inner display counts one quarter turn more than the outer, as poseEvent also
                // reckons. Held turns of 3 become 4, so 0, on opening, and -1, so 3 again, on
                // closing.
                if (deviceTurns_) deviceTurns_ = turnsModulo(*deviceTurns_ + (innerNow ? 1 : -1));
            }
            innerShown_ = innerNow;
            deviceTurnsSeeded_ = true;
            // swappedAt_ was just set on a swap, so the turns adjusted above outlast it by at
            // least 3 seconds. A shown of 0 is no contradiction, since an interface can stay
            // upright on a turned device.
            if (quiet && now - swappedAt_ > 3 && deviceTurns_ && shown != 0 && shown != *deviceTurns_)
                deviceTurns_.reset();
        } else if (deviceTurnsSeeded_) {
            // Here the device's own word counts too, even when it says upright: held turns of 1
            // are dropped if the report tells portrait, 0.
            if (quiet && deviceTurns_ &&
                ((shown != 0 && shown != *deviceTurns_) || (held.nonFlatTurns && *held.nonFlatTurns != *deviceTurns_)))
                deviceTurns_.reset();
        } else if (rotations_ == 0) {
            // Happens once, with no rotation under way. The held orientation is stored only where
            // it differs from what is shown; if they agree, deviceTurns_ stays empty.
            deviceTurnsSeeded_ = true;
            if (!deviceTurns_ && held.nonFlatTurns && *held.nonFlatTurns != shown) deviceTurns_ = *held.nonFlatTurns;
        }
        return shown;
    });

    const bool hasPixels = !(info.pixels.width == 0 && info.pixels.height == 0);
    video_->setDisplayPixels(hasPixels ? std::optional<Size>(info.pixels) : std::nullopt);
    // Takes the panel's own turns out again, since the picture arrives in the panel's frame. With
    // rot90 on a rot270 panel, turns is 0, and 0 - 3 = -3 gives 1.
    const int pictureTurns = turnsModulo(turns - rotationTurns(info.nativeRotation).value_or(0));
    const int previousTurns = video_->quarterTurns();
    video_->setQuarterTurns(pictureTurns);
    if (pictureTurns != previousTurns) requestKeyframe();

    // Reports that change nothing about the display are applied without a log line.
    if (changed) {
        std::string line = fmt::format("display {}x{} @{}x {}", static_cast<std::int64_t>(info.pixels.width),
                                       static_cast<std::int64_t>(info.pixels.height),
                                       formatDouble(info.pointScale, true), info.rotation);
        if (info.nativeRotation != "rot0") line += " (panel " + info.nativeRotation + " from the device)";
        if (info.id) line += fmt::format(" (display {} of {})", *info.id, displays->size());
        if (info.zoomedPoints)
            line += fmt::format(" drawn in {}x{} pt (Display Zoom, or a mini)",
                                static_cast<std::int64_t>(info.zoomedPoints->width),
                                static_cast<std::int64_t>(info.zoomedPoints->height));
        Log::info(logPrefix() + line);
    }
}

}  // namespace tolvane
