#include "platform/TCPListener.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <asio.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/IOQueue.h"

namespace tolvane {

struct TCPListener::Impl {
    std::shared_ptr<IOQueue> queue;
    std::string host;
    std::uint16_t requestedPort;
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer retry;
    std::atomic<std::uint16_t> boundPort{0};
    bool cancelled = false;  // on the queue only
    bool toldShort = false;  // on the queue only

    Impl(std::shared_ptr<IOQueue> q, std::string h, std::uint16_t p)
        : queue(std::move(q)), host(std::move(h)), requestedPort(p), acceptor(queue->context()), retry(queue->context()) {}
};

TCPListener::TCPListener(std::shared_ptr<IOQueue> queue, std::string host, std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(queue), std::move(host), port)) {}

TCPListener::~TCPListener() {
    // The listening socket belongs to the queue's loop: let it go there.
    if (!impl_ || impl_->queue->isCurrent()) return;
    auto queue = impl_->queue;
    std::shared_ptr<Impl> doomed(impl_.release());
    queue->async([doomed] {});
}

namespace {

void report(const std::weak_ptr<TCPListener>& weak, TCPListener::State state, std::exception_ptr error = nullptr) {
    auto self = weak.lock();
    if (self && self->stateUpdateHandler) self->stateUpdateHandler(state, std::move(error));
}

// The error as the standard library knows it, so that callers can compare
// it with std::errc.
std::exception_ptr failure(const std::error_code& ec) {
    const bool system = ec.category() == asio::system_category();
    return std::make_exception_ptr(std::system_error(system ? std::error_code(ec.value(), std::system_category()) : ec));
}

}  // namespace

void TCPListener::start() {
    std::weak_ptr<TCPListener> weak = weak_from_this();
    impl_->queue->async([weak] {
        auto self = weak.lock();
        if (!self || self->impl_->cancelled) return;
        auto& impl = *self->impl_;
        std::error_code ec;
        auto address = asio::ip::make_address(impl.host, ec);
        const asio::ip::tcp::endpoint endpoint(address, impl.requestedPort);
        // Asio opens sockets without close-on-exec, and any child started
        // meanwhile would hold the port: the socket is made here, with it,
        // and handed to Asio. Not blocking, for the accepts below.
        if (!ec) {
            const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                ec = std::error_code(errno, asio::system_category());
            else if (impl.acceptor.assign(endpoint.protocol(), fd, ec))
                ::close(fd);
        }
        if (!ec) impl.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) impl.acceptor.bind(endpoint, ec);
        if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            impl.acceptor.close();
            report(weak, State::failed, failure(ec));
            return;
        }
        impl.boundPort = impl.acceptor.local_endpoint(ec).port();
        report(weak, State::ready);

        self->acceptNext();
    });
}

// Accepts one connection at a time, for as long as the listener is open:
// with accept4, since Asio's accept leaves the new socket without
// close-on-exec.
void TCPListener::acceptNext() {
    std::weak_ptr<TCPListener> weak = weak_from_this();
    impl_->acceptor.async_wait(asio::socket_base::wait_read, [weak](std::error_code error) {
        auto self = weak.lock();
        if (!self || self->impl_->cancelled) return;
        if (error) {
            // The listening socket itself broke.
            self->impl_->acceptor.close();
            report(weak, State::failed, failure(error));
            return;
        }
        const int fd = ::accept4(self->impl_->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        const int accepting = fd < 0 ? errno : 0;
        if (fd >= 0) {
            if (self->newConnectionHandler)
                self->newConnectionHandler(fd);
            else
                ::close(fd);
        } else if (accepting == EMFILE || accepting == ENFILE || accepting == ENOBUFS || accepting == ENOMEM) {
            // Out of descriptors or memory for now: the waiting connection
            // stays in the backlog, and trying again at once would only spin.
            if (!std::exchange(self->impl_->toldShort, true) && self->shortOfRoomHandler)
                self->shortOfRoomHandler(accepting);
            self->impl_->retry.expires_after(std::chrono::milliseconds(100));
            self->impl_->retry.async_wait([weak](std::error_code waited) {
                auto self = weak.lock();
                if (!waited && self && !self->impl_->cancelled) self->acceptNext();
            });
            return;
        } else if (accepting == EBADF || accepting == EINVAL || accepting == ENOTSOCK || accepting == EOPNOTSUPP) {
            // The listening socket itself broke.
            self->impl_->acceptor.close();
            report(weak, State::failed, failure(std::error_code(accepting, asio::system_category())));
            return;
        }
        // A connection that went away before it was taken, or none after
        // all (EAGAIN): wait for the next.
        self->acceptNext();
    });
}

void TCPListener::cancel() {
    std::weak_ptr<TCPListener> weak = weak_from_this();
    auto queue = impl_->queue;
    queue->async([weak] {
        auto self = weak.lock();
        if (!self || self->impl_->cancelled) return;
        self->impl_->cancelled = true;
        std::error_code ignored;
        self->impl_->acceptor.close(ignored);
        self->impl_->retry.cancel();
        report(weak, State::cancelled);
    });
}

std::uint16_t TCPListener::port() const { return impl_->boundPort; }

}  // namespace tolvane
