// How a virtual device is turned: the workspace port's interface
// orientations, and a foldable's hinge and orientation picker.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "VirtualDevice.h"
#include "VirtualDeviceState.h"
#include "logging/Log.h"

namespace tolvane::simdevice {

namespace {

constexpr double innerOnAngle = 95;   // opening past it turns the inner display on
constexpr double closedAngle = 5;     // below it the hinge is closed and the cover display shows

// Device orientation codes of the workspace port to quarter turns.
std::optional<int> turnsForCode(int code) {
    switch (code) {
        case 1: return 0;
        case 2: return 2;
        case 3: return 3;
        case 4: return 1;
        default: return std::nullopt;
    }
}

}  // namespace

void VirtualDevice::poseControl(const std::string& source, double value) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (!d.foldable() || !std::isfinite(value)) return;
        if (source == "hinge-slider-control") {
            d.hingeAngle = std::clamp(value, 0.0, 180.0);
            const bool inner = d.innerOn() ? d.hingeAngle >= closedAngle : d.hingeAngle > innerOnAngle;
            if (inner == d.innerOn()) return;
            d.screens[0].active = !inner;
            d.screens[1].active = inner;
            d.touch.active = false;
        } else if (source == "orientation-picker-control") {
            if (value != std::floor(value) || value < 0 || value > 3) return;
            const int turns = (static_cast<int>(value) + (d.innerOn() ? 1 : 0)) % 4;
            if (turns == d.ui.turns) return;
            d.ui.turns = turns;
            d.touch.active = false;
            for (const auto& s : d.screens) events.push_back({DeviceEvent::Kind::properties, s.definition.id});
        } else {
            return;
        }
        auto frames = d.redraw();
        events.insert(events.end(), frames.begin(), frames.end());
    }
    d.deliver(std::move(events));
}

void VirtualDevice::setInterfaceOrientation(int code) {
    auto& d = *impl_;
    auto turns = turnsForCode(code);
    if (!turns) {
        Log::error(fmt::format("virtual device: no interface orientation {}", code));
        return;
    }
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (d.ui.turns == *turns) return;
        d.ui.turns = *turns;
        d.touch.active = false;
        for (const auto& s : d.screens) events.push_back({DeviceEvent::Kind::properties, s.definition.id});
        auto frames = d.redraw();
        events.insert(events.end(), frames.begin(), frames.end());
    }
    d.deliver(std::move(events));
}

}  // namespace tolvane::simdevice
