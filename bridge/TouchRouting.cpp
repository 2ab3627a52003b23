#include "TouchRouting.h"

#include <algorithm>

#include <fmt/format.h>

#include "Displays.h"

namespace tolvane::bridge::session {

namespace {

using quellink::hid::HidSurface;
using quellink::hid::TouchscreenContact;

// A touchscreen whose product names the display's unique id.
bool namesDisplay(const HidSurface& surface, const displays::Shown& display) {
    return display.uniqueId && surface.product &&
           surface.product->ends_with("touchscreen(" + *display.uniqueId + ")");
}

std::string surfaceLabel(const HidSurface& surface, const displays::Shown& display) {
    if (!surface.product) return "unnamed";
    const std::string& name = *surface.product;
    std::size_t open = name.find('(');
    if (open == std::string::npos || name.back() != ')') return name;
    std::string prefix = name.substr(0, open);
    std::string inner = name.substr(open + 1, name.size() - 1 - (open + 1));
    if (inner.empty() || inner == "nil") return prefix + "(no display)";
    if (namesDisplay(surface, display)) return prefix + "(display " + std::to_string(display.displayId) + ")";
    return prefix + "(another display)";
}

// Edge the gesture began at: bottom, top, left, right; y before x.
std::uint8_t edgeOf(const quellink::hid::DigitizerPoint& point) {
    if (point.y >= 0.995) return 3;
    if (point.y <= 0.005) return 1;
    if (point.x <= 0.005) return 2;
    if (point.x >= 0.995) return 4;
    return 0;
}

quellink::hid::DigitizerPoint fraction(const TouchscreenContact& contact) {
    return {contact.x / 65535.0, contact.y / 65535.0};
}

double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

std::string TouchRoute::text() const {
    return fmt::format("{}({})", tag == Tag::Surface ? "Surface" : "Indigo", id);
}

TouchRoute touchRoute(const displays::Shown& display, std::span<const HidSurface> surfaces) {
    if (display.primary) return TouchRoute::surface(quellink::hid::primaryTouchscreenSurface);
    for (const HidSurface& surface : surfaces)
        if (surface.isTouchscreen() && namesDisplay(surface, display)) return TouchRoute::surface(surface.serviceId);
    return TouchRoute::indigo(static_cast<std::uint64_t>(display.displayId));
}

std::string describeTouchscreens(const displays::Shown& display, const std::optional<std::vector<HidSurface>>& surfaces,
                                 bool hasUniversal, const TouchRoute& route) {
    std::string shown = display.describe();
    std::string goes = fmt::format("touches for display {} go to {}", shown, route.text());
    if (!hasUniversal) return "no universal HID service; " + goes;
    if (!surfaces) return "HID services didn't list; " + goes;

    std::vector<const HidSurface*> touchscreens;
    for (const HidSurface& surface : *surfaces)
        if (surface.isTouchscreen()) touchscreens.push_back(&surface);
    std::string list;
    for (const HidSurface* touchscreen : touchscreens) {
        if (!list.empty()) list += ", ";
        list += fmt::format("{} {}", touchscreen->serviceId, surfaceLabel(*touchscreen, display));
    }
    if (list.empty()) list = "none";
    std::size_t others = surfaces->size() - touchscreens.size();
    std::string text =
        fmt::format("HID touchscreens: {}; {} other service{}; {}", list, others, others == 1 ? "" : "s", goes);

    if (route.tag != TouchRoute::Tag::Surface) return text;
    if (!touchscreens.empty() && display.uniqueId) {
        auto own = std::find_if(touchscreens.begin(), touchscreens.end(),
                                [&](const HidSurface* surface) { return namesDisplay(*surface, display); });
        if (own != touchscreens.end()) {
            if ((*own)->serviceId != route.id)
                text += fmt::format(", but display {} has its own touchscreen, {}", shown, (*own)->serviceId);
            return text;
        }
    }
    bool listed = std::any_of(touchscreens.begin(), touchscreens.end(),
                              [&](const HidSurface* surface) { return surface->serviceId == route.id; });
    if (!listed) text += ", which isn't in the list";
    return text;
}

std::optional<DigitizerFrame> IndigoTouches::next(std::span<const TouchscreenContact> contacts) {
    std::vector<TouchscreenContact> touching;
    std::copy_if(contacts.begin(), contacts.end(), std::back_inserter(touching),
                 [](const TouchscreenContact& contact) { return contact.touching; });
    std::stable_sort(touching.begin(), touching.end(),
                     [](const TouchscreenContact& a, const TouchscreenContact& b) { return a.identity < b.identity; });
    if (touching.empty()) {
        if (!gesture_) return std::nullopt;
        DigitizerFrame ended = *gesture_;
        ended.phase = 2;
        gesture_.reset();
        return ended;
    }
    DigitizerFrame frame;
    frame.pointOne = fraction(touching[0]);
    if (gesture_) {
        frame.phase = 1;
        frame.edge = gesture_->edge;
    } else {
        frame.phase = 0;
        frame.edge = edgeOf(frame.pointOne);
    }
    if (touching.size() >= 2) {
        frame.two = true;
        frame.pointTwo = fraction(touching[1]);
    }
    gesture_ = frame;
    return frame;
}

std::optional<std::string> TouchLog::note(std::size_t fingers, Clock::time_point now, Clock::duration writeTime,
                                          const TouchRoute& route) {
    std::size_t previous = fingers_;
    fingers_ = fingers;
    if (previous == 0 && fingers > 0) {
        if (lastLogged_ && now - *lastLogged_ < std::chrono::seconds(1)) {
            ++unlogged_;
            downAt_.reset();
            return std::nullopt;
        }
        std::string text = fmt::format("touch down ({} finger{}) to {}, written in {:.1f} ms", fingers,
                                       fingers == 1 ? "" : "s", route.text(), milliseconds(writeTime));
        if (!lastLogged_)
            text += fmt::format(", the first since input connected {:.1f} s before",
                                std::chrono::duration<double>(now - connectedAt_).count());
        if (unlogged_ != 0) {
            text += fmt::format(" ({} more since the last one logged)", unlogged_);
            unlogged_ = 0;
        }
        lastLogged_ = now;
        downAt_ = now;
        return text;
    }
    if (previous > 0 && fingers == 0 && downAt_) {
        Clock::time_point down = *downAt_;
        downAt_.reset();
        return fmt::format("touch up after {:.0f} ms to {}, written in {:.1f} ms", milliseconds(now - down),
                           route.text(), milliseconds(writeTime));
    }
    return std::nullopt;
}

}  // namespace tolvane::bridge::session
