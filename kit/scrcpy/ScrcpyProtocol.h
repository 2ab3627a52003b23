#pragma once
// Every byte that crosses the screen-mirroring server's sockets, in the
// subset the Android engine uses: the greeting on the first socket, the
// video stream's headers, the control messages sent to the device and the
// device messages read back. Integers are big-endian, texts UTF-8.
//
// The encoders are pure; the readers block on one byte source each and are
// called from one reader thread per socket.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::ScrcpyProtocol {

using Message = std::vector<std::uint8_t>;

// The first byte of a control message.
enum class ControlType : std::uint8_t {
    key = 0,
    text = 1,
    touch = 2,
    expandNotificationPanel = 5,
    expandSettingsPanel = 6,
    getClipboard = 8,
    setClipboard = 9,
    resetVideo = 17,
};

enum class KeyAction : std::uint8_t { down = 0, up = 1 };
enum class TouchAction : std::uint8_t { down = 0, up = 1, move = 2 };

inline constexpr std::size_t keyMessageSize = 14;
inline constexpr std::size_t touchMessageSize = 32;
inline constexpr std::size_t positionSize = 12;
inline constexpr std::size_t deviceNameSize = 64;
inline constexpr std::size_t videoHeaderSize = 12;
inline constexpr std::uint32_t maxClipboardLength = 262'144;
inline constexpr std::uint32_t maxPacketLength = 67'108'863;
// The ASCII letters "h264".
inline constexpr std::uint32_t h264CodecId = 0x68323634;

// Appends the text's UTF-8 byte count (unsigned 32-bit) and its bytes.
void appendString(std::string_view text, Message& to);
// Appends x, y (signed 32-bit) and the frame size they were computed
// against, each dimension truncated toward zero and held to 0 … 65,535
// (below 1 gives 0; a dimension that is not a number gives 0).
void appendPosition(std::int32_t x, std::int32_t y, double width, double height, Message& to);

// The one-byte messages, made once and shared.
const Message& expandNotificationPanel();
const Message& expandSettingsPanel();
const Message& resetVideo();

// Type 0: action, key code, repeat count 0, meta state; always 14 bytes.
Message key(KeyAction action, std::int32_t keyCode, std::int32_t metaState);
// Type 1: the text as appendString writes it.
Message text(std::string_view text);
// Type 2: action, pointer id, position, full pressure, no action button
// and no buttons; always 32 bytes.
Message touch(TouchAction action, std::uint64_t pointerId, std::int32_t x, std::int32_t y, double width,
              double height);
// Type 8 with the caller's copy-key selector.
Message getClipboard(std::uint8_t copyKey);
// Type 9: sequence number, paste flag, the text.
Message setClipboard(std::uint64_t sequence, bool paste, std::string_view text);

// The big-endian value whose first byte is at `at`; the caller guarantees
// that the bytes reach far enough.
std::uint64_t readUInt64(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t readUInt32(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint16_t readUInt16(std::span<const std::uint8_t> bytes, std::size_t at);

// Where the readers take their bytes from: exactly `count` of them, or a
// throw when the stream ends or fails first.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::vector<std::uint8_t> read(std::size_t count) = 0;
};

// A connected socket, read with readExactly; its errors pass through.
class SocketSource final : public ByteSource {
public:
    explicit SocketSource(int fd) : fd_(fd) {}
    std::vector<std::uint8_t> read(std::size_t count) override;

private:
    int fd_;
};

// Bytes in memory, ending the way a closed socket does. A read longer than
// what is left takes nothing.
class BufferSource final : public ByteSource {
public:
    explicit BufferSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::vector<std::uint8_t> read(std::size_t count) override;
    std::size_t consumed() const { return at_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Device messages (device to system, on the control socket).
struct Clipboard {
    std::string text;  // the device's clipboard, invalid UTF-8 replaced
    bool operator==(const Clipboard&) const = default;
};
struct ClipboardSet {
    std::uint64_t sequence = 0;  // of the set-clipboard message confirmed
    bool operator==(const ClipboardSet&) const = default;
};
// Output for a virtual HID device: read and dropped.
struct UhidOutput {
    bool operator==(const UhidOutput&) const = default;
};
using DeviceMessage = std::variant<Clipboard, ClipboardSet, UhidOutput>;

// Exactly one device message. Fails with "scrcpy: clipboard of <n> bytes"
// (its text left unread) and "scrcpy: unknown device message <type>";
// the source's errors pass through.
DeviceMessage readDeviceMessage(ByteSource& source);
DeviceMessage readDeviceMessage(int fd);

// The greeting's device name: the bytes before the first zero (all of them
// when there is none), invalid UTF-8 replaced.
std::string deviceName(std::span<const std::uint8_t> padded);
std::string readDeviceName(ByteSource& source);

// What the codec id after the device name says.
enum class Codec { h264, captureFailed, unsupported };
Codec codecOf(std::uint32_t id);
std::uint32_t readCodecId(ByteSource& source);

// The video stream: 12-byte headers, each a frame size or a packet's.
struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};
struct PacketHeader {
    std::optional<double> presentationTime;  // seconds; none when bit 62 is set
    std::uint32_t length = 0;                 // 1 … maxPacketLength
    bool operator==(const PacketHeader&) const = default;
};
using VideoHeader = std::variant<FrameSize, PacketHeader>;

// Fails with "scrcpy: short video header" for fewer than 12 bytes and with
// "scrcpy: packet of <n> bytes" for a length of 0 or past the limit.
VideoHeader parseVideoHeader(std::span<const std::uint8_t> header);

// One compressed H.264 packet, passed on unchanged.
struct Packet {
    std::vector<std::uint8_t> bytes;
    std::optional<double> presentationTime;
    bool operator==(const Packet&) const = default;
};
using VideoItem = std::variant<FrameSize, Packet>;

// One header and, for a packet, its payload read in one piece.
VideoItem readVideoItem(ByteSource& source);

}  // namespace tolvane::ScrcpyProtocol
