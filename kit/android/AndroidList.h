#pragma once
// One result of an Android scan.
#include <optional>
#include <string>
#include <vector>

#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"

namespace tolvane {

// The adb server that listed devices stopped answering: its devices are
// missing from the list until it is back and its Wi-Fi phones are connected
// again.
struct ADBOutage {
    std::string server;             // where it answered, "127.0.0.1:5037"
    std::vector<std::string> wiFi;  // the host:port serials it had, to connect again
    bool back = false;              // it answers again; the Wi-Fi phones are being connected

    // What happened and what Tolvane does about it, in one sentence.
    std::string sentence() const;

    bool operator==(const ADBOutage&) const = default;
};

struct AndroidList {
    std::vector<AndroidEmulator> emulators;
    std::vector<AndroidPhone> phones;
    bool hasADB = false;             // adb was found
    bool canStartEmulators = false;  // adb and the emulator tool were found
    std::optional<ADBOutage> adbStopped;
    // The phones and emulators (the UDIDs of their records) that the adb
    // server listed before it stopped or was restarted and hasn't listed
    // again since: each comes back by itself once the new server finds it
    // (an emulator reads shut down meanwhile). Kept
    // until all are back, or 10 seconds after the server answers again with
    // its Wi-Fi phones connected.
    std::vector<std::string> relisting;

    bool operator==(const AndroidList&) const = default;
};

}  // namespace tolvane
