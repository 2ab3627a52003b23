/*
 * Checks which character typedCharacter gives for a key's usage, without and with Shift, and that
 * some keys give none.
 */
#include "simdevice/HidKeys.h"

#include <gtest/gtest.h>

namespace tolvane::simdevice::hid {
namespace {

TEST(HidKeys, AUSKeyboardTypesTheseCharacters) {
    struct Case {
        std::uint32_t usage;
        // An empty optional means the key types nothing, which differs from typing a space: 0x2C
        // must give ' ' both times, 0x28 no value at all.
        std::optional<char> plain, shifted;
    };
    const Case cases[] = {
        {0x04, 'a', 'A'}, {0x1D, 'z', 'Z'}, {0x1E, '1', '!'}, {0x26, '9', '('}, {0x27, '0', ')'},
        {0x2C, ' ', ' '}, {0x2D, '-', '_'}, {0x2E, '=', '+'}, {0x31, '\\', '|'}, {0x33, ';', ':'},
        {0x34, '\'', '"'}, {0x35, '`', '~'}, {0x36, ',', '<'}, {0x38, '/', '?'},
        // Keys that type nothing.
        {0x00, {}, {}}, {0x03, {}, {}}, {0x28, {}, {}}, {0x2A, {}, {}}, {0x32, {}, {}}, {0x39, {}, {}},
        {0x4F, {}, {}}, {0xE1, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typedCharacter(c.usage, false), c.plain) << std::hex << c.usage;
        EXPECT_EQ(typedCharacter(c.usage, true), c.shifted) << std::hex << c.usage;
    }
}

}  // namespace
}  // namespace tolvane::simdevice::hid
