#pragma once
// One result of an Android scan.
#include <vector>

#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"

namespace tolvane {

struct AndroidList {
    std::vector<AndroidEmulator> emulators;
    std::vector<AndroidPhone> phones;
    bool hasADB = false;             // adb was found
    bool canStartEmulators = false;  // adb and the emulator tool were found

    bool operator==(const AndroidList&) const = default;
};

}  // namespace tolvane
