#pragma once
// An engine that unlocks its device with a passcode its own way, without the
// Home button and the passcode keypad: Android's, which wakes the device,
// dismisses the keyguard and enters the passcode only while the device still
// reports itself locked.
//
// The passcode is a secret: an engine enters it as key events sent to the
// device, never as text on a command line that a process listing or a log
// could show, and writes it to no log.
#include <optional>
#include <string>

namespace tolvane {

class PasscodeUnlocking {
public:
    virtual ~PasscodeUnlocking() = default;
    // Throws when the device takes no input yet or a step fails; nothing is
    // entered when the device already reports itself unlocked.
    virtual void unlock(const std::string& passcode) = 0;
    // Whether the device reports itself locked, as the unlocking reads it
    // (also for devices whose engine tells no lock state otherwise); none
    // when it can't be told.
    virtual std::optional<bool> trustLocked() = 0;
};

}  // namespace tolvane
