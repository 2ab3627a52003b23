#include "HidKeys.h"

namespace tolvane::simdevice::hid {

std::optional<char> typedCharacter(std::uint32_t usage, bool shift) {
    if (usage >= 0x04 && usage <= 0x1D) return static_cast<char>((shift ? 'A' : 'a') + (usage - 0x04));
    if (usage >= 0x1E && usage <= 0x27) {
        static constexpr char plain[] = "1234567890";
        static constexpr char shifted[] = "!@#$%^&*()";
        return (shift ? shifted : plain)[usage - 0x1E];
    }
    if (usage == 0x2C) return ' ';
    // 0x2D to 0x38 with 0x32 (the non-US hash key) left out.
    static constexpr char plain[] = "-=[]\\\0;'`,./";
    static constexpr char shifted[] = "_+{}|\0:\"~<>?";
    if (usage >= 0x2D && usage <= 0x38 && usage != 0x32) return (shift ? shifted : plain)[usage - 0x2D];
    return std::nullopt;
}

}  // namespace tolvane::simdevice::hid
