#include "ReadWrite.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <asio/connect.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>

#include "IoError.h"

namespace tolvane::quellink {

Awaitable<std::size_t> ReadWrite::writeVectored(std::span<const Bytes> buffers) {
    for (const auto& buffer : buffers)
        if (!buffer.empty()) co_return co_await write(buffer);
    co_return 0;
}

Awaitable<void> readExact(ReadWrite& stream, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        auto n = co_await stream.read(buffer.subspan(done));
        if (n == 0) throw IoError(IoError::Kind::UnexpectedEof);
        done += n;
    }
}

Awaitable<void> writeAll(ReadWrite& stream, Bytes bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = co_await stream.write(bytes.subspan(done));
        if (n == 0) throw IoError(IoError::Kind::WriteZero, "failed to write whole buffer");
        done += n;
    }
}

struct SocketStream::Impl {
    asio::generic::stream_protocol::socket socket;
    std::string description;
};

namespace {

void closeOnExec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

[[noreturn]] void fail(const std::error_code& code) { throw IoError::fromErrorCode(code); }

}  // namespace

int cloexecSocket(int family, int type, int protocol) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0) throw IoError::fromErrno(errno);
    return fd;
}

SocketStream::SocketStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SocketStream::~SocketStream() = default;

Awaitable<OwnedStream> SocketStream::adopt(int fd, std::string description) {
    auto executor = co_await asio::this_coro::executor;
    closeOnExec(fd);
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int code = errno;
        ::close(fd);
        throw IoError::fromErrno(code);
    }
    asio::generic::stream_protocol protocol(address.ss_family, address.ss_family == AF_UNIX ? 0 : IPPROTO_TCP);
    std::error_code error;
    auto impl = std::make_unique<Impl>(Impl{asio::generic::stream_protocol::socket(executor), std::move(description)});
    impl->socket.assign(protocol, fd, error);
    if (error) {
        ::close(fd);
        fail(error);
    }
    co_return OwnedStream(new SocketStream(std::move(impl)));
}

Awaitable<OwnedStream> SocketStream::connectUnix(const std::string& path) {
    auto executor = co_await asio::this_coro::executor;
    asio::local::stream_protocol::socket socket(executor, asio::local::stream_protocol(),
                                                cloexecSocket(AF_UNIX, SOCK_STREAM));
    std::error_code error;
    co_await socket.async_connect(asio::local::stream_protocol::endpoint(path),
                                  asio::redirect_error(asio::use_awaitable, error));
    if (error) fail(error);
    int fd = socket.release();
    co_return co_await adopt(fd, "unix:" + path);
}

Awaitable<OwnedStream> SocketStream::connectTcp(const std::string& address, std::uint16_t port) {
    auto executor = co_await asio::this_coro::executor;
    std::error_code error;
    auto ip = asio::ip::make_address(address, error);
    if (error) throw IoError(IoError::Kind::InvalidInput, "invalid IP address syntax");
    asio::ip::tcp::socket socket(executor, ip.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4(),
                                 cloexecSocket(ip.is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP));
    co_await socket.async_connect(asio::ip::tcp::endpoint(ip, port), asio::redirect_error(asio::use_awaitable, error));
    if (error) fail(error);
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    if (error) fail(error);
    int fd = socket.release();
    co_return co_await adopt(fd, "tcp:" + address + ":" + std::to_string(port));
}

Awaitable<std::size_t> SocketStream::read(std::span<std::uint8_t> buffer) {
    std::error_code error;
    auto n = co_await impl_->socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                    asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) co_return 0;
    if (error) fail(error);
    co_return n;
}

Awaitable<std::size_t> SocketStream::write(Bytes bytes) {
    std::error_code error;
    auto n = co_await impl_->socket.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                     asio::redirect_error(asio::use_awaitable, error));
    if (error) fail(error);
    co_return n;
}

Awaitable<void> SocketStream::flush() { co_return; }

Awaitable<void> SocketStream::shutdown() {
    std::error_code error;
    impl_->socket.shutdown(asio::socket_base::shutdown_send, error);
    if (error && error != asio::error::not_connected) fail(error);
    co_return;
}

Awaitable<std::size_t> SocketStream::writeVectored(std::span<const Bytes> buffers) {
    std::vector<asio::const_buffer> list;
    list.reserve(buffers.size());
    for (const auto& b : buffers) list.emplace_back(b.data(), b.size());
    std::error_code error;
    auto n = co_await impl_->socket.async_write_some(list, asio::redirect_error(asio::use_awaitable, error));
    if (error) fail(error);
    co_return n;
}

std::string SocketStream::debugText() const { return "SocketStream { " + impl_->description + " }"; }

int SocketStream::nativeHandle() { return impl_->socket.native_handle(); }

int SocketStream::release() { return impl_->socket.release(); }

}  // namespace tolvane::quellink
