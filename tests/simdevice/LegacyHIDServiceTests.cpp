// The legacy input service takes the gaze messages the system's client
// builds, and refuses, with an error, messages of another size or with a
// fixed byte out of place.
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServices.h"
#include "simulator/SimulatorGazeClient.h"

namespace tolvane::simdevice {
namespace {

using priv::XpcValue;
namespace protocol = priv::virtualdevice;

std::vector<std::uint8_t> gaze(bool pinched, SimulatorGazeClient::Point point = {{0, 0, -1, 0}, {}}) {
    return SimulatorGazeClient::message(pinched, 0x1122334455667788ULL, point);
}

TEST(LegacyHIDService, TakesTheGazeMessagesAndRefusesOthers) {
    HostedDevice vision;
    DeviceServices services(vision.device());
    auto session = services.open(protocol::legacyHIDService, [](XpcValue) {}, nullptr);
    ASSERT_NE(session, nullptr);
    auto changed = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    auto resized = [](std::vector<std::uint8_t> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string refusal;  // empty: taken
    };
    const Case cases[] = {
        {"a look straight ahead", gaze(false), ""},
        {"a pinch with the hand moved", gaze(true, {{0.2f, -0.1f, -1, 0}, {0.1f, 0, 0, 0}}), ""},
        {"a byte short", resized(gaze(false), 191), "a legacy input message of 191 bytes, not 192"},
        {"a byte over", resized(gaze(false), 193), "a legacy input message of 193 bytes, not 192"},
        {"nothing", {}, "a legacy input message of 0 bytes, not 192"},
        {"another kind of event", changed(gaze(false), 24, 0xA1), "byte 24 of the gaze message holds 161, not 160"},
        {"another event count", changed(gaze(false), 52, 4), "byte 52 of the gaze message holds 4, not 3"},
        {"the pinch set once", changed(gaze(false), 63, 1), "the gaze message's pinch bytes hold 0 and 1"},
        {"a pinch of 2", changed(changed(gaze(false), 56, 2), 63, 2), "the gaze message's pinch bytes hold 2 and 2"},
        {"the eye moved", changed(gaze(false), 74, 0x3F), "byte 74 of the gaze message is not zero"},
        {"a hand turned", changed(gaze(false), 134, 0), "byte 131 of the gaze message holds 8388608, not 1065353216"},
        {"a stray byte in the header", changed(gaze(false), 0, 1), "byte 0 of the gaze message is not zero"},
        {"a stray byte at the end", changed(gaze(false), 191, 1), "byte 191 of the gaze message is not zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = XpcValue::dictionary({{protocol::bytesKey, XpcValue::data(c.bytes)}});
        if (c.refusal.empty()) {
            EXPECT_EQ(session->handle(message, true), XpcValue::dictionary());
            continue;
        }
        try {
            session->handle(message, true);
            ADD_FAILURE() << "taken";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.code(), protocol::badRequestError);
            EXPECT_EQ(std::string(error.what()), c.refusal);
        }
    }
    // Only as a request with nothing but its bytes.
    EXPECT_THROW(session->handle(XpcValue::dictionary({{protocol::bytesKey, XpcValue::data(gaze(true))}}), false),
                 ServiceError);
    EXPECT_THROW(session->handle(XpcValue::dictionary({{protocol::bytesKey, XpcValue::data(gaze(true))},
                                                       {"pinched", XpcValue::boolean(true)}}),
                                 true),
                 ServiceError);
}

}  // namespace
}  // namespace tolvane::simdevice
