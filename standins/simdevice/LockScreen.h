#pragma once
// A phone's or tablet's Lock Screen and its passcode keypad. A device
// without a passcode sleeps and wakes straight back to what it showed; one
// with a passcode wakes to its Lock Screen, Home (or a swipe up from the
// bottom edge) brings up the keypad, and the right passcode opens it. A
// Lock Screen shown on a device without a passcode (lockNow without one)
// opens at Home.
//
// The keypad's digit keys are buttons labelled with one digit each; a
// passcode of four or six digits is checked as soon as that many are in, any
// other one when Return is pressed on a hardware keyboard. A wrong one
// empties the entry, counts a failed attempt and stays locked.
#include <cstddef>
#include <optional>
#include <string>

namespace tolvane::simdevice {

struct Scene;

// What the Lock Screen shows, as the layout reads it.
struct LockView {
    enum class Shown { none, lockScreen, keypad };
    Shown shown = Shown::none;
    std::size_t entered = 0;  // characters in the entry (drawn as dots, never shown)
    std::size_t slots = 0;    // dots drawn for a passcode of four or six digits; 0: as many as entered
    int failedAttempts = 0;

    bool operator==(const LockView&) const = default;
};

class DeviceLock {
public:
    // The passcode; none: nothing locks the device.
    void setPasscode(std::optional<std::string> passcode);
    bool hasPasscode() const { return passcode_.has_value(); }
    // Shows the Lock Screen now, the entry emptied.
    void lockNow();
    // The device goes to sleep: with a passcode it wakes to its Lock Screen.
    void sleep();
    // Home or a swipe up from the bottom: true when the Lock Screen took it.
    bool home();
    // A digit of the keypad or a character of a hardware keyboard; only the
    // keypad takes them.
    void enter(const std::string& character);
    // The keypad's Delete, or Backspace: the last character goes; with an
    // empty entry, Cancel goes back to the Lock Screen.
    void deleteOrCancel();
    // Return: checks what was entered.
    void submit();

    // A passcode locks the device and its Lock Screen or keypad shows.
    bool isLocked() const { return passcode_ && view_.shown != LockView::Shown::none; }
    const LockView& view() const { return view_; }

private:
    void check();
    bool submitsItself() const;

    std::optional<std::string> passcode_;
    std::string entry_;
    LockView view_;
};

// The Lock Screen's or the keypad's items, laid over the scene's application
// item (the home process's): the time, the keypad's title "Enter Passcode",
// its dots, the digit keys (labels "1" … "9", "0"; identifiers
// "passcode-key-<digit>") and "Delete" or "Cancel" ("passcode-delete").
void layoutLockScreen(Scene& scene, const LockView& view);

}  // namespace tolvane::simdevice
