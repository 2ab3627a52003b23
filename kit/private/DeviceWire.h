#pragma once
// The framing spoken on a virtual simulator device's socket. Every frame:
//   u32 LE length of what follows (at most maxFrameBytes)
//   u8 kind, u64 LE message id, u64 LE id of the request answered (0 unless
//   a reply or an error), then one typed value.
// A typed value is a tag byte and its body, integers little-endian:
//   0x00 null; 0x01 bool (one byte, 0 or 1); 0x02 int64; 0x03 uint64;
//   0x04 double (IEEE bits); 0x05 string (u32 length, valid UTF-8);
//   0x06 data (u32 length, bytes); 0x07 array (u32 count, values);
//   0x08 dictionary (u32 count, then count x (u32 key length, key, value),
//   keys unique, in order); 0x09 fd (u32 index into the descriptors passed
//   with the frame).
// The first frame of a connection is a hello naming the service; the device
// answers with a reply (an empty dictionary) or an error and closes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "private/XpcValue.h"

namespace tolvane::priv::wire {

inline constexpr std::size_t maxFrameBytes = 4 * 1024 * 1024;
inline constexpr std::size_t maxValueDepth = 512;
inline constexpr std::size_t maxFdsPerFrame = 16;
inline constexpr std::uint64_t protocolVersion = 1;

enum class FrameKind : std::uint8_t { hello = 1, message = 2, request = 3, reply = 4, event = 5, error = 6 };

struct Frame {
    FrameKind kind = FrameKind::message;
    std::uint64_t id = 0;
    std::uint64_t replyTo = 0;
    XpcValue value;
};

// The bytes of a frame, length prefix included; the descriptors its fd
// values name go in `fds` in index order, to be sent with it. A frame over
// maxFrameBytes, a value nested deeper than maxValueDepth or more than
// maxFdsPerFrame descriptors throw std::length_error.
std::vector<std::uint8_t> encodeFrame(const Frame& frame, std::vector<int>& fds);

// Reads frames out of a byte stream fed in arbitrary pieces. A fault in the
// stream (a bad length, kind, tag, UTF-8, duplicate key, depth, an fd index
// with no descriptor) stops the reader: error() says why, and no later
// frame is given.
class FrameReader {
public:
    // Descriptors that arrived with the bytes; the reader owns them. A frame
    // takes from the front of those held as many as its highest fd index
    // names (the sender passes a frame's descriptors with its first bytes).
    // More held than two frames may bring is a fault.
    void feed(std::span<const std::uint8_t> bytes, std::vector<SharedFd> fds = {});
    // The next whole frame, if one is in.
    std::optional<Frame> next();
    const std::optional<std::string>& error() const { return error_; }
    // Bytes held that don't yet make a frame.
    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::vector<SharedFd> fds_;
    std::optional<std::string> error_;
};

// One value alone (no frame), for tests and the fuzzer; fds resolve
// against `fds`.
std::vector<std::uint8_t> encodeValue(const XpcValue& value, std::vector<int>& fds);
// The value and the number of bytes it took, or the fault.
struct DecodedValue {
    std::optional<XpcValue> value;
    std::size_t used = 0;
    std::string error;
};
DecodedValue decodeValue(std::span<const std::uint8_t> bytes, std::span<const SharedFd> fds = {});

}  // namespace tolvane::priv::wire
