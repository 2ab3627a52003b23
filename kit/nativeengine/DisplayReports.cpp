// Display reports: the device's description of every display it drives and
// of its physical orientation, read into the shown display (which display
// is mirrored, its pixels, point scale, rotation and zoom), the orientation
// state that rotation and touch rely on, and the surface's display size and
// picture turns. Also the scheduling of the interface-orientation check.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/PointSizes.h"
#include "foundation/QuarterTurns.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"
#include "protocols/displaystream/DisplayChoice.h"

namespace tolvane {

namespace {

namespace choice = quellink::displaystream::choice;

constexpr std::array<std::string_view, 4> rotationNames{"rot0", "rot90", "rot180", "rot270"};

bool knownRotation(std::string_view name) {
    return std::find(rotationNames.begin(), rotationNames.end(), name) != rotationNames.end();
}

// How far the display's picture is turned on the device: its rotation and
// its panel's together.
std::int64_t shownTurns(const NativeEngine::DisplayInfo& display) {
    return quarterTurnsModulo4(NativeEngine::DisplayInfo::turnsOf(display.rotation) + display.panelTurns());
}

// A display's id when it is a JSON integer.
std::optional<std::int64_t> displayIdOf(const nlohmann::json& display) {
    const auto* value = jsonmember::find(display, "displayId");
    if (!value || !value->is_number_integer()) return std::nullopt;
    return jsonmember::whole(display, "displayId");
}

// The numbers of an array that holds only numbers; none otherwise.
std::optional<std::vector<double>> numbersOf(const nlohmann::json* value) {
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<double> numbers;
    for (const auto& element : *value) {
        if (!element.is_number()) return std::nullopt;
        numbers.push_back(element.get<double>());
    }
    return numbers;
}

bool integrated(const nlohmann::json& display) {
    return text::lowercased(choice::typeOf(display)) == "integrated";
}

// The display shown: the streamed one when the report has it; else the
// best lit candidate (mirrorable ones first), primary before others, the
// earlier on a tie; else the first display.
const nlohmann::json* pickDisplay(const nlohmann::json& displays, std::optional<std::int64_t> streamed) {
    if (displays.empty()) return nullptr;
    if (streamed)
        for (const auto& display : displays)
            if (displayIdOf(display) == streamed) return &display;
    std::vector<const nlohmann::json*> candidates;
    for (const auto& display : displays)
        if (const auto id = displayIdOf(display); id && *id > 0) candidates.push_back(&display);
    const auto* best = choice::best(candidates).display;
    return best ? best : &displays.front();
}

// The drawn size from "bounds": [x, y, w, h] or [w, h], nested arrays
// flattened one level.
std::optional<Size> boundsSize(const nlohmann::json& display) {
    const auto* bounds = jsonmember::find(display, "bounds");
    if (!bounds || !bounds->is_array()) return std::nullopt;
    std::vector<double> numbers;
    auto take = [&](const nlohmann::json& value) {
        if (value.is_number()) numbers.push_back(value.get<double>());
    };
    for (const auto& element : *bounds) {
        if (element.is_array())
            for (const auto& inner : element) take(inner);
        else
            take(element);
    }
    if (numbers.size() != 4 && numbers.size() != 2) return std::nullopt;
    return Size{numbers[numbers.size() - 2], numbers[numbers.size() - 1]};
}

NativeEngine::DisplayInfo readDisplay(const nlohmann::json& display, bool drawsZoomed) {
    NativeEngine::DisplayInfo info;
    info.pixels = Size{0, 0};
    if (const auto size = numbersOf(jsonmember::find(display, "nativeSize")); size && size->size() == 2)
        info.pixels = Size{(*size)[0], (*size)[1]};
    const auto scale = jsonmember::real(display, "pointScale");
    info.pointScale = scale && *scale > 0 ? *scale : 3.0;
    info.rotation = jsonmember::text(display, "currentOrientation").value_or("rot0");
    const auto panel = jsonmember::text(display, "nativeOrientation");
    info.nativeRotation = panel && knownRotation(*panel) ? *panel : "rot0";
    info.id = displayIdOf(display);
    if (drawsZoomed)
        if (const auto bounds = boundsSize(display))
            info.zoomedPoints = zoomedPointSize(*bounds, info.pointScale, info.pixels);
    return info;
}

// The device's own orientation: its turns when it stands up, and whether
// it lies flat; each unknown when the report doesn't say.
struct DeviceOrientationReading {
    std::optional<std::int64_t> nonFlatTurns;
    std::optional<bool> flat;
};

DeviceOrientationReading readOrientation(const nlohmann::json& report) {
    DeviceOrientationReading reading;
    const auto& orientation = jsonmember::object(report, "orientation");
    const auto nonFlat = jsonmember::text(orientation, "currentDeviceNonFlatOrientation").value_or("");
    if (nonFlat == "portrait") reading.nonFlatTurns = 0;
    if (nonFlat == "landscapeRight") reading.nonFlatTurns = 1;
    if (nonFlat == "portraitUpsideDown") reading.nonFlatTurns = 2;
    if (nonFlat == "landscapeLeft") reading.nonFlatTurns = 3;
    if (const auto current = jsonmember::text(orientation, "currentDeviceOrientation"))
        reading.flat = *current == "faceUp" || *current == "faceDown";
    return reading;
}

}  // namespace

std::int64_t NativeEngine::DisplayInfo::turnsOf(std::string_view rotation) {
    const auto found = std::find(rotationNames.begin(), rotationNames.end(), rotation);
    return found == rotationNames.end() ? 0 : found - rotationNames.begin();
}

void NativeEngine::turnPicture(int turns) {
    if (turns == state_->video_->quarterTurns()) return;
    state_->video_->setQuarterTurns(turns);
    // Frames sent before the turn, held by a rotation or still on their
    // way, wait for a key frame at the new turns. A report that doesn't turn
    // the picture leaves a rotation's hold to the rotation.
    state_->video_->letGoOfFrames(true);
    requestKeyframe();
}

void NativeEngine::applyDisplayReport(const nlohmann::json& report) {
    const auto* displays = jsonmember::find(report, "displays");
    if (!displays || !displays->is_array()) return;
    for (const auto& display : *displays)
        if (!display.is_object()) return;
    std::lock_guard applying(state_->applyingDisplay_);
    const auto streamed = state_->lock_.around([&] {
        state_->displayReport_ = report;
        return state_->streamedDisplay_;
    });

    const auto* chosen = pickDisplay(*displays, streamed);
    if (!chosen) return;
    const DisplayInfo info = readDisplay(*chosen, !state_->device_.isWatch() && !state_->device_.isTV());
    const DeviceOrientationReading orientation = readOrientation(report);
    const auto integratedCount = static_cast<std::size_t>(std::count_if(
        displays->begin(), displays->end(), [](const auto& d) { return choice::mirrorable(d) && integrated(d); }));
    const bool notFirst = info.id && choice::mirrorable(*chosen) && *info.id != 1;
    const auto primary = jsonmember::flag(*chosen, "primary");
    const double now = hostMediaTime();

    struct Applied {
        bool changed = false;
        bool checkSoon = false;
        std::int64_t turns = 0;
    };
    const Applied applied = state_->lock_.around([&] {
        Applied out;
        bool foldable = false;
        if (integratedCount >= 2 || state_->foldsSeen_ || notFirst) {
            state_->foldsSeen_ = true;
            foldable = true;
        } else {
            state_->foldsSeen_ = state_->pose_.has_value();
            foldable = state_->foldsSeen_;
        }
        const bool innerNow = primary ? !*primary : notFirst;

        out.changed = !(info == state_->display_);
        if (info.rotation != state_->display_.rotation || info.id != state_->display_.id)
            state_->displayTurnedAt_ = now;
        if (state_->treeInterface_ && !(state_->treeInterface_->display == info.id &&
                                        state_->treeInterface_->reported == info.rotation))
            state_->treeInterface_.reset();
        if (orientation.flat) state_->deviceFlat_ = orientation.flat;
        const std::int64_t turns =
            foldable && state_->treeInterface_ ? state_->treeInterface_->turns : shownTurns(info);
        out.turns = turns;

        const bool settled = state_->rotations_ == 0 && now - state_->rotationEnded_ > 3;
        if (foldable) {
            if (state_->innerShown_ && *state_->innerShown_ != innerNow) {
                state_->swappedAt_ = now;
                // The inner screen stands a quarter turn from the cover screen.
                if (state_->deviceTurns_)
                    state_->deviceTurns_ = quarterTurnsModulo4(*state_->deviceTurns_ + (innerNow ? 1 : -1));
                out.checkSoon = true;
            } else {
                out.checkSoon = !state_->innerShown_.has_value();
            }
            state_->innerShown_ = innerNow;
            state_->deviceTurnsSeeded_ = true;
            if (settled && now - state_->swappedAt_ > 3 && state_->deviceTurns_ && turns != 0 &&
                turns != *state_->deviceTurns_)
                state_->deviceTurns_.reset();
        } else if (state_->deviceTurnsSeeded_) {
            if (settled && state_->deviceTurns_ &&
                ((turns != 0 && turns != *state_->deviceTurns_) ||
                 (orientation.nonFlatTurns && *orientation.nonFlatTurns != *state_->deviceTurns_)))
                state_->deviceTurns_.reset();
        } else if (state_->rotations_ == 0) {
            state_->deviceTurnsSeeded_ = true;
            if (!state_->deviceTurns_ && orientation.nonFlatTurns && *orientation.nonFlatTurns != turns)
                state_->deviceTurns_ = orientation.nonFlatTurns;
        }
        return out;
    });

    // The picture turns before the display and its turns are told: a
    // screenshot right after a rotation finds the video turned.
    const bool noPixels = info.pixels.width == 0 && info.pixels.height == 0;
    state_->video_->setDisplayPixels(noPixels ? std::nullopt : std::optional<Size>(info.pixels));
    turnPicture(static_cast<int>(quarterTurnsModulo4(applied.turns - info.panelTurns())));
    state_->lock_.around([&] {
        state_->display_ = info;
        state_->orientationTurns_ = applied.turns;
    });
    if (applied.checkSoon) scheduleInterfaceCheck(1.0);
    if (!applied.changed) return;

    // Whole units, written from the double itself: a reported size may be
    // far beyond what an integer holds.
    auto whole = [](double side) { return formatFixed(std::trunc(side), 0); };
    std::string line = logPrefix() + "display " + whole(info.pixels.width) + "x" + whole(info.pixels.height) + " @" +
                       formatDouble(info.pointScale, true) + "x " + info.rotation;
    if (info.nativeRotation != "rot0") line += " (panel " + info.nativeRotation + " from the device)";
    if (info.id) line += " (display " + std::to_string(*info.id) + " of " + std::to_string(displays->size()) + ")";
    if (info.zoomedPoints)
        line += " drawn in " + whole(info.zoomedPoints->width) + "x" + whole(info.zoomedPoints->height) +
                " pt (Display Zoom, or a mini)";
    Log::info(line);
}

std::optional<bool> NativeEngine::deviceFlat() const {
    return state_->lock_.around([&] { return state_->deviceFlat_; });
}

std::optional<bool> NativeEngine::innerShown() const {
    return state_->lock_.around([&] { return state_->innerShown_; });
}

// ---- The interface-orientation check --------------------------------------------

void NativeEngine::scheduleInterfaceCheck(double after) {
    const bool begin = state_->lock_.around([&] {
        if (state_->checkingInterface_) {
            state_->interfaceCheckDue_ = true;
            return false;
        }
        state_->checkingInterface_ = true;
        return true;
    });
    if (!begin) return;
    Task<>::detached([weak = weak_from_this(), after] { interfaceCheckLoop(weak, after); },
                     "tolvane.native.interface-check");
}

void NativeEngine::interfaceCheckLoop(const std::weak_ptr<NativeEngine>& weak, double delay) {
    if (weak.expired()) return;
    for (;;) {
        const double began = hostMediaTime();
        pause(delay);
        // While the connection is being made the check waits for it, 10 s at most.
        const double waitBegan = hostMediaTime();
        for (;;) {
            auto self = weak.lock();
            if (!self) return;
            if (self->status().phase != EngineStatus::Phase::connecting || hostMediaTime() >= waitBegan + 10) break;
            self.reset();
            pause(0.2);
        }
        auto self = weak.lock();
        if (!self) return;
        // A rotation checks the interface itself; a late answer is dropped.
        const bool checks = self->state_->lock_.around([&] {
            return self->state_->status_.phase == EngineStatus::Phase::streaming &&
                   self->state_->rotations_ == 0;
        });
        if (checks) answer(4, [self, began] { return self->interfaceTurns(4, began); });
        const bool again = self->state_->lock_.around([&] {
            if (self->state_->interfaceCheckDue_) {
                self->state_->interfaceCheckDue_ = false;
                return true;
            }
            self->state_->checkingInterface_ = false;
            return false;
        });
        if (!again) return;
    }
}

}  // namespace tolvane
