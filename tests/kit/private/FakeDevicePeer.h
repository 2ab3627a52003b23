#pragma once
// A virtual device's socket played by the test: it listens in a runtime
// folder of the test's own and serves the services the test names, each
// with a handler that answers requests, so that the platform's client side
// meets the real framing over a real socket.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "private/DeviceSocket.h"
#include "private/VirtualDeviceProtocol.h"
#include "Deadlines.h"

namespace tolvane::testing {

class FakeDevicePeer {
  public:
    struct Answer {
        enum class Kind { reply, error, none, close } kind = Kind::reply;
        priv::XpcValue value = priv::XpcValue::dictionary();
    };
    using Handler = std::function<Answer(const priv::XpcValue& request)>;

    explicit FakeDevicePeer(std::filesystem::path runtimeFolder) : folder_(std::move(runtimeFolder)) {
        std::filesystem::create_directories(folder_);
        listener_ = priv::wire::listenInFolder(folder_, priv::virtualdevice::socketName);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        acceptor_ = EndingThread([this] { acceptAll(); });
    }

    ~FakeDevicePeer() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
        acceptor_.join();
        closeClients();
        std::vector<EndingThread> threads;
        {
            std::lock_guard guard(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        ::close(listener_);
        ::close(stop_);
    }

    void offer(const std::string& service, Handler handler) {
        std::lock_guard guard(mutex_);
        services_[service] = std::move(handler);
    }

    // Sends an event frame to every client of `service`.
    void sendEvent(const std::string& service, const priv::XpcValue& value) {
        std::lock_guard guard(mutex_);
        for (auto& [fd, client] : clients_) {
            if (client == service)
                priv::wire::sendFrame(fd, {priv::wire::FrameKind::event, ++nextId_, 0, value});
        }
    }

    // Ends every client's connection from this side.
    void closeClients() {
        std::lock_guard guard(mutex_);
        for (auto& [fd, client] : clients_) ::shutdown(fd, SHUT_RDWR);
    }

    // Waits until `count` clients of `service` are connected (hello taken).
    bool waitForClients(const std::string& service, std::size_t count) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] {
            std::size_t n = 0;
            for (auto& [fd, client] : clients_) n += client == service;
            return n >= count;
        });
    }

    // The one-way messages received for `service`, once `count` are in.
    std::vector<priv::XpcValue> messages(const std::string& service, std::size_t count) {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, std::chrono::seconds(60), [&] { return messages_[service].size() >= count; });
        return messages_[service];
    }

    // Bytes written straight to every client of `service`, outside any frame.
    void sendRaw(const std::string& service, const std::vector<std::uint8_t>& bytes) {
        std::lock_guard guard(mutex_);
        for (auto& [fd, client] : clients_) {
            if (client == service) [[maybe_unused]]
                auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }

  private:
    void acceptAll() {
        for (;;) {
            pollfd fds[2]{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[0].revents & POLLIN)) return;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard guard(mutex_);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        priv::wire::FrameReader reader;
        std::string service;
        bool serving = true;
        std::uint8_t buffer[65536];
        while (serving) {
            std::vector<priv::SharedFd> fds;
            const auto got = priv::wire::receiveSome(fd, buffer, fds);
            if (got <= 0) break;
            reader.feed(std::span(buffer, static_cast<std::size_t>(got)), std::move(fds));
            while (serving) {
                auto frame = reader.next();
                if (!frame) break;
                serving = handle(fd, service, *frame);
            }
            if (reader.error()) serving = false;
        }
        std::lock_guard guard(mutex_);
        clients_.erase(fd);
        ::close(fd);
        changed_.notify_all();
    }

    bool handle(int fd, std::string& service, const priv::wire::Frame& frame) {
        using priv::XpcValue;
        using priv::wire::FrameKind;
        namespace vd = priv::virtualdevice;
        std::unique_lock guard(mutex_);
        if (service.empty()) {
            const auto* name = frame.value[vd::helloServiceKey].asString();
            if (frame.kind != FrameKind::hello || !name || !services_.contains(*name)) {
                priv::wire::sendFrame(
                    fd,
                    {FrameKind::error, ++nextId_, frame.id,
                     XpcValue::dictionary({{vd::errorKey, XpcValue::string(vd::noServiceError)},
                                           {vd::errorDescriptionKey, XpcValue::string("No such service")}})});
                return false;
            }
            service = *name;
            priv::wire::sendFrame(fd, {FrameKind::reply, ++nextId_, frame.id, XpcValue::dictionary()});
            clients_[fd] = service;
            changed_.notify_all();
            return true;
        }
        if (frame.kind == FrameKind::message) {
            messages_[service].push_back(frame.value);
            changed_.notify_all();
            return true;
        }
        auto handler = services_[service];
        guard.unlock();
        auto answer = handler(frame.value);
        guard.lock();
        switch (answer.kind) {
            case Answer::Kind::reply:
                priv::wire::sendFrame(fd, {FrameKind::reply, ++nextId_, frame.id, answer.value});
                return true;
            case Answer::Kind::error:
                priv::wire::sendFrame(fd, {FrameKind::error, ++nextId_, frame.id, answer.value});
                return true;
            case Answer::Kind::none:
                return true;
            case Answer::Kind::close:
                return false;
        }
        return true;
    }

    std::filesystem::path folder_;
    int listener_ = -1;
    int stop_ = -1;
    EndingThread acceptor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Handler> services_;
    std::map<int, std::string> clients_;
    std::map<std::string, std::vector<priv::XpcValue>> messages_;
    std::vector<EndingThread> threads_;
    std::uint64_t nextId_ = 0;
};

}  // namespace tolvane::testing
