#pragma once
// Where a session's touches go and what the engine hears about them: the
// touch route chosen once per HID connection (a surface of the universal
// HID service, or the indigo digitizer of a display), the log line that
// explains the choice, the sequencing of touch commands into the began,
// moved and ended frames of the digitizer, and the rate-limited log of
// touch-downs and touch-ups. No I/O: pure functions and small state.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocols/hid/HidClients.h"

namespace tolvane::bridge {

namespace displays {
struct Shown;
}

namespace session {

// Where touches for one display go: a surface of the universal HID
// service, or the Indigo digitizer of a display.
struct TouchRoute {
    enum class Tag : std::uint8_t { Surface = 0, Indigo = 1 };
    Tag tag;
    std::uint64_t id;

    static TouchRoute surface(std::uint64_t serviceId) { return {Tag::Surface, serviceId}; }
    static TouchRoute indigo(std::uint64_t displayId) { return {Tag::Indigo, displayId}; }
    // "Surface(257)", "Indigo(2)".
    std::string text() const;
    bool operator==(const TouchRoute&) const = default;
};

// The primary display's touches go to surface 257; another display's to the
// first touchscreen whose product names its unique id, else to Indigo.
TouchRoute touchRoute(const displays::Shown& display, std::span<const quellink::hid::HidSurface> surfaces);

// The one log line that says which touchscreens the device lists and why
// touches go where they do. `surfaces` is absent when the list failed.
std::string describeTouchscreens(const displays::Shown& display,
                                 const std::optional<std::vector<quellink::hid::HidSurface>>& surfaces,
                                 bool hasUniversal, const TouchRoute& route);

// One digitizer event's values.
struct DigitizerFrame {
    bool two = false;
    quellink::hid::DigitizerPoint pointTwo;
    quellink::hid::DigitizerPoint pointOne;
    std::uint8_t phase = 0;  // 0 began, 1 moved, 2 ended
    std::uint8_t edge = 0;   // 0 none, 1 top, 2 left, 3 bottom, 4 right
    bool operator==(const DigitizerFrame&) const = default;
};

// The gesture in progress on the indigo route.
class IndigoTouches {
public:
    // The frame to send for a touch command, or nothing.
    std::optional<DigitizerFrame> next(std::span<const quellink::hid::TouchscreenContact> contacts);
    bool idle() const { return !gesture_; }

private:
    std::optional<DigitizerFrame> gesture_;
};

// Short lines about touch-downs (at most one a second) and their touch-ups.
class TouchLog {
public:
    using Clock = std::chrono::steady_clock;
    explicit TouchLog(Clock::time_point connectedAt) : connectedAt_(connectedAt) {}

    // After a touch command was sent: the line to log, if any.
    std::optional<std::string> note(std::size_t fingers, Clock::time_point now, Clock::duration writeTime,
                                    const TouchRoute& route);

private:
    Clock::time_point connectedAt_;
    std::optional<Clock::time_point> downAt_;
    std::optional<Clock::time_point> lastLogged_;
    std::size_t fingers_ = 0;
    std::uint32_t unlogged_ = 0;
};

}  // namespace session
}  // namespace tolvane::bridge
