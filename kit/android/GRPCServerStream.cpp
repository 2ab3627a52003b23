/*
 * Speaks just enough HTTP/2 on a loopback socket to make one gRPC call and pass the streamed
 * answers to a callback. start sends the whole request on stream 1 and hands the socket to a
 * detached reader thread, where BufferedSocket supplies bytes, readFrames takes the frames apart
 * and GRPCMessages joins their data into messages. The reader also answers settings and pings and
 * returns flow-control credit, so once it runs it is the only writer. The flags for started,
 * stopped and closed are shared between threads under lock_, and they decide who closes the
 * descriptor.
 */
#include "android/GRPCServerStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "android/ScrcpyConnection.h"
#include "foundation/BigEndian.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "platform/SocketIO.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {

// Frame types as HTTP/2 numbers them. Types without a constant here, such as PRIORITY, reach the
// default case in readFrames and are skipped.
constexpr std::uint8_t frameData = 0;
constexpr std::uint8_t frameHeaders = 1;
constexpr std::uint8_t frameRstStream = 3;
constexpr std::uint8_t frameSettings = 4;
constexpr std::uint8_t framePing = 6;
constexpr std::uint8_t frameGoaway = 7;
constexpr std::uint8_t frameWindowUpdate = 8;
constexpr std::uint8_t frameContinuation = 9;

// END_STREAM and ACK are the same bit; which one it means depends on the frame type, so flags are
// tested only inside the case of a type.
constexpr std::uint8_t flagEndStream = 0x1;
constexpr std::uint8_t flagAck = 0x1;
constexpr std::uint8_t flagEndHeaders = 0x4;
constexpr std::uint8_t flagPadded = 0x8;

constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// The connection's window goes from its initial 65,535 to the stream's 32 MiB.
constexpr std::uint32_t connectionWindowRaise = GRPCServerStream::windowSize - 65'535;
// Credit goes back in batches of at least this much.
constexpr std::int64_t creditBatch = 1'048'576;

// Stream 0 stands for the connection as a whole. The mask clears the bit that HTTP/2 reserves.
std::vector<std::uint8_t> windowUpdate(std::uint32_t stream, std::uint32_t increment) {
    std::vector<std::uint8_t> payload;
    appendBigEndian(payload, increment & 0x7FFFFFFFU);
    return http2Frame(frameWindowUpdate, 0, stream, payload);
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// The length field has 24 bits, so a payload may be at most 16,777,215 bytes; higher bits would be
// lost in the casts. A payload of 300 bytes on stream 1 starts with 00 01 2C, then type and flags,
// then 00 00 00 01.
std::vector<std::uint8_t> http2Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                                     std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(9 + payload.size());
    const auto length = static_cast<std::uint32_t>(payload.size());
    frame.push_back(static_cast<std::uint8_t>(length >> 16));
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length));
    frame.push_back(type);
    frame.push_back(flags);
    appendBigEndian(frame, stream & 0x7FFFFFFFU);
    append(frame, payload);
    return frame;
}

std::vector<std::uint8_t> http2Settings(std::span<const HTTP2Setting> settings) {
    std::vector<std::uint8_t> payload;
    payload.reserve(settings.size() * 6);
    // A setting takes six bytes on the wire, a 16-bit id and a 32-bit value, so the widths of
    // HTTP2Setting's fields matter here.
    for (const auto& setting : settings) {
        appendBigEndian(payload, setting.id);
        appendBigEndian(payload, setting.value);
    }
    return payload;
}

// Values below the prefix's limit fit in one byte; larger ones fill the prefix and continue in
// groups of 7 bits, lowest first. With 7 bits, 10 gives 0A, 127 gives 7F 00, and 300 leaves 173
// after the limit and gives 7F AD 01.
std::vector<std::uint8_t> hpackInteger(std::uint64_t value, int prefixBits) {
    const std::uint64_t limit = (std::uint64_t{1} << prefixBits) - 1;
    if (value < limit) return {static_cast<std::uint8_t>(value)};
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(limit)};
    value -= limit;
    while (value >= 128) {
        bytes.push_back(static_cast<std::uint8_t>(value % 128 + 128));
        value /= 128;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

std::vector<std::uint8_t> hpackHeaderBlock(std::span<const HTTP2Header> headers) {
    std::vector<std::uint8_t> block;
    // Nothing is indexed, so no header table has to be kept in step with the peer. The 7-bit
    // lengths leave the top bit clear, which marks the text as plain rather than Huffman coded:
    // "te: trailers" becomes 00 02 "te" 08 "trailers". Names must arrive in lower case, as HTTP/2
    // demands.
    for (const auto& [name, value] : headers) {
        block.push_back(0x00);  // literal without indexing, new name
        append(block, hpackInteger(name.size(), 7));
        append(block, name);
        append(block, hpackInteger(value.size(), 7));
        append(block, value);
    }
    return block;
}

// ---- BufferedSocket ---------------------------------------------------------------

BufferedSocket::BufferedSocket(int fd) : fd_(fd), buffer_(new std::uint8_t[capacity]) {}

// Returns only when all count bytes are there, and throws when the connection ends first. A count
// of 0, as for a frame without payload, returns without touching the socket.
void BufferedSocket::read(std::uint8_t* into, std::size_t count) {
    while (count > 0) {
        if (start_ < end_) {
            const std::size_t taken = std::min(count, end_ - start_);
            std::memcpy(into, buffer_.get() + start_, taken);
            start_ += taken;
            into += taken;
            count -= taken;
            continue;
        }
        // Reached only when the buffer is empty, so bytes stay in order. Small reads fill the
        // buffer and spare a system call for each 9-byte header; large ones go straight to the
        // caller and save a copy.
        const bool buffered = count < capacity / 2;
        // An orderly end returns 0 without setting errno, so a stale value would otherwise land in
        // the message.
        errno = 0;
        const ssize_t got = ::read(fd_, buffered ? buffer_.get() : into, buffered ? capacity : count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw TolvaneError(fmt::format("connection closed ({})", errno));
        if (buffered) {
            start_ = 0;
            end_ = static_cast<std::size_t>(got);
        } else {
            into += got;
            count -= static_cast<std::size_t>(got);
        }
    }
}

// ---- GRPCMessages -----------------------------------------------------------------

void GRPCMessages::feed(std::span<const std::uint8_t> data, const MessageHandler& onMessage) {
    // Frames and messages needn't line up: one call may complete several messages or none. A
    // negative length_ means the 5-byte prefix is still being gathered. If 00 00 00 00 03 "ab"
    // arrives first and "c" later, the message "abc" is delivered by the second call.
    while (!data.empty()) {
        if (length_ < 0) {
            const std::size_t taken = std::min(data.size(), sizeof prefix_ - prefixSize_);
            std::memcpy(prefix_ + prefixSize_, data.data(), taken);
            prefixSize_ += taken;
            data = data.subspan(taken);
            if (prefixSize_ < sizeof prefix_) return;
            if (prefix_[0] != 0) throw TolvaneError("gRPC: a compressed message");
            const auto length = loadBigEndian<std::uint32_t>(prefix_ + 1);
            // Checked before the allocation, so a wild length can't claim gigabytes.
            if (length > largestMessage) throw TolvaneError(fmt::format("gRPC: a message of {} bytes", length));
            length_ = length;
            prefixSize_ = 0;
            filled_ = 0;
            // The buffer only grows and serves later messages too.
            if (bufferSize_ < length) {
                buffer_.reset(new std::uint8_t[length]);
                bufferSize_ = length;
            }
        } else {
            const std::size_t taken = std::min(data.size(), static_cast<std::size_t>(length_) - filled_);
            std::memcpy(buffer_.get() + filled_, data.data(), taken);
            filled_ += taken;
            data = data.subspan(taken);
        }
        // Tested after either branch, so that an empty message is delivered as soon as its prefix
        // is complete, without waiting for more data.
        if (length_ >= 0 && filled_ == static_cast<std::size_t>(length_)) {
            const std::size_t length = filled_;
            // The state is ready for the next prefix before the handler runs. The span points into
            // the reused buffer, so a handler must copy what it wants to keep.
            length_ = -1;
            ++messages_;
            onMessage(std::span<const std::uint8_t>(buffer_.get(), length));
        }
    }
}

// ---- GRPCServerStream -------------------------------------------------------------

GRPCServerStream::GRPCServerStream(std::uint16_t port)
    : fd_(ScrcpyConnection::connectLoopback(port)), port_(port) {}

// Matters for a stream that never started. A running reader holds a shared_ptr to the object, so
// destruction can't overtake it.
GRPCServerStream::~GRPCServerStream() {
    lock_.around([&] { closeOnce(); });
}

// Call with lock_ held. A second close could hit an unrelated file that has since been given the
// same descriptor number.
void GRPCServerStream::closeOnce() {
    if (closed_) return;
    closed_ = true;
    ::close(fd_);
}

std::vector<std::uint8_t> GRPCServerStream::connectionStart(std::uint16_t port, const std::string& path,
                                                            const std::optional<std::string>& authorization,
                                                            std::span<const std::uint8_t> body) {
    std::vector<HTTP2Header> headers{
        {":method", "POST"},
        {":scheme", "http"},
        {":path", path},
        {":authority", fmt::format("127.0.0.1:{}", port)},
        {"content-type", "application/grpc"},
        {"te", "trailers"},
    };
    if (authorization) headers.emplace_back("authorization", *authorization);

    // A gRPC message starts with 0 for "not compressed" and its length in four bytes; an empty
    // body still sends these five zero bytes.
    std::vector<std::uint8_t> message{0};
    appendBigEndian(message, static_cast<std::uint32_t>(body.size()));
    append(message, body);

    const HTTP2Setting settings[] = {
        {0x2, 0},                  // ENABLE_PUSH
        {0x4, windowSize},         // INITIAL_WINDOW_SIZE
        {0x5, largestFrame},       // MAX_FRAME_SIZE
    };
    std::vector<std::uint8_t> request;
    // The protocol wants the preface first and SETTINGS right after it. The request must fit one
    // DATA frame, and a peer accepts 16,384 bytes unless it has said otherwise, which leaves
    // 16,379 for the body.
    append(request, preface);
    append(request, http2Frame(frameSettings, 0, 0, http2Settings(settings)));
    // The window in SETTINGS applies to streams alone, so the connection's is raised separately,
    // by 33,488,897 bytes.
    append(request, windowUpdate(0, connectionWindowRaise));
    append(request, http2Frame(frameHeaders, flagEndHeaders, 1, hpackHeaderBlock(headers)));
    // END_STREAM closes this side of the stream: the single request is complete and only answers
    // follow.
    append(request, http2Frame(frameData, flagEndStream, 1, message));
    return request;
}

void GRPCServerStream::start(const std::string& path, const std::optional<std::string>& authorization,
                             std::span<const std::uint8_t> body, MessageHandler onMessage, EndHandler onEnd) {
    // Looking at stopped_ and setting started_ is one locked step. A close() that came earlier
    // makes start throw; one that comes during the write below sees started_ and only shuts the
    // socket down, so the write fails instead of losing its descriptor midway.
    const bool stopped = lock_.around([&] {
        started_ = !stopped_;
        return stopped_;
    });
    if (stopped) throw CancellationError();
    try {
        writeAll(fd_, connectionStart(port_, path, authorization, body));
    } catch (...) {
        // No reader exists yet, so nobody else would close the descriptor.
        lock_.around([&] { closeOnce(); });
        throw;
    }
    // From now on the reader waits for as long as the stream runs.
    setSocketTimeout(fd_, 0);
    try {
        // The captured pointer keeps the object alive for as long as the thread runs. It requires
        // that a shared_ptr already owns the stream.
        startDetachedThreadSoon(
            [self = shared_from_this(), onMessage = std::move(onMessage), onEnd = std::move(onEnd)] {
                setCurrentThreadName("tolvane.grpc.reader");
                self->readLoop(onMessage, onEnd);
            });
    } catch (...) {
        lock_.around([&] { closeOnce(); });
        throw;
    }
}

void GRPCServerStream::close() {
    // Closing a descriptor that another thread is reading would let its number be reused under
    // that read, hence the shutdown. This doesn't wait for the reader, so a message being handled
    // may still finish after the return. stopped_ stays set, and a later start throws.
    lock_.around([&] {
        stopped_ = true;
        if (closed_) return;
        if (started_)
            ::shutdown(fd_, SHUT_RDWR);  // the reader wakes, ends and closes fd_
        else
            closeOnce();
    });
}

void GRPCServerStream::readLoop(const MessageHandler& onMessage, const EndHandler& onEnd) {
    const std::string text = readFrames(fd_, onMessage);
    // onEnd runs outside the lock, so it may call close() itself. A stream stopped before this
    // look ends silently.
    const bool stopped = lock_.around([&] { return stopped_; });
    if (!stopped) onEnd(text);
    lock_.around([&] { closeOnce(); });
}

std::string GRPCServerStream::readFrames(int fd, const MessageHandler& onMessage) {
    // Translator's note: The emulator's screen stream ended
    const std::string ended = Localization::lookup("The mirror ended");
    try {
        BufferedSocket socket(fd);
        GRPCMessages messages;
        std::unique_ptr<std::uint8_t[]> payload(new std::uint8_t[largestFrame]);
        std::uint8_t header[9];
        std::int64_t credit = 0;
        for (;;) {
            socket.read(header, sizeof header);
            const std::uint32_t length = std::uint32_t{header[0]} << 16 | std::uint32_t{header[1]} << 8 | header[2];
            const std::uint8_t type = header[3];
            const std::uint8_t flags = header[4];
            const std::uint32_t stream = loadBigEndian<std::uint32_t>(header + 5) & 0x7FFFFFFFU;
            // Must come before the payload is read, as the buffer holds exactly largestFrame
            // bytes.
            if (length > largestFrame) return fmt::format("The emulator sent a {}-byte HTTP/2 frame", length);
            socket.read(payload.get(), length);
            const std::span<const std::uint8_t> bytes(payload.get(), length);

            switch (type) {
            case frameData: {
                if (stream != 1) break;
                auto data = bytes;
                // The first byte says how much padding follows the data: with length 10 and
                // padding 3, 6 bytes of data remain. Padding that reaches the frame's length is
                // refused, since the subtraction would wrap.
                if (flags & flagPadded) {
                    if (length == 0 || bytes[0] >= length) return "The emulator sent a bad HTTP/2 frame";
                    data = bytes.subspan(1, length - 1 - bytes[0]);
                }
                messages.feed(data, onMessage);
                if (flags & flagEndStream) return ended;
                // Flow control charges for the whole payload, padding included, so length is
                // counted and not the data's size. Credit is returned after the handler has run,
                // so a slow handler slows the sender down.
                credit += length;
                if (credit >= creditBatch) {
                    auto updates = windowUpdate(0, static_cast<std::uint32_t>(credit));
                    append(updates, windowUpdate(1, static_cast<std::uint32_t>(credit)));
                    writeAll(fd, updates);
                    credit = 0;
                }
                break;
            }
            case frameHeaders:
            case frameContinuation:
                // The header block itself isn't decoded. The end of the stream counts as a refusal
                // when no message came before it, and as an ordinary end otherwise.
                if (stream == 1 && (flags & flagEndStream)) {
                    if (messages.messages() > 0) return ended;
                    // Translator's note: The emulator turned down the screen stream
                    return Localization::lookup("The emulator refused to stream its screen");
                }
                break;
            case frameRstStream:
                if (stream == 1) {
                    // A payload too short to hold a code reports 0 instead of reading stale bytes
                    // of an earlier frame.
                    const std::uint32_t code = length >= 4 ? loadBigEndian<std::uint32_t>(bytes.data()) : 0;
                    // Translator's note: In parentheses: the HTTP/2 error code
                    return Localization::lookup(
                        LocalizedString("The emulator ended the screen stream (%@)", {std::to_string(code)}));
                }
                break;
            case frameSettings:
                // The emulator's settings are acknowledged but not evaluated. An ACK must not be
                // answered, or both ends would go on acknowledging each other.
                if (!(flags & flagAck)) writeAll(fd, http2Frame(frameSettings, flagAck, 0, {}));
                break;
            case framePing:
                // The answer carries the ping's own bytes, by which the sender recognises it.
                if (!(flags & flagAck)) writeAll(fd, http2Frame(framePing, flagAck, 0, bytes));
                break;
            case frameGoaway:
                // The number is the last stream the emulator will still serve. With 0, stream 1 is
                // lost; with 1 or more it may still run to its end, so reading goes on.
                if (length < 4 || (loadBigEndian<std::uint32_t>(bytes.data()) & 0x7FFFFFFFU) == 0) return ended;
                break;
            default:
                break;
            }
        }
    } catch (const std::exception&) {
        // A lost connection, a failed answer or a message that cannot be
        // put together all end the mirror alike.
        return ended;
    }
}

}  // namespace tolvane
