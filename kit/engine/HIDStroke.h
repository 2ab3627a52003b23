#pragma once
// One key press that types a character: a usage of the HID keyboard page and
// the modifiers held with it.
#include <cstdint>

namespace tolvane {

struct HIDStroke {
    std::uint16_t usage = 0;
    bool shift = false;
    bool option = false;

    bool operator==(const HIDStroke&) const = default;
};

}  // namespace tolvane
