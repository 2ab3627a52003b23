/*
 * Turns a simulator's interface by sending a hand-built Mach message to its workspace port. rotate
 * looks the port up, and sendOrientation builds and sends the message on a serial queue, then
 * gives up the send right. The kernel's code travels back as a plain number until rotate turns a
 * failure into an error.
 */
#include "simulator/SimulatorRotation.h"

#include <chrono>

#include "foundation/DispatchQueue.h"
#include "foundation/LittleEndian.h"
#include "foundation/TolvaneError.h"
#include "private/SimPlatform.h"
#include "simulator/CoreSimulatorCalls.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"

namespace tolvane {

namespace {

constexpr std::size_t messageSize = 108;
constexpr std::uint32_t copySendRemote = 19;  // header bits: a copy-send right for the remote port
constexpr std::uint32_t messageID = 123;
constexpr auto sendTimeout = std::chrono::milliseconds(2000);

DispatchQueue& rotationQueue() {
    // One static queue serves the whole process, so rotations of different simulators also wait
    // for each other.
    static DispatchQueue queue("tolvane.simulator.rotation");
    return queue;
}

void putU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    storeLittleEndian(bytes.data() + at, value);
}

}  // namespace

std::uint32_t workspaceOrientationCode(DeviceOrientation orientation) {
    static constexpr EnumTable<DeviceOrientation, std::uint32_t, 4> codes{{{
        {DeviceOrientation::portrait, 1},
        {DeviceOrientation::portraitUpsideDown, 2},
        {DeviceOrientation::landscapeLeft, 3},
        {DeviceOrientation::landscapeRight, 4},
    }}};
    return codes.raw(orientation);
}

std::vector<std::uint8_t> orientationMessage(std::uint32_t port, DeviceOrientation orientation) {
    // The buffer starts zeroed, so the fields not written below stay 0. Offset 4 holds the
    // message's own size, 108, and offset 76 the orientation: landscapeLeft stores 3 there, as
    // bytes 03 00 00 00.
    std::vector<std::uint8_t> bytes(messageSize, 0);
    putU32(bytes, 0, copySendRemote);
    putU32(bytes, 4, messageSize);
    putU32(bytes, 8, port);
    // 12: no local port, 16: no voucher.
    putU32(bytes, 20, messageID);
    putU32(bytes, 24, 0x20032);
    putU32(bytes, 72, 4);
    putU32(bytes, 76, workspaceOrientationCode(orientation));
    return bytes;
}

int sendOrientation(priv::MachPorts& ports, std::uint32_t port, DeviceOrientation orientation) {
    int kern = priv::kernSuccess;
    rotationQueue().sync([&] {
        // The destructor runs as the closure ends, after the send and also if building or sending
        // throws. The caller's right is used up here, so the port must not be used after this
        // call.
        struct GiveBack {
            priv::MachPorts& ports;
            std::uint32_t port;
            ~GiveBack() { ports.deallocate(port); }
        } giveBack{ports, port};
        kern = ports.send(orientationMessage(port, orientation), sendTimeout);
    });
    return kern;
}

void rotate(const SimDevice& device, DeviceOrientation orientation) {
    // The look-up is made afresh for each rotation, because the right it yields is given back
    // after a single send.
    auto port = offload([&device] {
        return CoreSimulator::catchingExceptions("look up PurpleWorkspacePort",
                                                 [&device] { return device.lookUp(workspacePortName); });
    });
    int kern = sendOrientation(priv::simulatorPlatform()->machPorts(), port, orientation);
    if (kern != priv::kernSuccess)
        throw TolvaneError("The simulator didn't take the rotation (" + priv::machErrorString(kern) + ")");
}

}  // namespace tolvane
