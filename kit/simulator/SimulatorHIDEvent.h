#pragma once
// One input event for a simulator, and the typed message each kind becomes
// on the simulator's HID services. The messages are a wire format: their
// keys, value types and numbers are exact.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/EnumTable.h"
#include "private/XpcValue.h"

namespace tolvane {

// The screen border at which a touch began; its raw value travels in the
// digitizer message.
enum class DigitizerEdge { none, top, left, bottom, right };

template <>
struct EnumTraits<DigitizerEdge> {
    using E = DigitizerEdge;
    static constexpr EnumTable<E, std::uint64_t, 5> table{{{
        {E::none, 0}, {E::top, 1}, {E::left, 2}, {E::bottom, 3}, {E::right, 4},
    }}};
};

inline constexpr const char* digitizerService = "com.apple.coredevice.feature.remote.hid.digitizer";
inline constexpr const char* buttonService = "com.apple.coredevice.feature.remote.hid.button";
inline constexpr const char* vendorDefinedService = "com.apple.coredevice.feature.remote.hid.vendordefined";

struct SimulatorHIDEvent {
    // Fractions 0 to 1 of the display's unturned width and height.
    struct Digitizer {
        double x = 0, y = 0;
        std::optional<std::pair<double, double>> second = std::nullopt;  // two-finger gestures only
        std::uint8_t eventType = 0;                        // 0 down, 1 move, 2 up (or cancelled)
        DigitizerEdge edge = DigitizerEdge::none;
    };
    struct Button {
        std::uint32_t usagePage = 0;
        std::uint32_t usage = 0;
        bool down = false;
    };
    struct Keyboard {
        std::uint32_t usage = 0;
        bool down = false;
    };
    struct Scroll {
        double x = 0, y = 0, z = 0;
        std::uint64_t phase = 0;
    };
    // An Apple Vision Pro look or pinch: travels as a legacy HID message,
    // never as one of the messages here.
    struct Gaze {
        std::array<float, 4> look{};
        std::array<float, 4> handOffset{};
        bool pinched = false;
    };
    std::variant<Digitizer, Button, Keyboard, Scroll, Gaze> kind;

    bool isGaze() const { return std::holds_alternative<Gaze>(kind); }
    // The message of a digitizer, button, keyboard or scroll event for the
    // display `target` on the service `featureIdentifier`. A gaze event has
    // none: it gives a null value.
    priv::XpcValue message(std::uint64_t target, const std::string& featureIdentifier) const;
};

// The vendor-defined message that carries `data` (a serialised pose event)
// on the pose connection.
priv::XpcValue vendorEventMessage(std::vector<std::uint8_t> data);

// The barrier a connection sends as a request to prove that its service
// answers: a key-up of usage 0 marked as a barrier.
priv::XpcValue barrierMessage(const std::string& featureIdentifier);

}  // namespace tolvane
