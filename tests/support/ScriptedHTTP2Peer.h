#pragma once
// The far end of one HTTP/2 connection for client tests: listens on a
// loopback port of the system's choice, takes the client's request and
// plays real frames to it, reading back what the client answers.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "android/GRPCServerStream.h"
#include "platform/SocketIO.h"

namespace tolvane::testing {

// One gRPC message as it travels: not compressed, its length, its bytes.
inline std::vector<std::uint8_t> grpcFramed(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out{0, std::uint8_t(body.size() >> 24), std::uint8_t(body.size() >> 16),
                                  std::uint8_t(body.size() >> 8), std::uint8_t(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The far end of one connection: listens on a port of the system's choice,
// takes the client's request and plays frames to it.
class ScriptedHTTP2Peer {
public:
    ScriptedHTTP2Peer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0)
            throw std::runtime_error("no loopback listener");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ScriptedHTTP2Peer() {
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    // Accepts the client and reads its whole request.
    std::vector<std::uint8_t> acceptRequest(std::size_t size) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 20'000) != 1) throw std::runtime_error("no client came");
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        setSocketTimeout(peer_, 10);
        return readExactly(peer_, size);
    }
    void send(const std::vector<std::uint8_t>& bytes) { writeAll(peer_, bytes); }
    void sendFrame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::vector<std::uint8_t>& payload) {
        send(http2Frame(type, flags, stream, payload));
    }
    // A gRPC message on stream 1, in DATA frames of at most 1 MiB.
    void sendMessage(const std::vector<std::uint8_t>& body) {
        const auto framed = grpcFramed(body);
        for (std::size_t at = 0; at < framed.size(); at += GRPCServerStream::largestFrame) {
            const auto end = std::min(framed.size(), at + GRPCServerStream::largestFrame);
            sendFrame(0, 0, 1, std::vector<std::uint8_t>(framed.begin() + std::ptrdiff_t(at), framed.begin() + std::ptrdiff_t(end)));
        }
    }
    // One frame the client wrote: its 9-byte header and payload.
    std::vector<std::uint8_t> readFrame() {
        auto frame = readExactly(peer_, 9);
        const std::size_t length = std::size_t(frame[0]) << 16 | std::size_t(frame[1]) << 8 | frame[2];
        const auto payload = readExactly(peer_, length);
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    }
    // A PING and its answer: everything the client wrote before the answer
    // comes out first, so what this returns is what it wrote meanwhile.
    std::vector<std::vector<std::uint8_t>> framesUntilPong(std::uint8_t tag) {
        sendFrame(6, 0, 0, std::vector<std::uint8_t>(8, tag));
        std::vector<std::vector<std::uint8_t>> before;
        for (;;) {
            auto frame = readFrame();
            if (frame == http2Frame(6, 1, 0, std::vector<std::uint8_t>(8, tag))) return before;
            before.push_back(std::move(frame));
        }
    }
    // Whether the client closed its end.
    bool clientClosed() {
        std::uint8_t byte;
        const auto got = ::recv(peer_, &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }
    void hangUp() {
        ::close(peer_);
        peer_ = -1;
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};


}  // namespace tolvane::testing
