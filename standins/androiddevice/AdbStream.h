#pragma once
// One stream of an adb connection, as a service on the phone sees it: bytes
// the peer wrote come in through read(), and write() sends the service's
// bytes in messages the peer acknowledges one at a time.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::androiddevice {

struct AdbMessage;

class AdbStream {
public:
    using Sender = std::function<void(const AdbMessage&)>;
    AdbStream(std::uint32_t localId, std::uint32_t remoteId, std::size_t maxWrite, Sender send);

    std::uint32_t localId() const { return localId_; }
    std::uint32_t remoteId() const { return remoteId_; }
    // A stream the phone opened learns the peer's id from the OKAY that
    // accepts it, before anything is written to it.
    void setRemoteId(std::uint32_t id) { remoteId_ = id; }

    // The next bytes the peer wrote; none once the stream is closed and all
    // that came was read.
    std::optional<std::vector<std::uint8_t>> read();
    // Exactly `count` bytes, or none when the stream closes first.
    std::optional<std::vector<std::uint8_t>> readExact(std::size_t count);
    // Sends the bytes; false when the stream closed before all went.
    bool write(std::span<const std::uint8_t> bytes);
    bool write(std::string_view text);
    // Ends the stream from the phone's side (once; later calls do nothing).
    void close();
    bool isClosed() const;
    // Waits until the peer closes the stream.
    void waitClosed();
    // How many bytes the peer has written so far, read or not.
    std::uint64_t receivedCount() const;

    // From the connection's reader.
    void received(std::vector<std::uint8_t> bytes);
    void acknowledged();
    void closedByPeer();

private:
    const std::uint32_t localId_;
    std::uint32_t remoteId_;
    const std::size_t maxWrite_;
    Sender send_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> incoming_;
    std::vector<std::uint8_t> partial_;  // what readExact took but could not yet finish with
    std::uint64_t receivedCount_ = 0;
    bool canWrite_ = true;
    bool closed_ = false;
    bool closeSent_ = false;
};

// Copies between the stream and a connected socket (owned from now on)
// until either side ends, then closes the socket.
void bridge(AdbStream& stream, int fd);

}  // namespace tolvane::androiddevice
