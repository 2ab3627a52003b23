#include <gtest/gtest.h>

#include <sys/socket.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "RunAwaitable.h"
#include "TestPki.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/TlsClientConfig.h"
#include "protocols/quellink/TlsStream.h"

namespace tolvane::quellink {
namespace {

using testing::runAwaitable;
using testing::TestPki;

Awaitable<std::pair<OwnedStream, OwnedStream>> connectedPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw IoError::fromErrno(errno);
    auto one = co_await SocketStream::adopt(fds[0], "host");
    auto other = co_await SocketStream::adopt(fds[1], "device");
    co_return std::make_pair(std::move(one), std::move(other));
}

// Echoes until the peer's close notice, then sends its own.
Awaitable<std::size_t> echo(OwnedStream plain) {
    auto tls = co_await TlsStream::accept(std::move(plain), TestPki::shared().serverContext());
    std::vector<std::uint8_t> buffer(7000);
    std::size_t total = 0;
    for (;;) {
        auto n = co_await tls->read(buffer);
        if (n == 0) break;
        co_await writeAll(*tls, Bytes(buffer.data(), n));
        total += n;
    }
    co_await tls->shutdown();
    co_return total;
}

// Writes `bytes` while reading the echo back, then closes and reads to the end.
Awaitable<std::vector<std::uint8_t>> sendAndCollect(OwnedStream plain, std::vector<std::uint8_t> bytes) {
    using namespace asio::experimental::awaitable_operators;
    auto tls = co_await TlsStream::connect(std::move(plain), createClientConfig(TestPki::shared().pairingFile()), "Device");
    std::vector<std::uint8_t> back;
    auto writer = [](ReadWrite& stream, const std::vector<std::uint8_t>& bytes) -> Awaitable<void> {
        // Uneven pieces, some larger than one TLS write takes.
        for (std::size_t at = 0, step = 1; at < bytes.size(); step = step * 3 % 200000 + 1) {
            const auto n = std::min(step, bytes.size() - at);
            co_await writeAll(stream, Bytes(bytes.data() + at, n));
            at += n;
        }
        co_await stream.shutdown();
    };
    auto reader = [](ReadWrite& stream, std::vector<std::uint8_t>& back) -> Awaitable<void> {
        std::uint8_t buffer[4096];
        while (auto n = co_await stream.read(buffer)) back.insert(back.end(), buffer, buffer + n);
    };
    co_await (writer(*tls, bytes) && reader(*tls, back));
    co_return back;
}

TEST(TlsStream, CarriesAMegabyteBothWaysAtOnceAndEndsWithCloseNotices) {
    using namespace asio::experimental::awaitable_operators;
    std::vector<std::uint8_t> bytes(1 << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    auto [back, echoed] = runAwaitable([](std::vector<std::uint8_t> bytes)
                                           -> Awaitable<std::tuple<std::vector<std::uint8_t>, std::size_t>> {
        auto [host, device] = co_await connectedPair();
        co_return co_await (sendAndCollect(std::move(host), std::move(bytes)) && echo(std::move(device)));
    }(bytes));
    EXPECT_EQ(echoed, bytes.size());
    EXPECT_TRUE(back == bytes);
}

TEST(TlsStream, AServerThatTrustsAnotherRootRefusesTheHost) {
    auto outcome = runAwaitable([]() -> Awaitable<std::string> {
        using namespace asio::experimental::awaitable_operators;
        auto [host, device] = co_await connectedPair();
        auto client = [](OwnedStream plain) -> Awaitable<std::string> {
            try {
                auto tls = co_await TlsStream::connect(
                    std::move(plain), createClientConfig(TestPki::shared().pairingFile()), "Device");
                // Under TLS 1.3 the server's refusal comes after the client's
                // last handshake message: at the first read.
                std::uint8_t byte;
                auto n = co_await tls->read(std::span(&byte, 1));
                co_return n == 0 ? std::string("ended") : std::string("read");
            } catch (const IoError& e) {
                co_return std::string("refused: ") + e.what();
            }
        };
        auto server = [](OwnedStream plain) -> Awaitable<void> {
            try {
                // The right device certificate, but only another pairing's root trusted.
                co_await TlsStream::accept(std::move(plain), TestPki::stranger().serverContext(TestPki::shared().device));
            } catch (const IoError&) {
            }
        };
        co_return co_await (client(std::move(host)) && server(std::move(device)));
    }());
    EXPECT_TRUE(outcome.starts_with("refused: ")) << outcome;
}

}  // namespace
}  // namespace tolvane::quellink
