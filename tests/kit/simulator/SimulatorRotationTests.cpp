// The workspace port's orientation message, byte for byte, and its sending.
#include <gtest/gtest.h>

#include <mutex>

#include "HostedSimulatorPlatform.h"
#include "Refusal.h"
#include "foundation/DispatchQueue.h"
#include "private/SimPlatform.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorRotation.h"

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SimulatorRotation, TheMessageByteForByte) {
    struct Case {
        DeviceOrientation orientation;
        std::uint8_t code;
    };
    const Case cases[] = {{DeviceOrientation::portrait, 1},
                          {DeviceOrientation::portraitUpsideDown, 2},
                          {DeviceOrientation::landscapeLeft, 3},
                          {DeviceOrientation::landscapeRight, 4}};
    for (const auto& c : cases) {
        Bytes expected(108, 0);
        const std::pair<std::size_t, Bytes> fields[] = {
            {0, {19, 0, 0, 0}},           {4, {108, 0, 0, 0}}, {8, {0x03, 0x17, 0xA0, 0xC1}},
            {20, {123, 0, 0, 0}},         {24, {0x32, 0x00, 0x02, 0x00}},
            {72, {4, 0, 0, 0}},           {76, {c.code, 0, 0, 0}},
        };
        for (const auto& [at, bytes] : fields) std::copy(bytes.begin(), bytes.end(), expected.begin() + at);
        EXPECT_EQ(orientationMessage(0xC1A01703, c.orientation), expected) << c.code;
        EXPECT_EQ(workspaceOrientationCode(c.orientation), c.code);
    }
}

// Raw port messages as a test sees them: each send is recorded with the
// queue it ran on and answered with the next scripted code.
class RecordingPorts : public priv::MachPorts {
public:
    struct Sent {
        Bytes message;
        std::chrono::milliseconds timeout;
        std::string queue;
    };
    int send(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) override {
        std::lock_guard guard(mutex_);
        sent.push_back({Bytes(message.begin(), message.end()), timeout, DispatchQueue::currentLabel()});
        if (raise) throw std::runtime_error("port gone");
        return answer;
    }
    void deallocate(std::uint32_t port) override {
        std::lock_guard guard(mutex_);
        released.push_back(port);
    }

    int answer = priv::kernSuccess;
    bool raise = false;
    std::vector<Sent> sent;
    std::vector<std::uint32_t> released;

private:
    std::mutex mutex_;
};

TEST(SimulatorRotation, SendingGivesThePortBackWhateverHappens) {
    RecordingPorts ports;
    EXPECT_EQ(sendOrientation(ports, 0x1703, DeviceOrientation::landscapeLeft), priv::kernSuccess);
    ports.answer = priv::machSendTimedOut;
    EXPECT_EQ(sendOrientation(ports, 0x1704, DeviceOrientation::portrait), priv::machSendTimedOut);
    ports.raise = true;
    EXPECT_THROW(sendOrientation(ports, 0x1705, DeviceOrientation::portrait), std::runtime_error);

    ASSERT_EQ(ports.sent.size(), 3u);
    EXPECT_EQ(ports.sent[0].message, orientationMessage(0x1703, DeviceOrientation::landscapeLeft));
    EXPECT_EQ(ports.sent[0].message[76], 3);
    for (const auto& sent : ports.sent) {
        EXPECT_EQ(sent.timeout, std::chrono::milliseconds(2000));
        EXPECT_EQ(sent.queue, "tolvane.simulator.rotation");
    }
    EXPECT_EQ(ports.released, (std::vector<std::uint32_t>{0x1703, 0x1704, 0x1705}));
}

TEST(SimulatorRotation, RotatingASimulator) {
    testing::InstalledHostedPlatform hosted;
    auto device = hosted.platform->addDevice();
    SimDevice sim(device);
    auto& mach = hosted.platform->mach;

    // No workspace port: the look-up's own failure.
    auto unoffered = testing::plainFailure([&] { rotate(sim, DeviceOrientation::landscapeLeft); });
    EXPECT_TRUE(unoffered.starts_with("The simulator doesn't offer PurpleWorkspacePort")) << unoffered;
    hosted.platform->faults.raise("lookup", priv::PlatformException("NSInvalidArgumentException", "no bootstrap"), 1);
    EXPECT_EQ(testing::plainFailure([&] { rotate(sim, DeviceOrientation::landscapeLeft); }),
              "CoreSimulator failed to look up PurpleWorkspacePort: no bootstrap");
    EXPECT_TRUE(mach.sent.empty());

    device->addService(workspacePortName);
    std::optional<std::string> error;
    auto port = device->lookup(workspacePortName, &error);
    rotate(sim, DeviceOrientation::landscapeLeft);
    ASSERT_EQ(mach.sent.size(), 1u);
    EXPECT_EQ(mach.sent[0], orientationMessage(port, DeviceOrientation::landscapeLeft));
    EXPECT_EQ(mach.deallocated, std::vector<std::uint32_t>{port});

    mach.answer = priv::machSendTimedOut;
    EXPECT_EQ(testing::plainFailure([&] { rotate(sim, DeviceOrientation::portrait); }),
              "The simulator didn't take the rotation (" + priv::machErrorString(priv::machSendTimedOut) + ")");
    EXPECT_EQ(mach.deallocated, (std::vector<std::uint32_t>{port, port}));
}

}  // namespace
}  // namespace tolvane
