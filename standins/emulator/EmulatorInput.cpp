#include "EmulatorInput.h"

#include <charconv>

#include "androiddevice/PhoneScreen.h"

namespace tolvane::emulator {

namespace {

constexpr int evSyn = 0, evKey = 1, evAbs = 3;
constexpr int synReport = 0;
constexpr int btnTouch = 0x14a;
constexpr int absX = 0x00, absY = 0x01, absMTSlot = 0x2f, absMTPositionX = 0x35, absMTPositionY = 0x36,
              absMTTrackingId = 0x39;

struct EvdevKey {
    const char* name;
    int code;
    // The phone's key, or what the key types.
    const char* android;
    const char* typed;
};

// The keys of the emulator's keyboard that the phone has.
constexpr EvdevKey evdevKeys[] = {
    {"KEY_ESC", 1, "KEYCODE_ESCAPE", nullptr},     {"KEY_1", 2, nullptr, "1"},
    {"KEY_2", 3, nullptr, "2"},                    {"KEY_3", 4, nullptr, "3"},
    {"KEY_4", 5, nullptr, "4"},                    {"KEY_5", 6, nullptr, "5"},
    {"KEY_6", 7, nullptr, "6"},                    {"KEY_7", 8, nullptr, "7"},
    {"KEY_8", 9, nullptr, "8"},                    {"KEY_9", 10, nullptr, "9"},
    {"KEY_0", 11, nullptr, "0"},                   {"KEY_BACKSPACE", 14, "KEYCODE_DEL", nullptr},
    {"KEY_TAB", 15, "KEYCODE_TAB", nullptr},       {"KEY_Q", 16, nullptr, "q"},
    {"KEY_W", 17, nullptr, "w"},                   {"KEY_E", 18, nullptr, "e"},
    {"KEY_R", 19, nullptr, "r"},                   {"KEY_T", 20, nullptr, "t"},
    {"KEY_Y", 21, nullptr, "y"},                   {"KEY_U", 22, nullptr, "u"},
    {"KEY_I", 23, nullptr, "i"},                   {"KEY_O", 24, nullptr, "o"},
    {"KEY_P", 25, nullptr, "p"},                   {"KEY_ENTER", 28, "KEYCODE_ENTER", nullptr},
    {"KEY_A", 30, nullptr, "a"},                   {"KEY_S", 31, nullptr, "s"},
    {"KEY_D", 32, nullptr, "d"},                   {"KEY_F", 33, nullptr, "f"},
    {"KEY_G", 34, nullptr, "g"},                   {"KEY_H", 35, nullptr, "h"},
    {"KEY_J", 36, nullptr, "j"},                   {"KEY_K", 37, nullptr, "k"},
    {"KEY_L", 38, nullptr, "l"},                   {"KEY_Z", 44, nullptr, "z"},
    {"KEY_X", 45, nullptr, "x"},                   {"KEY_C", 46, nullptr, "c"},
    {"KEY_V", 47, nullptr, "v"},                   {"KEY_B", 48, nullptr, "b"},
    {"KEY_N", 49, nullptr, "n"},                   {"KEY_M", 50, nullptr, "m"},
    {"KEY_SPACE", 57, "KEYCODE_SPACE", nullptr},   {"KEY_HOME", 102, "KEYCODE_HOME", nullptr},
    {"KEY_UP", 103, "KEYCODE_DPAD_UP", nullptr},   {"KEY_PAGEUP", 104, "KEYCODE_PAGE_UP", nullptr},
    {"KEY_LEFT", 105, "KEYCODE_DPAD_LEFT", nullptr}, {"KEY_RIGHT", 106, "KEYCODE_DPAD_RIGHT", nullptr},
    {"KEY_END", 107, "KEYCODE_MOVE_END", nullptr}, {"KEY_DOWN", 108, "KEYCODE_DPAD_DOWN", nullptr},
    {"KEY_PAGEDOWN", 109, "KEYCODE_PAGE_DOWN", nullptr}, {"KEY_DELETE", 111, "KEYCODE_FORWARD_DEL", nullptr},
    {"KEY_MUTE", 113, "KEYCODE_VOLUME_MUTE", nullptr}, {"KEY_VOLUMEDOWN", 114, "KEYCODE_VOLUME_DOWN", nullptr},
    {"KEY_VOLUMEUP", 115, "KEYCODE_VOLUME_UP", nullptr}, {"KEY_POWER", 116, "KEYCODE_POWER", nullptr},
    {"KEY_MENU", 139, "KEYCODE_MENU", nullptr},    {"KEY_SLEEP", 142, "KEYCODE_SLEEP", nullptr},
    {"KEY_WAKEUP", 143, "KEYCODE_WAKEUP", nullptr}, {"KEY_BACK", 158, "KEYCODE_BACK", nullptr},
    {"KEY_PLAYPAUSE", 164, "KEYCODE_MEDIA_PLAY_PAUSE", nullptr}, {"KEY_CAMERA", 212, "KEYCODE_CAMERA", nullptr},
    {"KEY_SEARCH", 217, "KEYCODE_SEARCH", nullptr}, {"KEY_APPSELECT", 580, "KEYCODE_APP_SWITCH", nullptr},
};

// Key values as browsers name them, for the controller's keyboard events.
constexpr std::pair<const char*, int> keyValues[] = {
    {"Escape", 1},      {"Backspace", 14},   {"Tab", 15},        {"Enter", 28},          {" ", 57},
    {"Home", 102},      {"GoHome", 102},     {"ArrowUp", 103},   {"PageUp", 104},        {"ArrowLeft", 105},
    {"ArrowRight", 106}, {"End", 107},       {"ArrowDown", 108}, {"PageDown", 109},      {"Delete", 111},
    {"AudioVolumeMute", 113}, {"AudioVolumeDown", 114}, {"AudioVolumeUp", 115}, {"Power", 116},
    {"ContextMenu", 139}, {"Sleep", 142},    {"WakeUp", 143},    {"GoBack", 158},        {"BrowserBack", 158},
    {"MediaPlayPause", 164}, {"Camera", 212}, {"BrowserSearch", 217}, {"AppSwitch", 580},
};

const EvdevKey* keyOfCode(int code) {
    for (const auto& key : evdevKeys)
        if (key.code == code) return &key;
    return nullptr;
}

std::optional<int> numberIn(std::string_view text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> evdevType(std::string_view name) {
    if (auto number = numberIn(name)) return number;
    if (name == "EV_SYN") return evSyn;
    if (name == "EV_KEY") return evKey;
    if (name == "EV_ABS") return evAbs;
    return std::nullopt;
}

std::optional<int> evdevCode(int type, std::string_view name) {
    if (auto number = numberIn(name)) return number;
    if (type == evSyn && name == "SYN_REPORT") return synReport;
    if (type == evKey) {
        if (name == "BTN_TOUCH") return btnTouch;
        for (const auto& key : evdevKeys)
            if (name == key.name) return key.code;
    }
    if (type == evAbs) {
        constexpr std::pair<const char*, int> axes[] = {{"ABS_X", absX}, {"ABS_Y", absY}, {"ABS_MT_SLOT", absMTSlot},
                                                        {"ABS_MT_POSITION_X", absMTPositionX},
                                                        {"ABS_MT_POSITION_Y", absMTPositionY},
                                                        {"ABS_MT_TRACKING_ID", absMTTrackingId}};
        for (const auto& [axis, code] : axes)
            if (name == axis) return code;
    }
    return std::nullopt;
}

std::optional<int> evdevKeyOfKeyValue(std::string_view key) {
    for (const auto& [value, code] : keyValues)
        if (key == value) return code;
    // A letter or digit is its key.
    if (key.size() == 1)
        for (const auto& evdev : evdevKeys)
            if (evdev.typed && key == evdev.typed) return evdev.code;
    return std::nullopt;
}

void PhoneInput::press(int pointer, double x, double y) {
    std::lock_guard lock(mutex_);
    pressLocked(pointer, x, y);
}

void PhoneInput::lift(int pointer) {
    std::lock_guard lock(mutex_);
    liftLocked(pointer);
}

void PhoneInput::pressLocked(int pointer, double x, double y) {
    auto [it, fresh] = down_.try_emplace(pointer, Pointer{x, y, x, y});
    // A pointer already down only moves.
    if (fresh) screen_.touchDown(x, y);
    it->second.x = x;
    it->second.y = y;
}

void PhoneInput::liftLocked(int pointer) {
    const auto it = down_.find(pointer);
    if (it == down_.end()) return;
    const auto p = it->second;
    down_.erase(it);
    // A short way is a tap where it went down.
    screen_.swipe(p.startX, p.startY, p.x, p.y);
}

bool PhoneInput::key(int code) {
    const auto* key = keyOfCode(code);
    if (!key) return false;
    if (key->android) return screen_.key(key->android);
    screen_.typeText(key->typed);
    return true;
}

void PhoneInput::type(const std::string& text) {
    screen_.typeText(text);
}

bool PhoneInput::event(int type, int code, int value) {
    std::lock_guard lock(mutex_);
    if (type == evKey) {
        if (code == btnTouch) {
            touching_ = value != 0;
            return true;
        }
        if (!keyOfCode(code)) return false;
        if (value == 1) key(code);
        return true;
    }
    if (type == evAbs) {
        if (code == absX) singleX_ = value;
        else if (code == absY) singleY_ = value;
        else if (code == absMTSlot) slot_ = value;
        else if (code == absMTTrackingId) slots_[slot_].trackingId = value;
        else if (code == absMTPositionX) slots_[slot_].x = value;
        else if (code == absMTPositionY) slots_[slot_].y = value;
        return true;
    }
    if (type == evSyn && code == synReport) {
        // Multitouch slots are pointers 1000 up; the single-touch pointer is -2.
        for (auto& [slot, state] : slots_) {
            const int pointer = 1000 + slot;
            if (state.trackingId >= 0) {
                pressLocked(pointer, state.x, state.y);
                reported_[slot] = state.trackingId;
            } else if (reported_.erase(slot)) {
                liftLocked(pointer);
            }
        }
        if (touching_ && singleX_ && singleY_) {
            pressLocked(-2, *singleX_, *singleY_);
            reportedTouch_ = true;
        } else if (!touching_ && reportedTouch_) {
            liftLocked(-2);
            reportedTouch_ = false;
        }
    }
    return true;
}

}  // namespace tolvane::emulator
