#pragma once
// The client half of the plain-text HTTP/2 connection under RemoteXPC: the
// connection preface, streams opened with an empty header block, DATA sent
// under the peer's flow control, and one incoming frame handled per pump().
// It has no reader of its own: a sender waiting for credit and a receiver
// waiting for data both call pump(), and DATA that arrives is queued per
// stream. Credit is handed back as soon as DATA arrives.
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Http2Frame.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::quellink::xpc::http2 {

class Http2Client {
public:
    static constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    // The largest DATA payload sent in one frame and the size of one read.
    static constexpr std::size_t maxChunk = 16'384;
    static constexpr std::int64_t startingWindow = 65'535;

    using Chunk = std::vector<std::uint8_t>;

    // Writes the preface and flushes; fails with QuellinkError Socket.
    static Awaitable<Http2Client> create(OwnedStream stream);

    Http2Client(Http2Client&&) noexcept;
    Http2Client& operator=(Http2Client&&) noexcept;
    ~Http2Client();

    Awaitable<void> setSettings(std::vector<Setting> settings, std::uint32_t streamId);
    Awaitable<void> windowUpdate(std::uint32_t increment, std::uint32_t streamId);
    // Makes sure the stream has a receive queue, then sends its HEADERS.
    Awaitable<void> openStream(std::uint32_t streamId);
    Awaitable<void> send(std::uint32_t streamId, Bytes payload);
    // Marks the stream as a finished file transfer (its reset by the device
    // is then expected once), then sends with END_STREAM.
    Awaitable<void> sendEndStream(std::uint32_t streamId, Bytes payload);
    Awaitable<void> sendInner(std::uint32_t streamId, Bytes payload, bool endStream);
    // Reads and handles exactly one incoming frame.
    Awaitable<void> pump();

    // The oldest DATA payload received on the stream and not yet taken.
    std::optional<Chunk> takeChunk(std::uint32_t streamId);
    // The receive queue of a stream (created empty when missing).
    std::deque<Chunk>& streamQueue(std::uint32_t streamId);
    void addFinishedFileStream(std::uint32_t streamId);

    std::int64_t connSendWindow() const { return connSendWindow_; }
    std::int64_t initialStreamSendWindow() const { return initialStreamSendWindow_; }
    // A stream's send window, when the stream has one yet.
    std::optional<std::int64_t> streamSendWindow(std::uint32_t streamId) const;
    // Bytes received and not yet parsed into a frame.
    std::size_t bufferedBytes() const { return readBuffer_.size(); }
    ReadWrite& stream() { return *stream_; }

private:
    explicit Http2Client(OwnedStream stream);
    Awaitable<void> writeFlushed(Bytes bytes);
    std::int64_t& windowOf(std::uint32_t streamId);

    std::vector<std::uint8_t> readBuffer_;
    OwnedStream stream_;
    std::unordered_map<std::uint32_t, std::deque<Chunk>> streamQueues_;
    std::unordered_map<std::uint32_t, std::int64_t> streamSendWindow_;
    std::unordered_set<std::uint32_t> finishedFileStreams_;
    std::int64_t connSendWindow_ = startingWindow;
    std::int64_t initialStreamSendWindow_ = startingWindow;
};

}  // namespace tolvane::quellink::xpc::http2
