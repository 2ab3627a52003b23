#pragma once
// How long an iPhone, iPad, Apple TV or their simulators take to type a text
// with keys: each stroke as the engines play it (engine/ModifierHelpers.h)
// and, for each run of characters the layout has no key for, one paste
// round through the device's clipboard. One agent call must answer within
// the minute an MCP client waits, so the typing tools refuse a text whose
// keys would take longer than the budget below.
#include <cstddef>
#include <string_view>

namespace tolvane {

class KeyboardLayout;

// The Apple devices that type with keys, each pasting at a pace of its own:
// simulators, and real iPhones and iPads.
enum class PasteFamily { simulator, device };

// After Command-V the simulator waits this long for the keyboard to come
// back, and gives the clipboard back this long after the paste.
inline constexpr double pasteKeyboardWait = 3.0;
inline constexpr double clipboardGiveBackDelay = 0.8;
// The calls that set and read the device's clipboard around a paste.
inline constexpr double pasteClipboardCallsSeconds = 0.2;

// One paste round of the family. A simulator's: its waits above and the
// clipboard calls. A real device's: the clipboard calls, Command-V as it is
// played and the looks for the paste prompt (engine/PasteHelpers.h); it
// waits for no keyboard.
double pasteRoundSeconds(PasteFamily family);

// The most seconds one call may spend on keys and pastes. The readings
// before and after the keys, the tap and focus check of fill and the
// clipboard's give-back take the rest of the minute.
inline constexpr double typingBudgetSeconds = 40;

struct TypingTime {
    std::size_t strokes = 0;      // key strokes
    double strokeSeconds = 0;     // their time, as the strokes are played
    std::size_t pasteRounds = 0;  // runs of characters no key types
    double eachPasteSeconds = 0;  // the family's paste round
    double seconds() const { return strokeSeconds + double(pasteRounds) * eachPasteSeconds; }
};

// The time of the text typed with the layout's keys on a device of the
// family, walked as the engines walk it (typing/KeysAndPastes.h).
TypingTime typingTime(std::string_view text, const KeyboardLayout& layout, PasteFamily family);

// How many copies of a character the layout types with keys fit in the
// budget (0 for one it has no key for).
std::size_t charactersWithinBudget(std::string_view character, const KeyboardLayout& layout);

}  // namespace tolvane
