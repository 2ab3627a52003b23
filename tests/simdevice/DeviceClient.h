#pragma once
// A bare client of a virtual device's socket for tests: sends frames, reads
// the next one with a deadline, and tells when the device closed the
// connection.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "private/DeviceSocket.h"
#include "private/VirtualDeviceProtocol.h"

namespace tolvane::testing {

class DeviceClient {
public:
    explicit DeviceClient(const std::filesystem::path& runtime)
        : fd_(priv::wire::connectInFolder(runtime, priv::virtualdevice::socketName)) {}
    ~DeviceClient() { close(); }
    DeviceClient(const DeviceClient&) = delete;
    DeviceClient& operator=(const DeviceClient&) = delete;

    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool send(priv::wire::FrameKind kind, priv::XpcValue value) {
        return priv::wire::sendFrame(fd_, {kind, nextId_++, 0, std::move(value)});
    }
    std::uint64_t lastId() const { return nextId_ - 1; }
    bool sendBytes(const std::vector<std::uint8_t>& bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    // Hello for `service`; the device's answer.
    std::optional<priv::wire::Frame> hello(const std::string& service) {
        send(priv::wire::FrameKind::hello,
             priv::XpcValue::dictionary({{priv::virtualdevice::helloServiceKey, priv::XpcValue::string(service)},
                                         {priv::virtualdevice::helloProtocolKey, priv::XpcValue::uint64(1)}}));
        return next();
    }

    // A request and its answer.
    std::optional<priv::wire::Frame> ask(priv::XpcValue request) {
        send(priv::wire::FrameKind::request, std::move(request));
        return next();
    }

    // The next frame, nothing when none came in time or the connection ended.
    std::optional<priv::wire::Frame> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto frame = reader_.next()) return frame;
            if (closed_ || reader_.error()) return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, int(left.count())) <= 0) continue;
            std::vector<std::uint8_t> buffer(64 * 1024);
            std::vector<priv::SharedFd> fds;
            auto n = priv::wire::receiveSome(fd_, buffer, fds);
            if (n <= 0) {
                closed_ = true;
                continue;
            }
            reader_.feed(std::span(buffer).first(std::size_t(n)), std::move(fds));
        }
    }

    // True once the device closed its end (what was sent before is read first).
    bool closedByDevice(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_ && std::chrono::steady_clock::now() < deadline) next(std::chrono::milliseconds(50));
        return closed_;
    }

private:
    int fd_ = -1;
    std::uint64_t nextId_ = 1;
    bool closed_ = false;
    priv::wire::FrameReader reader_;
};

}  // namespace tolvane::testing
