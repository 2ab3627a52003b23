// What a mirror's keyboard sends its device: keys with their characters and
// modifiers, nothing of Command, key ups for what is held when focus goes,
// and held modifiers lifted around a typed text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mirror/DeviceKeyboard.h"

using namespace tolvane;

namespace {

// Writes the modifiers in a fixed order, shift, control, option, command, so expected strings must
// follow it. Empty characters leave out the quotes: key 0 down with "A" and shift reads "0 down
// 'A' shift", while a bare release reads "0 up".
std::string describe(const KeyInput& k) {
    std::string s = std::to_string(k.keyCode) + (k.isDown ? " down" : " up");
    if (!k.characters.empty()) s += " '" + k.characters + "'";
    if (k.shift) s += " shift";
    if (k.control) s += " control";
    if (k.option) s += " option";
    if (k.command) s += " command";
    return s;
}

// An empty optional becomes "nothing" instead of being skipped, so each entry stays in line with
// the call that produced it.
std::vector<std::string> describe(const std::vector<std::optional<KeyInput>>& inputs) {
    std::vector<std::string> out;
    for (const auto& input : inputs) out.push_back(input ? describe(*input) : "nothing");
    return out;
}

std::vector<std::string> describe(const std::vector<KeyInput>& inputs) {
    std::vector<std::string> out;
    for (const auto& input : inputs) out.push_back(describe(input));
    return out;
}

// The flags are positional: shift comes first, option third and command last.
const DeviceKeyboard::Flags none{};
const DeviceKeyboard::Flags shift{true, false, false, false};
const DeviceKeyboard::Flags command{false, false, false, true};

}  // namespace

TEST(DeviceKeyboard, ShiftThenAIsSentAsTheDeviceWouldFeelIt) {
    DeviceKeyboard keyboard;
    // A braced list evaluates its elements left to right, so these calls change the keyboard's
    // state in the order written. The last one passes the flags as they are after Shift is
    // released, hence "56 up" without "shift".
    const std::vector<std::optional<KeyInput>> sent{
        keyboard.modifierChanged(56, true, shift), keyboard.keyDown(0, "A", shift), keyboard.keyUp(0, "A", shift),
        keyboard.modifierChanged(56, false, none)};
    EXPECT_EQ(describe(sent), (std::vector<std::string>{"56 down shift", "0 down 'A' shift", "0 up 'A' shift", "56 up"}));
    EXPECT_TRUE(keyboard.keysDown().empty());
    // Told twice, a modifier goes down and up once.
    ASSERT_TRUE(keyboard.modifierChanged(60, true, shift));
    EXPECT_FALSE(keyboard.modifierChanged(60, true, shift));
    ASSERT_TRUE(keyboard.modifierChanged(60, false, none));
    EXPECT_FALSE(keyboard.modifierChanged(60, false, none));
}

TEST(DeviceKeyboard, CommandKeysStayWithTheComputerButAKeyHeldBeforeCommandStillComesUp) {
    DeviceKeyboard keyboard;
    EXPECT_FALSE(keyboard.keyDown(8, "c", command));
    // The key down was withheld, so code 8 never counted as held and its key up yields nothing
    // either.
    EXPECT_FALSE(keyboard.keyUp(8, "c", command));
    ASSERT_TRUE(keyboard.keyDown(0, "a", none));
    // What decides here is that key 0 is already held, not that Command is now down; otherwise the
    // device would be left with a stuck key.
    const auto up = keyboard.keyUp(0, "a", command);
    ASSERT_TRUE(up);
    EXPECT_EQ(describe(*up), "0 up 'a' command");
    // Command, Caps Lock and Fn are no modifiers the device gets.
    for (std::uint16_t code : {55, 54, 57, 63}) EXPECT_FALSE(keyboard.modifierChanged(code, true, none)) << code;
    EXPECT_TRUE(keyboard.keysDown().empty());
}

TEST(DeviceKeyboard, WhatIsHeldComesUpLowestCodeFirstAndOnlyOnce) {
    DeviceKeyboard keyboard;
    keyboard.modifierChanged(56, true, shift);
    keyboard.keyDown(0, "A", shift);
    keyboard.keyDown(0, "A", shift);  // auto-repeat
    keyboard.keyDown(124, "", none);
    EXPECT_TRUE(keyboard.holdsModifier());
    // Pressed as 56, 0, 124 but released by ascending code. The repeated key 0 comes up once, and
    // releases carry neither characters nor modifiers.
    EXPECT_EQ(describe(keyboard.releaseAll()), (std::vector<std::string>{"0 up", "56 up", "124 up"}));
    EXPECT_TRUE(keyboard.releaseAll().empty());
    EXPECT_FALSE(keyboard.holdsModifier());
}

TEST(DeviceKeyboard, HeldModifiersAreLiftedForATextAndPressedAgainIfStillHeld) {
    DeviceKeyboard keyboard;
    keyboard.modifierChanged(60, true, shift);
    keyboard.modifierChanged(58, true, DeviceKeyboard::Flags{false, false, true, false});
    keyboard.keyDown(0, "A", shift);
    // Key 0 is held too but is no modifier, so it isn't lifted.
    EXPECT_EQ(describe(keyboard.liftModifiers()), (std::vector<std::string>{"58 up", "60 up"}));
    keyboard.modifierChanged(58, false, shift);  // Option let go while typing
    // Code 58 was released between lift and restore, so only 60 goes down again, without a shift
    // flag.
    EXPECT_EQ(describe(keyboard.restoreModifiers()), (std::vector<std::string>{"60 down"}));
    EXPECT_TRUE(keyboard.restoreModifiers().empty());
}
