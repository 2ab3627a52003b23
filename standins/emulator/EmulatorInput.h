#pragma once
// What the emulator's input devices send, felt by the phone: Linux input
// events (keys, multitouch slots, a single-touch pointer) as the console's
// "event send" gives them, and the touches, keys and mouse presses of the
// gRPC controller. A pointer that goes down and up again is a tap where it
// went down, or a swipe where it moved far; the phone logs each pointer as
// it goes down, as the phone mirrored over adb does.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::androiddevice {
class PhoneScreen;
}

namespace tolvane::emulator {

// Linux input event types ("EV_KEY", or its number) and codes of a type
// ("KEY_HOME", "ABS_MT_POSITION_X", "SYN_REPORT", or a number) by name;
// none for a name the emulator doesn't know.
std::optional<int> evdevType(std::string_view name);
std::optional<int> evdevCode(int type, std::string_view name);
// The Linux key code of a key value as browsers name keys ("Home",
// "GoBack", "Enter"); none for another.
std::optional<int> evdevKeyOfKeyValue(std::string_view key);

class PhoneInput {
public:
    explicit PhoneInput(androiddevice::PhoneScreen& screen) : screen_(screen) {}

    // A pointer (a finger, the mouse) down at, or moved to, a point of the
    // display as it is shown; lifted again.
    void press(int pointer, double x, double y);
    void lift(int pointer);
    // A Linux key going down (keys act as they go down); false for a key
    // the phone has none of.
    bool key(int code);
    void type(const std::string& text);
    // One Linux input event; touches take effect at each SYN_REPORT. False
    // for a key the phone has none of.
    bool event(int type, int code, int value);

private:
    struct Pointer {
        double startX = 0, startY = 0, x = 0, y = 0;
    };
    struct Slot {
        int trackingId = -1;
        double x = 0, y = 0;
    };
    void pressLocked(int pointer, double x, double y);
    void liftLocked(int pointer);

    androiddevice::PhoneScreen& screen_;
    std::mutex mutex_;
    std::map<int, Pointer> down_;
    // Raw events since the last report: multitouch slots, the single-touch pointer.
    int slot_ = 0;
    std::map<int, Slot> slots_;
    std::map<int, int> reported_;  // slot → the tracking id it reported down
    std::optional<double> singleX_, singleY_;
    bool touching_ = false, reportedTouch_ = false;
};

}  // namespace tolvane::emulator
