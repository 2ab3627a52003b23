/*
 * Carries one stream's bytes between a service's threads and the connection's reader. Incoming
 * pieces queue in incoming_ until read() or readExact() takes them, while write() cuts outgoing
 * bytes into messages and waits for acknowledged() between two of them. One mutex guards the queue
 * and the flags, and received(), acknowledged(), closedByPeer() and close() wake the waiters
 * through changed_. bridge() joins both directions to a socket, using a second thread for the
 * bytes that come from it.
 */
#include "AdbStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "AdbMessage.h"
#include "foundation/ThreadStart.h"

namespace tolvane::androiddevice {

// A limit of 0 becomes 1: write() takes at most maxWrite_ bytes a turn, and turns of 0 bytes would
// never end its loop.
AdbStream::AdbStream(std::uint32_t localId, std::uint32_t remoteId, std::size_t maxWrite, Sender send)
    : localId_(localId), remoteId_(remoteId), maxWrite_(std::max<std::size_t>(maxWrite, 1)), send_(std::move(send)) {}

std::optional<std::vector<std::uint8_t>> AdbStream::read() {
    std::unique_lock lock(mutex_);
    if (!partial_.empty()) return std::exchange(partial_, {});
    // Once either side has ended the stream nothing more is read from it.
    changed_.wait(lock, [&] { return !incoming_.empty() || closed_ || closeSent_; });
    // Pieces queued before the peer's close are still handed out, but the phone's own close()
    // abandons them.
    if (incoming_.empty() || closeSent_) return std::nullopt;
    auto bytes = std::move(incoming_.front());
    incoming_.pop_front();
    return bytes;
}

std::optional<std::vector<std::uint8_t>> AdbStream::readExact(std::size_t count) {
    std::vector<std::uint8_t> out;
    while (out.size() < count) {
        auto piece = read();
        if (!piece) return std::nullopt;
        const std::size_t take = std::min(count - out.size(), piece->size());
        out.insert(out.end(), piece->begin(), piece->begin() + std::ptrdiff_t(take));
        if (take < piece->size()) {
            std::lock_guard lock(mutex_);
            // With a count of 4 and a piece of 10 bytes, 6 stay here for the next read(), which
            // looks at partial_ before the queue and so keeps the order.
            partial_.assign(piece->begin() + std::ptrdiff_t(take), piece->end());
        }
    }
    return out;
}

bool AdbStream::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), maxWrite_);
        {
            std::unique_lock lock(mutex_);
            // The peer takes one message at a time: the next waits for its OKAY.
            changed_.wait(lock, [&] { return canWrite_ || closed_ || closeSent_; });
            if (closed_ || closeSent_) return false;
            // Cleared before the message leaves: an OKAY that came back during send_ would
            // otherwise be wiped out, and the next turn would wait for it in vain.
            canWrite_ = false;
        }
        AdbMessage message{A_WRTE, localId_, remoteId_, {bytes.begin(), bytes.begin() + std::ptrdiff_t(take)}};
        send_(message);
        bytes = bytes.subspan(take);
    }
    return true;
}

bool AdbStream::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void AdbStream::close() {
    {
        std::lock_guard lock(mutex_);
        if (closeSent_) return;
        closeSent_ = true;
        changed_.notify_all();
        if (closed_) return;  // the peer closed first and was answered
    }
    send_(AdbMessage{A_CLSE, localId_, remoteId_, {}});
}

bool AdbStream::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_ || closeSent_;
}

void AdbStream::waitClosed() {
    std::unique_lock lock(mutex_);
    // The phone's own close() doesn't end this wait, only the peer's does.
    changed_.wait(lock, [&] { return closed_; });
}

void AdbStream::received(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    receivedCount_ += bytes.size();
    incoming_.push_back(std::move(bytes));
    changed_.notify_all();
}

std::uint64_t AdbStream::receivedCount() const {
    std::lock_guard lock(mutex_);
    return receivedCount_;
}

void AdbStream::acknowledged() {
    std::lock_guard lock(mutex_);
    canWrite_ = true;
    changed_.notify_all();
}

void AdbStream::closedByPeer() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void bridge(AdbStream& stream, int fd) {
    // The thread holds references to this call's variables, so it must be waited for before
    // returning; the shutdown below gets it out of a blocked recv.
    OwnThread fromSocket([&] {
        std::vector<std::uint8_t> buffer(64 * 1024);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !stream.write(std::span(buffer.data(), std::size_t(n)))) break;
        }
        // Wakes the loop below when the socket ends first, since read() then returns none.
        stream.close();
    });
    while (auto bytes = stream.read()) {
        std::size_t done = 0;
        while (done < bytes->size()) {
            const ssize_t n = ::send(fd, bytes->data() + done, bytes->size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        if (done < bytes->size()) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    // The stream is closed from that side too, however late its thread came.
    fromSocket.wait();
    ::close(fd);
}

}  // namespace tolvane::androiddevice
