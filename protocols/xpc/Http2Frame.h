#pragma once
// The few HTTP/2 frames RemoteXPC rides on, in their byte forms (every
// number big-endian). Only what RemoteXPC uses is known: DATA, HEADERS (an
// empty header block), RST_STREAM, SETTINGS (two settings) and
// WINDOW_UPDATE; PRIORITY, PUSH_PROMISE, PING and CONTINUATION are refused
// and GOAWAY ends the connection with its debug text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tolvane::quellink::xpc::http2 {

// A SETTINGS entry: the two settings RemoteXPC exchanges.
struct Setting {
    enum class Id : std::uint16_t { MaxConcurrentStreams = 3, InitialWindowSize = 4 };
    Id id;
    std::uint32_t value;

    static Setting maxConcurrentStreams(std::uint32_t value) { return {Id::MaxConcurrentStreams, value}; }
    static Setting initialWindowSize(std::uint32_t value) { return {Id::InitialWindowSize, value}; }
    bool operator==(const Setting&) const = default;
};

// Frame types and flags as the wire has them.
namespace frameType {
inline constexpr std::uint8_t data = 0;
inline constexpr std::uint8_t headers = 1;
inline constexpr std::uint8_t rstStream = 3;
inline constexpr std::uint8_t settings = 4;
inline constexpr std::uint8_t goAway = 7;
inline constexpr std::uint8_t windowUpdate = 8;
}  // namespace frameType
namespace frameFlag {
inline constexpr std::uint8_t endStream = 0x01;
inline constexpr std::uint8_t ack = 0x01;
inline constexpr std::uint8_t endHeaders = 0x04;
}  // namespace frameFlag

inline constexpr std::size_t frameHeaderSize = 9;
// The largest frame payload a peer may send: the size of the frames we
// take (we announce no larger one, so a conforming peer stays at 16,384)
// with room to spare. A longer frame fails before its bytes are gathered.
inline constexpr std::size_t maxReadFramePayload = 1 << 20;

// Every frame record writes its whole bytes, header and payload.
class HttpFrame {
public:
    virtual ~HttpFrame() = default;
    virtual std::vector<std::uint8_t> serialize() const = 0;
};

struct SettingsFrame : HttpFrame {
    std::vector<Setting> settings;
    std::uint32_t streamId = 0;
    std::uint8_t flags = 0;

    SettingsFrame() = default;
    SettingsFrame(std::vector<Setting> settings, std::uint32_t streamId, std::uint8_t flags)
        : settings(std::move(settings)), streamId(streamId), flags(flags) {}
    std::vector<std::uint8_t> serialize() const override;
    bool operator==(const SettingsFrame& other) const {
        return settings == other.settings && streamId == other.streamId && flags == other.flags;
    }
};

struct WindowUpdateFrame : HttpFrame {
    std::uint32_t increment = 0;
    std::uint32_t streamId = 0;

    WindowUpdateFrame() = default;
    WindowUpdateFrame(std::uint32_t increment, std::uint32_t streamId) : increment(increment), streamId(streamId) {}
    std::vector<std::uint8_t> serialize() const override;
    bool operator==(const WindowUpdateFrame& other) const {
        return increment == other.increment && streamId == other.streamId;
    }
};

// Opens a stream with an empty header block (END_HEADERS).
struct HeadersFrame : HttpFrame {
    std::uint32_t streamId = 0;

    HeadersFrame() = default;
    explicit HeadersFrame(std::uint32_t streamId) : streamId(streamId) {}
    std::vector<std::uint8_t> serialize() const override;
    bool operator==(const HeadersFrame& other) const { return streamId == other.streamId; }
};

struct DataFrame : HttpFrame {
    std::vector<std::uint8_t> payload;
    std::uint32_t streamId = 0;
    bool endStream = false;

    DataFrame() = default;
    DataFrame(std::vector<std::uint8_t> payload, std::uint32_t streamId, bool endStream)
        : payload(std::move(payload)), streamId(streamId), endStream(endStream) {}
    std::vector<std::uint8_t> serialize() const override;
    // The same bytes without copying the payload first.
    static void serializeInto(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> payload,
                              std::uint32_t streamId, bool endStream);
    bool operator==(const DataFrame& other) const {
        return payload == other.payload && streamId == other.streamId && endStream == other.endStream;
    }
};

struct RstStreamFrame {
    std::uint32_t streamId = 0;
    bool operator==(const RstStreamFrame&) const = default;
};

// A parsed frame.
class Frame {
public:
    using Variant = std::variant<SettingsFrame, WindowUpdateFrame, HeadersFrame, DataFrame, RstStreamFrame>;

    struct Parsed;
    // The frame at the start of `bytes` and how many bytes it took, or
    // nothing while the bytes don't hold it whole yet. Throws QuellinkError
    // for a frame this layer refuses (a GOAWAY among them).
    static std::optional<Parsed> parse(std::span<const std::uint8_t> bytes);

    Variant value;
};

struct Frame::Parsed {
    Frame frame;
    std::size_t used = 0;
};

}  // namespace tolvane::quellink::xpc::http2
