#pragma once
// How typing reaches a device: the keys of a layout, or free text (the
// current keyboard doesn't type what its keys say, so text is pasted).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "devices/DeviceKeyboards.h"
#include "typing/KeyboardLayout.h"

namespace tolvane {

struct KeyboardRoute {
    struct Keys {
        KeyboardLayout layout;
        // Every text-typing input mode of the device uses this layout.
        bool sure = false;
        // The distinct Latin layouts the input modes name (empty when the
        // route came from the preferred language); nothing when they can't
        // all be named.
        std::optional<std::vector<KeyboardLayout>> among;
    };
    struct Free {
        std::string keyboard;  // the current keyboard's English name ("Japanese")
    };
    std::variant<Keys, Free> how;

    const Keys* keys() const { return std::get_if<Keys>(&how); }
    const Free* free() const { return std::get_if<Free>(&how); }
};

// The route a device's keyboard settings give.
KeyboardRoute routeOf(const DeviceKeyboards& keyboards);

}  // namespace tolvane
