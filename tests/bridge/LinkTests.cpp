// The session link's roads to device ports: the software tunnel's stack
// (against the kernel through the virtual iPhone's tunnel interface) and
// the system tunnel's own sockets (on the loopback interface here).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "KernelTunnelPair.h"
#include "Link.h"
#include "NestedTunnel.h"
#include "RunAwaitable.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge {
namespace {

using quellink::Awaitable;
using quellink::QuellinkError;
using ::tolvane::testing::runOn;
namespace ip = asio::ip;

Ipv6Bytes bytesOf(const char* text) {
    return ip::make_address_v6(text).to_bytes();
}

Awaitable<std::string> exchange(quellink::ReadWrite& stream, ip::tcp::acceptor& acceptor) {
    using namespace asio::experimental::awaitable_operators;
    auto server = [&]() -> Awaitable<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        char got[4];
        co_await asio::async_read(socket, asio::buffer(got), asio::use_awaitable);
        co_await asio::async_write(socket, asio::buffer(got), asio::use_awaitable);
    };
    auto client = [&]() -> Awaitable<std::string> {
        co_await quellink::writeAll(stream,
                                    quellink::Bytes(reinterpret_cast<const std::uint8_t*>("ping"), 4));
        std::vector<std::uint8_t> back(4);
        co_await quellink::readExact(stream, back);
        co_return std::string(back.begin(), back.end());
    };
    co_return co_await (server() && client());
}

// A port nobody listens on: the Socket error carries the refusal.
void expectRefused(asio::io_context& io, Link& link, std::uint16_t closedPort) {
    try {
        runOn(io, link.connectToServicePort(closedPort));
        ADD_FAILURE() << "connected to a closed port";
    } catch (const QuellinkError& error) {
        EXPECT_EQ(error.kind(), QuellinkError::Kind::Socket);
        EXPECT_NE(error.debugText().find("ConnectionRefused"), std::string::npos) << error.debugText();
    }
}

// The software tunnel's link, and the remote-pairing tunnel's nested in a
// system tunnel, both run over a user-space stack.
TEST(Link, StackLinksReachDevicePortsAndBindUdpThroughTheirStack) {
    if (auto reason = appledevice::KernelTunnel::unavailableReason())
        GTEST_SKIP() << "no TUN interface in a private network namespace here: " << *reason;
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "Nested" : "Software");
        asio::io_context io;
        ::tolvane::testing::KernelTunnelPair pair(io);
        Link link = nested ? Link(Link::Nested{std::make_shared<rpTunnel::NestedTunnel>(
                                 rpTunnel::NestedTunnel{*pair.stack, nullptr, nullptr})})
                           : Link(Link::Software{*pair.stack});
        Link copy = link;  // copies share the one stack

        ip::tcp::acceptor acceptor(io, ip::tcp::v6(), pair.tunnel->listenTcp(0));
        auto port = acceptor.local_endpoint().port();
        auto stream = runOn(io, copy.connectToServicePort(port));
        EXPECT_EQ(runOn(io, exchange(*stream, acceptor)), "ping");

        int probe = pair.tunnel->listenTcp(0);
        auto closedPort = appledevice::KernelTunnel::localPort(probe);
        ::close(probe);
        expectRefused(io, link, closedPort);

        ip::udp::socket device(io, ip::udp::v6(), pair.tunnel->bindUdp(0));
        auto devicePort = device.local_endpoint().port();
        auto udp = runOn(io, link.bindUdp());
        auto roundTrip = [&]() -> Awaitable<std::string> {
            co_await udp.sendTo(quellink::Bytes(reinterpret_cast<const std::uint8_t*>("rtcp"), 4),
                                devicePort);
            char got[16];
            ip::udp::endpoint sender;
            auto n = co_await device.async_receive_from(asio::buffer(got), sender, asio::use_awaitable);
            co_await device.async_send_to(asio::buffer(got, n), sender, asio::use_awaitable);
            auto datagram = co_await udp.recv();
            EXPECT_EQ(datagram.sourcePort, devicePort);
            EXPECT_EQ(datagram.localPort, udp.localPort());
            co_return std::string(datagram.payload.begin(), datagram.payload.end());
        };
        EXPECT_EQ(runOn(io, roundTrip()), "rtcp");
    }
}

// The system tunnel's UDP socket takes datagrams from the device's address
// whatever their port, and drops those of any other sender (an IPv4 one
// here) without a word.
TEST(Link, ACoreDeviceLinkUsesTheSystemsSocketsAndKeepsToTheDevicesAddress) {
    asio::io_context io;
    // Host end on every address, device on the loopback address.
    Link link(Link::CoreDevice{nullptr, bytesOf("::"), bytesOf("::1")});

    ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(ip::make_address("::1"), 0));
    auto stream = runOn(io, link.connectToServicePort(acceptor.local_endpoint().port()));
    EXPECT_EQ(runOn(io, exchange(*stream, acceptor)), "ping");

    auto udp = runOn(io, link.bindUdp());
    ASSERT_NE(udp.localPort(), 0);
    ip::udp::socket stranger(io, ip::udp::endpoint(ip::make_address("127.0.0.1"), 0));
    ip::udp::socket device(io, ip::udp::endpoint(ip::make_address("::1"), 0));
    stranger.send_to(asio::buffer("not you", 7),
                     ip::udp::endpoint(ip::make_address("127.0.0.1"), udp.localPort()));
    device.send_to(asio::buffer("video", 5), ip::udp::endpoint(ip::make_address("::1"), udp.localPort()));
    auto datagram = runOn(io, udp.recv());
    EXPECT_EQ(std::string(datagram.payload.begin(), datagram.payload.end()), "video");
    EXPECT_EQ(datagram.sourcePort, device.local_endpoint().port());

    // Sending goes to the device's address at the port given.
    runOn(io, udp.sendTo(quellink::Bytes(reinterpret_cast<const std::uint8_t*>("nack"), 4),
                         device.local_endpoint().port()));
    char got[8];
    EXPECT_EQ(device.receive(asio::buffer(got)), 4u);

    auto closedPort = acceptor.local_endpoint().port();
    acceptor.close();
    expectRefused(io, link, closedPort);

    EXPECT_EQ(Link::setReceiveBuffer(-1, 1024), -1);
}

}  // namespace
}  // namespace tolvane::bridge
