#include "HidKeys.h"

#include <string_view>

#include "foundation/Text.h"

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

std::optional<std::string> optionCharacter(std::uint32_t usage, bool shift) {
    // The layers in the order of the keys: a to z, 1 to 0, then the keys
    // from minus to slash (usages 0x2D to 0x38; the non-US hash key has none).
    using namespace std::literals;
    // Sized by the literal: a key without a character there is a zero.
    static constexpr std::u32string_view plain =
        U"\u00E5\u222B\u00E7\u2202\u00B4\u0192\u00A9\u02D9\u02C6\u2206\u02DA\u00AC\u00B5\u02DC\u00F8\u03C0"
        U"\u0153\u00AE\u00DF\u2020\u00A8\u221A\u2211\u2248\u00A5\u03A9"
        U"\u00A1\u2122\u00A3\u00A2\u221E\u00A7\u00B6\u2022\u00AA\u00BA"
        U"\u2013\u2260\u201C\u2018\u00AB\0\u2026\u00E6`\u2264\u2265\u00F7"sv;
    static constexpr std::u32string_view shifted =
        U"\u00C5\u0131\u00C7\u00CE\u00B4\u00CF\u02DD\u00D3\u02C6\u00D4\uF8FF\u00D2\u00C2\u02DC\u00D8\u220F"
        U"\u0152\u2030\u00CD\u02C7\u00A8\u25CA\u201E\u02DB\u00C1\u00B8"
        U"\u2044\u20AC\u2039\u203A\uFB01\uFB02\u2021\u00B0\u00B7\u201A"
        U"\u2014\u00B1\u201D\u2019\u00BB\0\u00DA\u00C6`\u00AF\u02D8\u00BF"sv;
    std::size_t at = 0;
    if (usage >= 0x04 && usage <= 0x27)
        at = usage - 0x04;
    else if (usage >= 0x2D && usage <= 0x38)
        at = 36 + (usage - 0x2D);
    else
        return std::nullopt;
    const char32_t c = (shift ? shifted : plain).at(at);
    if (c == 0) return std::nullopt;
    return text::fromUTF32(std::u32string(1, c));
}

}  // namespace tolvane::simdevice::hid
