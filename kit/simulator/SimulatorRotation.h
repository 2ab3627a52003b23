#pragma once
// Turning a simulator's interface: the raw port message that tells its
// workspace port which way the device is held.
#include <cstdint>
#include <vector>

#include "devices/DeviceOrientation.h"

namespace tolvane::priv {
class MachPorts;
}

namespace tolvane {

class SimDevice;

inline constexpr const char* workspacePortName = "PurpleWorkspacePort";

// The workspace port's number for an orientation: portrait 1, upside down 2,
// landscape left 3, landscape right 4.
std::uint32_t workspaceOrientationCode(DeviceOrientation orientation);

// The 108-byte message (little-endian 32-bit fields, every other byte 0)
// that sets the orientation, addressed to `port` with a copy-send right.
std::vector<std::uint8_t> orientationMessage(std::uint32_t port, DeviceOrientation orientation);

// Sends it on the serial queue "tolvane.simulator.rotation" (one at a time),
// waiting at most 2 s to send and for no answer, and gives the port's send
// right back whatever happened. The kernel's return code.
int sendOrientation(priv::MachPorts& ports, std::uint32_t port, DeviceOrientation orientation);

// Turns a simulator that doesn't fold: looks up its workspace port (on
// CoreSimulator's queue; the look-up's failure passes through) and sends
// the orientation. A refused or timed-out send fails with "The simulator
// didn't take the rotation (<the kernel's text>)".
void rotate(const SimDevice& device, DeviceOrientation orientation);

}  // namespace tolvane
