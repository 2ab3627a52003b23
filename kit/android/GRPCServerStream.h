#pragma once
// One server-streaming gRPC call to an emulator on 127.0.0.1, over
// cleartext HTTP/2 with prior knowledge, on a blocking socket. The whole
// request goes out in one write; a reader thread of its own then answers
// SETTINGS and PING, gives back flow-control credit, reassembles the gRPC
// messages of stream 1 and hands each to a handler, and at the call's end
// hands over one end text, unless the owner closed the call first.
// Response headers are not decoded: only whether the call ended with or
// without messages matters.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Lock.h"

namespace tolvane {

// ---- HTTP/2 and HPACK as the client writes them.

// A frame: 24-bit length, type, flags, 31-bit stream id, payload.
std::vector<std::uint8_t> http2Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                                     std::span<const std::uint8_t> payload);
struct HTTP2Setting {
    std::uint16_t id;
    std::uint32_t value;
};
// A SETTINGS payload: each a 16-bit id and a 32-bit value, big-endian.
std::vector<std::uint8_t> http2Settings(std::span<const HTTP2Setting> settings);
// An HPACK integer with an N-bit prefix (the prefix byte's other bits 0).
std::vector<std::uint8_t> hpackInteger(std::uint64_t value, int prefixBits);
using HTTP2Header = std::pair<std::string, std::string>;
// Every header as a literal without indexing with a new name, no Huffman.
std::vector<std::uint8_t> hpackHeaderBlock(std::span<const HTTP2Header> headers);

// ---- The reader thread's parts.

// Exact reads through a 1 MiB read-ahead buffer; large reads bypass it.
class BufferedSocket {
public:
    static constexpr std::size_t capacity = 1'048'576;

    explicit BufferedSocket(int fd);
    // Exactly `count` bytes into `into`; "connection closed (<errno>)" when
    // the peer closes or the read fails.
    void read(std::uint8_t* into, std::size_t count);

private:
    int fd_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// gRPC's length-prefixed messages put back together from DATA payloads cut
// anywhere.
class GRPCMessages {
public:
    static constexpr std::uint32_t largestMessage = 268'435'456;
    // The bytes are valid only during the call.
    using MessageHandler = std::function<void(std::span<const std::uint8_t>)>;

    // Fails with "gRPC: a compressed message" or "gRPC: a message of <n> bytes".
    void feed(std::span<const std::uint8_t> data, const MessageHandler& onMessage);
    std::int64_t messages() const { return messages_; }

private:
    std::uint8_t prefix_[5] = {};
    std::size_t prefixSize_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t bufferSize_ = 0;
    std::int64_t length_ = -1;
    std::size_t filled_ = 0;
    std::int64_t messages_ = 0;
};

// ---- The call.

// Held in a shared_ptr: the reader thread holds the call while it runs.
class GRPCServerStream : public std::enable_shared_from_this<GRPCServerStream> {
public:
    using MessageHandler = GRPCMessages::MessageHandler;
    using EndHandler = std::function<void(const std::string& text)>;
    static constexpr std::size_t largestFrame = 1'048'576;
    static constexpr std::uint32_t windowSize = 33'554'432;

    // Connects to 127.0.0.1 at the port; the connection's errors pass
    // through unchanged ("Couldn't connect to the mirror (<errno>)").
    explicit GRPCServerStream(std::uint16_t port);
    ~GRPCServerStream();
    GRPCServerStream(const GRPCServerStream&) = delete;
    GRPCServerStream& operator=(const GRPCServerStream&) = delete;

    // Writes the request (the connection start below) and starts the reader
    // thread; throws CancellationError after close(), and the write's error
    // (the socket then closed) when the request cannot be written. Handlers
    // run on the reader thread, one at a time, in frame order.
    void start(const std::string& path, const std::optional<std::string>& authorization,
               std::span<const std::uint8_t> body, MessageHandler onMessage, EndHandler onEnd);
    // Ends the call from any thread, any number of times; no end text is
    // handed over after it.
    void close();

    std::uint16_t port() const { return port_; }

    // What start() writes: the preface, SETTINGS, the connection's
    // WINDOW_UPDATE, HEADERS (END_HEADERS) and DATA (END_STREAM) on stream 1.
    static std::vector<std::uint8_t> connectionStart(std::uint16_t port, const std::string& path,
                                                     const std::optional<std::string>& authorization,
                                                     std::span<const std::uint8_t> body);

    // The reader's loop over a connected socket, its answers written back
    // to it: the messages of stream 1 handed over, then the end text.
    static std::string readFrames(int fd, const MessageHandler& onMessage);

private:
    void readLoop(const MessageHandler& onMessage, const EndHandler& onEnd);
    void closeOnce();  // under lock_

    int fd_ = -1;
    const std::uint16_t port_;
    UnfairLock lock_;
    bool stopped_ = false;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace tolvane
