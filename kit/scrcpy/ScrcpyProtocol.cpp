/*
 * Encodes control messages into byte vectors and decodes what a byte source delivers. Each encoder
 * starts from the type byte and appends its fields in wire order, so the order of the appends is
 * the format. The readers ask for exact counts, and a throw partway leaves the source inside a
 * message, where reading can't resume. On the video side a fixed header comes first; its top bit
 * chooses between a frame size and a packet, whose length sets the next read.
 */
#include "scrcpy/ScrcpyProtocol.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/BigEndian.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "platform/SocketIO.h"

namespace tolvane::ScrcpyProtocol {

namespace {

// Flags at the top of a video header's first eight bytes: bit 63 marks a frame size and bit 62 a
// packet without a time; bit 61 is only masked out of the time.
constexpr std::uint64_t bit63 = std::uint64_t{1} << 63;
constexpr std::uint64_t bit62 = std::uint64_t{1} << 62;
constexpr std::uint64_t bit61 = std::uint64_t{1} << 61;

// The cast keeps the two's complement bits, so -1 goes out as four 0xFF bytes.
void appendInt32(Message& to, std::int32_t value) { appendBigEndian(to, static_cast<std::uint32_t>(value)); }

// The range is settled before the cast, since converting a double that doesn't fit is undefined.
// NaN needs its own test because it would pass both comparisons. 1080.9 gives 1080; 70,000 and
// infinity give 65,535.
std::uint16_t frameDimension(double value) {
    if (std::isnan(value)) return 0;
    const double whole = std::trunc(value);
    if (whole < 1) return 0;
    if (whole > 65'535) return 65'535;
    return static_cast<std::uint16_t>(whole);
}

Message typed(ControlType type) { return Message{static_cast<std::uint8_t>(type)}; }

}  // namespace

void appendString(std::string_view text, Message& to) {
    appendBigEndian(to, static_cast<std::uint32_t>(text.size()));
    to.insert(to.end(), text.begin(), text.end());
}

void appendPosition(std::int32_t x, std::int32_t y, double width, double height, Message& to) {
    appendInt32(to, x);
    appendInt32(to, y);
    appendBigEndian(to, frameDimension(width));
    appendBigEndian(to, frameDimension(height));
}

const Message& expandNotificationPanel() {
    // Initialised once, on the first call, even when several threads make it together.
    static const Message message = typed(ControlType::expandNotificationPanel);
    return message;
}

const Message& expandSettingsPanel() {
    static const Message message = typed(ControlType::expandSettingsPanel);
    return message;
}

const Message& resetVideo() {
    static const Message message = typed(ControlType::resetVideo);
    return message;
}

Message key(KeyAction action, std::int32_t keyCode, std::int32_t metaState) {
    Message message = typed(ControlType::key);
    // One byte each for type and action, then three 32-bit fields: 2 + 12 = 14.
    message.reserve(keyMessageSize);
    message.push_back(static_cast<std::uint8_t>(action));
    appendInt32(message, keyCode);
    appendInt32(message, 0);  // repeat count
    appendInt32(message, metaState);
    return message;
}

Message text(std::string_view text) {
    Message message = typed(ControlType::text);
    message.reserve(5 + text.size());
    appendString(text, message);
    return message;
}

Message touch(TouchAction action, std::uint64_t pointerId, std::int32_t x, std::int32_t y, double width,
              double height) {
    Message message = typed(ControlType::touch);
    // Type and action 2, pointer id 8, position 12, pressure 2, the two button fields 8: 32 in
    // all.
    message.reserve(touchMessageSize);
    message.push_back(static_cast<std::uint8_t>(action));
    appendBigEndian(message, pointerId);
    appendPosition(x, y, width, height, message);
    appendBigEndian(message, std::uint16_t{0xFFFF});  // pressure
    appendInt32(message, 0);                          // action button
    appendInt32(message, 0);                          // buttons
    return message;
}

Message getClipboard(std::uint8_t copyKey) {
    Message message = typed(ControlType::getClipboard);
    message.push_back(copyKey);
    return message;
}

Message setClipboard(std::uint64_t sequence, bool paste, std::string_view text) {
    Message message = typed(ControlType::setClipboard);
    // The 14 bytes before the text are type 1, sequence 8, paste flag 1 and text length 4.
    message.reserve(14 + text.size());
    appendBigEndian(message, sequence);
    message.push_back(paste ? 1 : 0);
    appendString(text, message);
    return message;
}

std::uint64_t readUInt64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return loadBigEndian<std::uint64_t>(bytes.data() + at);
}

std::uint32_t readUInt32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return loadBigEndian<std::uint32_t>(bytes.data() + at);
}

std::uint16_t readUInt16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return loadBigEndian<std::uint16_t>(bytes.data() + at);
}

std::vector<std::uint8_t> SocketSource::read(std::size_t count) { return readExactly(fd_, count); }

std::vector<std::uint8_t> BufferSource::read(std::size_t count) {
    // at_ never passes the size, so the subtraction can't wrap, whereas at_ + count could for a
    // huge count.
    if (count > bytes_.size() - at_) throw TolvaneError("connection closed while reading (0)");
    const auto piece = bytes_.subspan(at_, count);
    at_ += count;
    return {piece.begin(), piece.end()};
}

// Messages carry no common length field, so a type not known here can't be skipped to reach the
// next one: the default case has to throw.
DeviceMessage readDeviceMessage(ByteSource& source) {
    const std::uint8_t type = source.read(1)[0];
    switch (type) {
        case 0: {
            const std::uint32_t length = readUInt32(source.read(4), 0);
            // Tested before the text is read, so a wild length never turns into a huge read;
            // exactly 262,144 bytes still pass.
            if (length > maxClipboardLength)
                throw TolvaneError("scrcpy: clipboard of " + std::to_string(length) + " bytes");
            return Clipboard{text::fromBytesLossy(source.read(length))};
        }
        case 1:
            return ClipboardSet{readUInt64(source.read(8), 0)};
        case 2: {
            (void)source.read(2);  // the HID device's id
            // The payload has to be taken off the stream although it's unused, or the next call
            // would read its first byte as a message type.
            const std::uint16_t size = readUInt16(source.read(2), 0);
            (void)source.read(size);
            return UhidOutput{};
        }
        default:
            throw TolvaneError("scrcpy: unknown device message " + std::to_string(type));
    }
}

DeviceMessage readDeviceMessage(int fd) {
    SocketSource source(fd);
    return readDeviceMessage(source);
}

std::string deviceName(std::span<const std::uint8_t> padded) {
    const auto end = std::find(padded.begin(), padded.end(), std::uint8_t{0});
    return text::fromBytesLossy(padded.first(static_cast<std::size_t>(end - padded.begin())));
}

std::string readDeviceName(ByteSource& source) { return deviceName(source.read(deviceNameSize)); }

Codec codecOf(std::uint32_t id) {
    if (id == h264CodecId) return Codec::h264;
    if (id == 0 || id == 1) return Codec::captureFailed;
    return Codec::unsupported;
}

std::uint32_t readCodecId(ByteSource& source) { return readUInt32(source.read(4), 0); }

VideoHeader parseVideoHeader(std::span<const std::uint8_t> header) {
    if (header.size() < videoHeaderSize) throw TolvaneError("scrcpy: short video header");
    const std::uint64_t first = readUInt64(header, 0);
    // This test comes before the length check because a frame's height sits where a packet's
    // length would. The width is the low half of the same eight bytes.
    if (first & bit63) return FrameSize{readUInt32(header, 4), readUInt32(header, 8)};
    const std::uint32_t length = readUInt32(header, 8);
    if (length == 0 || length > maxPacketLength)
        throw TolvaneError("scrcpy: packet of " + std::to_string(length) + " bytes");
    PacketHeader packet{std::nullopt, length};
    // The time is the low 61 bits, in microseconds: 1,500,000 becomes 1.5 seconds.
    if (!(first & bit62)) packet.presentationTime = static_cast<double>(first & ~(bit61 | bit62 | bit63)) / 1e6;
    return packet;
}

VideoItem readVideoItem(ByteSource& source) {
    const VideoHeader header = parseVideoHeader(source.read(videoHeaderSize));
    if (const auto* size = std::get_if<FrameSize>(&header)) return *size;
    const auto& packet = std::get<PacketHeader>(header);
    return Packet{source.read(packet.length), packet.presentationTime};
}

}  // namespace tolvane::ScrcpyProtocol
