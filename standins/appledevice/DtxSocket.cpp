#include "appledevice/DtxSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "protocols/dtx/RemoteServer.h"

namespace tolvane::appledevice {

namespace dtx = quellink::dtx;

DtxSocket::DtxSocket(int fd, std::size_t limit) : fd_(fd), limit_(limit) {
    // Served on a thread of its own: plain blocking reads and writes.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

DtxSocket::~DtxSocket() { ::close(fd_); }

void DtxSocket::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

dtx::Message DtxSocket::receive() {
    dtx::ByteString payload;
    dtx::MessageHeader header;
    for (;;) {
        std::array<std::uint8_t, dtx::messageHeaderSize> raw;
        readExact(raw.data(), raw.size());
        header = dtx::MessageHeader::parse(raw);
        if (header.magic != dtx::messageMagic) throw DtxConnectionEnded("not DTX (bad magic)");
        if (header.fragmentCount >= 2 && header.fragmentId == 0) continue;
        if (header.length > limit_ - payload.size()) throw DtxConnectionEnded("message too long");
        const auto old = payload.size();
        payload.resize(old + header.length);
        readExact(payload.data() + old, header.length);
        if (header.fragmentId + 1 >= header.fragmentCount) break;
    }
    return dtx::decodeMessage(header, std::move(payload));
}

void DtxSocket::send(const dtx::ByteString& bytes) {
    std::lock_guard lock(sending_);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw DtxConnectionEnded("write failed");
        sent += static_cast<std::size_t>(n);
    }
}

void DtxSocket::readExact(std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const auto n = ::recv(fd_, into + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) throw DtxConnectionEnded("peer closed");
        if (n < 0) throw DtxConnectionEnded("read failed");
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace tolvane::appledevice
