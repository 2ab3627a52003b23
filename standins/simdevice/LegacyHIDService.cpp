// The legacy input client's service: takes the 192-byte gaze message of a
// look and a pinch, checks every fixed byte of it, reads where the user
// looks, how far the hand moved and whether it pinches, and hands that to
// the device (VirtualDevice::gaze).
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "DeviceServices.h"
#include "VirtualDevice.h"
#include "private/VirtualDeviceProtocol.h"

namespace tolvane::simdevice {

namespace {

using priv::XpcValue;
namespace protocol = priv::virtualdevice;

constexpr std::size_t gazeMessageSize = 192;

std::uint32_t littleU32(const XpcValue::Data& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | bytes[at + i];
    return value;
}

float littleF32(const XpcValue::Data& bytes, std::size_t at) { return std::bit_cast<float>(littleU32(bytes, at)); }

// The message's fields that hold the same bytes in every message, and the
// ones that vary; every other byte is zero.
struct FixedField {
    std::size_t at;
    std::size_t width;
    std::uint32_t value;
};
constexpr FixedField fixedFields[] = {
    {24, 4, 0xA0}, {28, 1, 1}, {32, 4, 1}, {48, 4, 0x12E}, {52, 4, 3}, {57, 1, 2}, {59, 4, 3}, {64, 1, 1},
    // The hands' rotations: the floats 0, 0, 0, 1.
    {131, 4, 0x3F800000}, {163, 4, 0x3F800000},
};
struct VaryingField {
    std::size_t at;
    std::size_t width;
};
constexpr VaryingField varyingFields[] = {
    {36, 8},              // the time
    {56, 1}, {63, 1},     // the pinch, twice
    {87, 12},             // the look
    {103, 12}, {135, 12}, // the hands
};

GazeInput readGaze(const XpcValue::Data& bytes) {
    if (bytes.size() != gazeMessageSize)
        badMessage(fmt::format("a legacy input message of {} bytes, not {}", bytes.size(), gazeMessageSize));
    std::vector<bool> listed(gazeMessageSize, false);
    for (const auto& field : fixedFields) {
        std::uint32_t value = field.width == 1 ? bytes[field.at] : littleU32(bytes, field.at);
        if (value != field.value)
            badMessage(fmt::format("byte {} of the gaze message holds {}, not {}", field.at, value, field.value));
        std::fill_n(listed.begin() + field.at, field.width, true);
    }
    for (const auto& field : varyingFields) std::fill_n(listed.begin() + field.at, field.width, true);
    for (std::size_t at = 0; at < gazeMessageSize; ++at)
        if (!listed[at] && bytes[at] != 0) badMessage(fmt::format("byte {} of the gaze message is not zero", at));
    if (bytes[56] != bytes[63] || bytes[56] > 1)
        badMessage(fmt::format("the gaze message's pinch bytes hold {} and {}", bytes[56], bytes[63]));
    GazeInput gaze;
    for (int i = 0; i < 3; ++i) gaze.look[i] = littleF32(bytes, 87 + 4 * i);
    // The first hand rests 0.15 to the left of the eye, 0.3 below and 0.35 in front.
    const float rest[3] = {-0.15f, -0.3f, -0.35f};
    for (int i = 0; i < 3; ++i) gaze.hand[i] = littleF32(bytes, 103 + 4 * i) - rest[i];
    gaze.pinched = bytes[56] == 1;
    return gaze;
}

class LegacyHIDSession : public ServiceSession {
public:
    explicit LegacyHIDSession(VirtualDevice& device) : device_(device) {}

    std::optional<XpcValue> handle(const XpcValue& message, bool request) override {
        if (!request) badMessage("a legacy input message sent without waiting for its completion");
        fields::exactKeys(message, {protocol::bytesKey});
        device_.gaze(readGaze(fields::data(message, protocol::bytesKey)));
        return XpcValue::dictionary();
    }

private:
    VirtualDevice& device_;
};

}  // namespace

std::unique_ptr<ServiceSession> makeLegacyHIDSession(VirtualDevice& device) {
    return std::make_unique<LegacyHIDSession>(device);
}

}  // namespace tolvane::simdevice
