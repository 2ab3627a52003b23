#include "mirror/MacKeyCode.h"

#include <QtGui/QKeyEvent>

#include "mirror/DeviceKeyboard.h"
#include "typing/HIDKeyMap.h"

namespace tolvane {

namespace {

// Keys that type no character, by their keyboard-page usage.
std::optional<std::uint16_t> usageOfSpecialKey(int key) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return 0x28;
        case Qt::Key_Escape: return 0x29;
        case Qt::Key_Backspace: return 0x2A;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return 0x2B;
        case Qt::Key_Space: return 0x2C;
        case Qt::Key_Home: return 0x4A;
        case Qt::Key_PageUp: return 0x4B;
        case Qt::Key_Delete: return 0x4C;
        case Qt::Key_End: return 0x4D;
        case Qt::Key_PageDown: return 0x4E;
        case Qt::Key_Right: return 0x4F;
        case Qt::Key_Left: return 0x50;
        case Qt::Key_Down: return 0x51;
        case Qt::Key_Up: return 0x52;
        default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return std::uint16_t(0x3A + (key - Qt::Key_F1));
    return std::nullopt;
}

// The X keysyms of the right-hand modifier keys.
constexpr quint32 shiftRight = 0xffe2, controlRight = 0xffe4, altRight = 0xffea, superRight = 0xffec;

}  // namespace

std::optional<std::uint16_t> macKeyCode(const QKeyEvent& event) {
    const int key = event.key();
    const quint32 sym = event.nativeVirtualKey();
    // The computer's Alt is the device's Option and its Super (Meta) key
    // the device's Control; its Ctrl stands for Command and stays here.
    switch (key) {
        case Qt::Key_Shift: return sym == shiftRight ? DeviceKeyboard::rightShift : DeviceKeyboard::leftShift;
        case Qt::Key_Alt: return sym == altRight ? DeviceKeyboard::rightOption : DeviceKeyboard::leftOption;
        case Qt::Key_AltGr: return DeviceKeyboard::rightOption;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return sym == superRight || key == Qt::Key_Super_R || sym == controlRight ? DeviceKeyboard::rightControl
                                                                                      : DeviceKeyboard::leftControl;
        case Qt::Key_Control:
        case Qt::Key_CapsLock: return std::nullopt;
        default: break;
    }
    std::optional<std::uint16_t> usage = usageOfSpecialKey(key);
    if (!usage && key > 0x20 && key < 0x7f) {
        // A printing key: its place is where its (unshifted) character is
        // typed on a US keyboard.
        char character = char(key);
        if (character >= 'A' && character <= 'Z') character = char(character - 'A' + 'a');
        if (const auto found = HIDKeyMap::usageFor(std::string_view(&character, 1))) usage = found->usage;
    }
    if (!usage) return std::nullopt;
    return HIDKeyMap::macKeyCodeForUsage(*usage);
}

}  // namespace tolvane
