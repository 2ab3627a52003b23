#pragma once
// What the connection guide shows for the selected device while it is being
// connected, switched to Developer Mode or restarted.
#include <variant>

#include "devices/DeviceRecord.h"
#include "registry/DeveloperModeWalkthrough.h"

namespace tolvane {

struct ConnectionStage {
    // Being connected: its model not yet known, or no issue and its mirror
    // about to open.
    struct Connecting {
        DeviceRecord device;
        bool operator==(const Connecting&) const = default;
    };
    // Developer Mode is off; `afterRestart` once the device restarted during
    // the walkthrough and the last step remains.
    struct DeveloperMode {
        DeviceRecord device;
        bool afterRestart = false;
        bool operator==(const DeveloperMode&) const = default;
    };
    // Restarting to turn Developer Mode on; may be off the device list.
    struct Restarting {
        DeveloperModeWalkthrough::Device device;
        bool operator==(const Restarting&) const = default;
    };
    // Just became ready; its mirror starts in a moment.
    struct Ready {
        DeviceRecord device;
        bool operator==(const Ready&) const = default;
    };
    // No device to show yet.
    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };

    std::variant<Connecting, DeveloperMode, Restarting, Ready, Waiting> stage = Waiting{};

    bool operator==(const ConnectionStage&) const = default;
};

}  // namespace tolvane
