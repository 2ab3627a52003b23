// The user-space TCP/IP stack against the kernel's own, through a TUN
// interface in a private network namespace (KernelTunnelPair), so every
// handshake, window, retransmission and close is judged by an independent
// implementation.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "RunAwaitable.h"
#include "KernelTunnelPair.h"
#include "protocols/netstack/PacketStream.h"
#include "protocols/quellink/IoError.h"

namespace tolvane::netstack {
namespace {

using quellink::Awaitable;
using quellink::IoError;
using testing::KernelTunnelPair;
using testing::runOn;
namespace ip = asio::ip;

class NetStackAgainstKernel : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = appledevice::KernelTunnel::unavailableReason())
            GTEST_SKIP() << "no TUN interface in a private network namespace here: " << *reason;
    }

    // A listening kernel socket in the tunnel's namespace, as an acceptor.
    ip::tcp::acceptor listen(KernelTunnelPair& pair) {
        int fd = pair.tunnel->listenTcp(0, pair.ipv4);
        return ip::tcp::acceptor(io, pair.ipv4 ? ip::tcp::v4() : ip::tcp::v6(), fd);
    }

    static std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
        std::vector<std::uint8_t> bytes(size);
        std::uint32_t state = seed * 2654435761u + 1;
        for (auto& b : bytes) {
            state = state * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(state >> 16);
        }
        return bytes;
    }

    static Awaitable<std::vector<std::uint8_t>> readToEnd(quellink::ReadWrite& stream) {
        std::vector<std::uint8_t> all;
        std::vector<std::uint8_t> chunk(65536);
        for (;;) {
            auto n = co_await stream.read(chunk);
            if (n == 0) co_return all;
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }

    static Awaitable<std::vector<std::uint8_t>> kernelReadToEnd(ip::tcp::socket& socket) {
        std::vector<std::uint8_t> all;
        std::vector<std::uint8_t> chunk(65536);
        for (;;) {
            std::error_code error;
            auto n = co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
            if (error == asio::error::eof) co_return all;
            if (error) throw std::system_error(error);
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }

    asio::io_context io;
};

// Echo in both directions, then each side's FIN: the device's close shows
// as the end of the stream, and ours reaches the device as its end.
TEST_F(NetStackAgainstKernel, ConnectsExchangesAndClosesOverIpv6AndIpv4) {
    for (bool ipv4 : {false, true}) {
        SCOPED_TRACE(ipv4 ? "IPv4" : "IPv6");
        KernelTunnelPair pair(io, ipv4);
        auto acceptor = listen(pair);
        auto port = acceptor.local_endpoint().port();
        auto server = [&]() -> Awaitable<std::string> {
            auto socket = co_await acceptor.async_accept(asio::use_awaitable);
            auto got = co_await kernelReadToEnd(socket);
            std::string text(got.begin(), got.end());
            std::string answer = "echo: " + text;
            co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
            socket.shutdown(ip::tcp::socket::shutdown_send);
            co_return text + "|" + socket.remote_endpoint().address().to_string();
        };
        auto client = [&]() -> Awaitable<std::string> {
            auto stream = co_await pair.stack->connect(port);
            co_await quellink::writeAll(*stream, quellink::Bytes(reinterpret_cast<const std::uint8_t*>("hello"), 5));
            co_await stream->shutdown();
            auto answer = co_await readToEnd(*stream);
            co_return std::string(answer.begin(), answer.end());
        };
        auto both = [&]() -> Awaitable<std::pair<std::string, std::string>> {
            using namespace asio::experimental::awaitable_operators;
            auto [s, c] = co_await (server() && client());
            co_return std::pair(s, c);
        };
        auto [served, answered] = runOn(io, both());
        EXPECT_EQ(served, std::string("hello|") + (ipv4 ? "10.77.0.2" : "fd7a:115c:a1e0::2"));
        EXPECT_EQ(answered, "echo: hello");
    }
}

// Megabytes each way, well past both sides' buffers and windows, with the
// segment size the stack was given: the kernel never sends us more per
// segment than we announced.
TEST_F(NetStackAgainstKernel, BulkTransfersKeepEveryByteInOrderWithTheSetSegmentSize) {
    // The packet stream plain, and inside TLS as a CoreDevice proxy carries it.
    const std::pair<std::uint16_t, bool> cases[] = {{1440, false}, {8132, false}, {8132, true}};
    for (auto [mss, tls] : cases) {
        SCOPED_TRACE(std::to_string(mss) + (tls ? " TLS" : ""));
        KernelTunnelPair pair(io, false, mss, 16000, {}, tls);
        auto acceptor = listen(pair);
        auto port = acceptor.local_endpoint().port();
        const auto up = pattern(6 << 20, 1), down = pattern(6 << 20, 2);
        int kernelMss = 0;
        auto server = [&]() -> Awaitable<std::vector<std::uint8_t>> {
            auto socket = co_await acceptor.async_accept(asio::use_awaitable);
            socklen_t length = sizeof(kernelMss);
            ::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_MAXSEG, &kernelMss, &length);
            using namespace asio::experimental::awaitable_operators;
            auto sender = [&]() -> Awaitable<void> {
                co_await asio::async_write(socket, asio::buffer(down), asio::use_awaitable);
                socket.shutdown(ip::tcp::socket::shutdown_send);
            };
            co_return co_await (sender() && kernelReadToEnd(socket));
        };
        auto client = [&]() -> Awaitable<std::vector<std::uint8_t>> {
            auto stream = co_await pair.stack->connect(port);
            using namespace asio::experimental::awaitable_operators;
            auto sender = [&]() -> Awaitable<void> {
                co_await quellink::writeAll(*stream, up);
                co_await stream->shutdown();
            };
            co_return co_await (sender() && readToEnd(*stream));
        };
        auto both = [&]() -> Awaitable<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> {
            using namespace asio::experimental::awaitable_operators;
            auto [s, c] = co_await (server() && client());
            co_return std::pair(std::move(s), std::move(c));
        };
        auto [atDevice, atHost] = runOn(io, both());
        EXPECT_TRUE(atDevice == up) << "the device got " << atDevice.size() << " bytes";
        EXPECT_TRUE(atHost == down) << "the host got " << atHost.size() << " bytes";
        EXPECT_GT(kernelMss, 0);
        EXPECT_LE(kernelMss, mss);
    }
}

// Loses every twentieth packet the stack sends, as a congested link would.
class LossyStream : public quellink::ReadWrite {
public:
    explicit LossyStream(quellink::OwnedStream inner) : inner_(std::move(inner)) {}
    Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override { co_return co_await inner_->read(buffer); }
    Awaitable<std::size_t> write(quellink::Bytes bytes) override {
        std::vector<std::uint8_t> kept;
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t length = ipPacketLength(bytes.subspan(at));
            if (length == 0 || at + length > bytes.size()) throw IoError(IoError::Kind::InvalidData, "cut packet");
            if (++count_ % 20 != 0) kept.insert(kept.end(), bytes.begin() + at, bytes.begin() + at + length);
            at += length;
        }
        co_await quellink::writeAll(*inner_, kept);
        co_return bytes.size();
    }
    Awaitable<void> flush() override { co_await inner_->flush(); }
    Awaitable<void> shutdown() override { co_await inner_->shutdown(); }
    std::string debugText() const override { return "LossyStream"; }

private:
    quellink::OwnedStream inner_;
    std::size_t count_ = 0;
};

// Lost data segments are sent again and lost acknowledgements are made up
// for, in both directions, so both sides still end with every byte.
TEST_F(NetStackAgainstKernel, LostPacketsAreRecovered) {
    KernelTunnelPair pair(io, false, 1440, 16000,
                          [](quellink::OwnedStream inner) { return std::make_unique<LossyStream>(std::move(inner)); });
    auto acceptor = listen(pair);
    auto port = acceptor.local_endpoint().port();
    const auto up = pattern(1 << 20, 3), down = pattern(1 << 20, 4);
    auto server = [&]() -> Awaitable<std::vector<std::uint8_t>> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        co_await asio::async_write(socket, asio::buffer(down), asio::use_awaitable);
        socket.shutdown(ip::tcp::socket::shutdown_send);
        co_return co_await kernelReadToEnd(socket);
    };
    auto client = [&]() -> Awaitable<std::vector<std::uint8_t>> {
        // The handshake itself may lose its SYN or ACK; the connect waits it out.
        auto stream = co_await pair.stack->connect(port);
        auto got = co_await readToEnd(*stream);
        co_await quellink::writeAll(*stream, up);
        co_await stream->shutdown();
        // Hold the stream until the device has everything.
        std::vector<std::uint8_t> rest(1);
        co_await stream->read(rest);
        co_return got;
    };
    auto both = [&]() -> Awaitable<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> {
        using namespace asio::experimental::awaitable_operators;
        auto [s, c] = co_await (server() && client());
        co_return std::pair(std::move(s), std::move(c));
    };
    auto [atDevice, atHost] = runOn(io, both(), std::chrono::seconds(120));
    EXPECT_TRUE(atDevice == up) << "the device got " << atDevice.size() << " bytes";
    EXPECT_TRUE(atHost == down) << "the host got " << atHost.size() << " bytes";
}

// A closed port answers with a reset (refused); a device that aborts a
// connection resets it; both reach the caller as their kinds.
TEST_F(NetStackAgainstKernel, RefusedAndResetConnectionsFailWithTheirKinds) {
    KernelTunnelPair pair(io);
    // A port nobody listens on: bind one, note it, close it.
    int probe = pair.tunnel->listenTcp(0);
    auto closedPort = appledevice::KernelTunnel::localPort(probe);
    ::close(probe);
    try {
        runOn(io, pair.stack->connect(closedPort));
        FAIL() << "connected to a closed port";
    } catch (const IoError& error) {
        EXPECT_EQ(error.kind(), IoError::Kind::ConnectionRefused) << error.debugText();
    }

    auto acceptor = listen(pair);
    auto port = acceptor.local_endpoint().port();
    auto server = [&]() -> Awaitable<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        // Closing with a zero linger time aborts the connection with a reset.
        ::linger abort{1, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        std::uint8_t byte = 0;
        co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::use_awaitable);
        socket.close();
    };
    auto client = [&]() -> Awaitable<IoError::Kind> {
        auto stream = co_await pair.stack->connect(port);
        co_await quellink::writeAll(*stream, quellink::Bytes(reinterpret_cast<const std::uint8_t*>("x"), 1));
        try {
            std::vector<std::uint8_t> buffer(16);
            co_await stream->read(buffer);
        } catch (const IoError& error) {
            co_return error.kind();
        }
        co_return IoError::Kind::Other;
    };
    auto both = [&]() -> Awaitable<IoError::Kind> {
        using namespace asio::experimental::awaitable_operators;
        co_return co_await (server() && client());
    };
    EXPECT_EQ(runOn(io, both()), IoError::Kind::ConnectionReset);
}

// A device whose socket reads little at a time closes its window again and
// again; the stack waits for it to open (probing a closed one) and loses
// nothing.
TEST_F(NetStackAgainstKernel, ASmallDeviceWindowThrottlesWithoutLoss) {
    KernelTunnelPair pair(io, false, 1440);
    int fd = pair.tunnel->openSocket(AF_INET6, SOCK_STREAM, 0);
    int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ip::tcp::acceptor acceptor(io, ip::tcp::v6(), fd);
    acceptor.bind(ip::tcp::endpoint(ip::make_address(pair.tunnel->settings().deviceAddress), 0));
    acceptor.listen();
    auto port = acceptor.local_endpoint().port();
    const auto up = pattern(512 << 10, 5);
    auto server = [&]() -> Awaitable<std::vector<std::uint8_t>> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        std::vector<std::uint8_t> all, chunk(512);
        for (;;) {
            std::error_code error;
            auto n = co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
            if (error) break;
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        }
        co_return all;
    };
    auto client = [&]() -> Awaitable<void> {
        auto stream = co_await pair.stack->connect(port);
        co_await quellink::writeAll(*stream, up);
        co_await stream->shutdown();
        std::vector<std::uint8_t> rest(1);
        co_await stream->read(rest);
    };
    auto both = [&]() -> Awaitable<std::vector<std::uint8_t>> {
        using namespace asio::experimental::awaitable_operators;
        co_return co_await (server() && client());
    };
    auto atDevice = runOn(io, both());
    EXPECT_TRUE(atDevice == up) << "the device got " << atDevice.size() << " bytes";
}

// Letting go of a stream with data not yet sent still delivers all of it,
// then the FIN, as closing a socket does.
TEST_F(NetStackAgainstKernel, AStreamLetGoOfStillDeliversWhatWasWritten) {
    KernelTunnelPair pair(io);
    auto acceptor = listen(pair);
    auto port = acceptor.local_endpoint().port();
    const auto up = pattern(768 << 10, 6);
    auto server = [&]() -> Awaitable<std::vector<std::uint8_t>> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        co_return co_await kernelReadToEnd(socket);
    };
    auto client = [&]() -> Awaitable<void> {
        auto stream = co_await pair.stack->connect(port);
        // It all fits the send buffer, so most of it is unsent when the stream goes.
        std::size_t taken = 0;
        while (taken < up.size()) taken += co_await stream->write(quellink::Bytes(up).subspan(taken));
    };
    auto both = [&]() -> Awaitable<std::vector<std::uint8_t>> {
        using namespace asio::experimental::awaitable_operators;
        co_return co_await (server() && client());
    };
    auto atDevice = runOn(io, both());
    EXPECT_TRUE(atDevice == up) << "the device got " << atDevice.size() << " bytes";
}

// A wait on a stream or a socket of the stack gives way to a time limit
// (or any select), and the stream and socket serve on afterwards.
TEST_F(NetStackAgainstKernel, WaitsGiveWayToCancellationAndLeaveTheirStreamsWhole) {
    KernelTunnelPair pair(io);
    auto acceptor = listen(pair);
    auto port = acceptor.local_endpoint().port();
    int fd = pair.tunnel->bindUdp(0);
    ip::udp::socket device(io, ip::udp::v6(), fd);
    auto scenario = [&]() -> Awaitable<std::string> {
        using namespace asio::experimental::awaitable_operators;
        auto [stream, socket] = co_await (pair.stack->connect(port) && acceptor.async_accept(asio::use_awaitable));
        auto udp = co_await pair.stack->bindUdp();
        std::vector<std::uint8_t> buffer(16);
        auto limit = std::chrono::milliseconds(50);
        bool readInTime = co_await quellink::withTimeout(
            [&]() -> Awaitable<void> { co_await stream->read(buffer); }(), limit);
        bool receivedInTime = co_await quellink::withTimeout(
            [&]() -> Awaitable<void> { co_await udp.recv(); }(), limit);
        if (readInTime || receivedInTime) co_return "a wait ended without anything to read";
        co_await asio::async_write(socket, asio::buffer("tcp", 3), asio::use_awaitable);
        auto n = co_await stream->read(buffer);
        co_await device.async_send_to(asio::buffer("udp", 3),
                                      ip::udp::endpoint(ip::make_address(pair.tunnel->settings().hostAddress), udp.localPort()),
                                      asio::use_awaitable);
        auto datagram = co_await udp.recv();
        co_return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)) + "+" +
            std::string(datagram.payload.begin(), datagram.payload.end());
    };
    EXPECT_EQ(runOn(io, scenario()), "tcp+udp");
}

// The device goes away: a connection's waiting reader, its writer and a
// waiting UDP socket all learn "adapter closed".
TEST_F(NetStackAgainstKernel, WaitersLearnTheAdapterClosedWhenTheDeviceGoes) {
    KernelTunnelPair pair(io);
    auto acceptor = listen(pair);
    auto port = acceptor.local_endpoint().port();
    auto scenario = [&]() -> Awaitable<std::vector<std::string>> {
        using namespace asio::experimental::awaitable_operators;
        auto [stream, socket] = co_await (pair.stack->connect(port) && acceptor.async_accept(asio::use_awaitable));
        auto udp = co_await pair.stack->bindUdp();
        auto failure = [](auto operation) -> Awaitable<std::string> {
            try {
                co_await std::move(operation);
            } catch (const IoError& error) {
                co_return error.debugText();
            }
            co_return "no failure";
        };
        std::vector<std::uint8_t> buffer(16);
        std::string readFailure, receiveFailure;
        auto read = [&]() -> Awaitable<void> {
            auto reading = [&]() -> Awaitable<void> { co_await stream->read(buffer); };
            readFailure = co_await failure(reading());
        };
        auto receive = [&]() -> Awaitable<void> {
            auto receiving = [&]() -> Awaitable<void> { co_await udp.recv(); };
            receiveFailure = co_await failure(receiving());
        };
        auto leave = [&]() -> Awaitable<void> {
            pair.endPump();
            co_return;
        };
        co_await (read() && receive() && leave());
        auto write = [&]() -> Awaitable<void> { co_await stream->write(buffer); };
        auto writeFailure = co_await failure(write());
        co_return std::vector<std::string>{readFailure, receiveFailure, writeFailure};
    };
    const std::string closed = "Custom { kind: Other, error: \"adapter closed\" }";
    EXPECT_EQ(runOn(io, scenario()), (std::vector<std::string>{closed, closed, closed}));
    EXPECT_TRUE(pair.stack->ended());
}

// Datagrams both ways, with the ports each side sees.
TEST_F(NetStackAgainstKernel, UdpDatagramsCarryTheirPortsBothWays) {
    for (bool ipv4 : {false, true}) {
        SCOPED_TRACE(ipv4 ? "IPv4" : "IPv6");
        KernelTunnelPair pair(io, ipv4);
        int fd = pair.tunnel->bindUdp(0, ipv4);
        ip::udp::socket device(io, ipv4 ? ip::udp::v4() : ip::udp::v6(), fd);
        auto devicePort = device.local_endpoint().port();
        auto exchange = [&]() -> Awaitable<std::string> {
            auto socket = co_await pair.stack->bindUdp();
            // The first packet into a fresh tunnel: the tunnel serves from
            // the moment it is handed out.
            co_await socket.sendTo(quellink::Bytes(reinterpret_cast<const std::uint8_t*>("ping"), 4), devicePort);
            std::array<char, 64> buffer{};
            ip::udp::endpoint sender;
            auto n = co_await device.async_receive_from(asio::buffer(buffer), sender, asio::use_awaitable);
            EXPECT_EQ(std::string(buffer.data(), n), "ping");
            EXPECT_EQ(sender.port(), socket.localPort());
            co_await device.async_send_to(asio::buffer("pong", 4), sender, asio::use_awaitable);
            auto datagram = co_await socket.recv();
            EXPECT_EQ(datagram.sourcePort, devicePort);
            EXPECT_EQ(datagram.localPort, socket.localPort());
            co_return std::string(datagram.payload.begin(), datagram.payload.end());
        };
        EXPECT_EQ(runOn(io, exchange()), "pong");
    }
}

// With its packet stream gone, the stack refuses everything with "adapter
// closed", and a connection's waiting reader learns it too.
TEST(NetStack, AnEndedPacketStreamClosesTheAdapter) {
    asio::io_context io;
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto packets = runOn(io, quellink::SocketStream::adopt(ends[1], "packets"));
    StackConfig config;
    config.local = ip::make_address("fd00::2");
    config.peer = ip::make_address("fd00::1");
    auto stack = StackHandle::start(io.get_executor(), std::move(packets), config);
    auto connecting = [&]() -> Awaitable<std::string> {
        try {
            co_await stack.connect(1234);
        } catch (const IoError& error) {
            co_return error.debugText();
        }
        co_return "connected";
    };
    // The SYN goes out, and then the device's end of the stream goes away.
    asio::local::stream_protocol::socket device(io, asio::local::stream_protocol(), ends[0]);
    auto connectThenClose = [&]() -> Awaitable<std::string> {
        using namespace asio::experimental::awaitable_operators;
        auto closer = [&]() -> Awaitable<void> {
            std::uint8_t header[40];
            co_await asio::async_read(device, asio::buffer(header), asio::use_awaitable);
            device.close();
        };
        co_return co_await (connecting() && closer());
    };
    const std::string closed = "Custom { kind: Other, error: \"adapter closed\" }";
    EXPECT_EQ(runOn(io, connectThenClose()), closed);
    EXPECT_TRUE(stack.ended());
    EXPECT_EQ(runOn(io, connecting()), closed);
    auto binding = [&]() -> Awaitable<std::string> {
        try {
            co_await stack.bindUdp();
        } catch (const IoError& error) {
            co_return error.debugText();
        }
        co_return "bound";
    };
    EXPECT_EQ(runOn(io, binding()), closed);
}

// A device that never answers the SYN: the connect gives up after 8 seconds
// with the adapter's time-out text.
TEST(NetStack, AnUnansweredConnectTimesOut) {
    asio::io_context io;
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    asio::local::stream_protocol::socket silent(io, asio::local::stream_protocol(), ends[0]);
    StackConfig config;
    config.local = ip::make_address("10.1.0.2");
    config.peer = ip::make_address("10.1.0.1");
    auto stack = StackHandle::start(io.get_executor(), runOn(io, quellink::SocketStream::adopt(ends[1], "packets")), config);
    auto started = std::chrono::steady_clock::now();
    try {
        runOn(io, stack.connect(80));
        FAIL() << "connected to nobody";
    } catch (const IoError& error) {
        EXPECT_EQ(error.debugText(), "Custom { kind: Other, error: \"channel recv timeout\" }");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    // The SYN went out, then again on the retransmission timer.
    EXPECT_GE(silent.available(), 2u * 40u);
}

}  // namespace
}  // namespace tolvane::netstack
