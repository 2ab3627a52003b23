#pragma once
// A screen stream's UDP flow on the loopback address, for the stream tests:
// the bridge's socket (a system-tunnel link's, host and device both ::1)
// and a plain socket playing the device, on ports the system chose.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "Link.h"
#include "RunAwaitable.h"

namespace tolvane::testing {

struct StreamLoopback {
    asio::io_context io;
    asio::ip::udp::socket device{io, asio::ip::udp::endpoint(asio::ip::make_address("::1"), 0)};

    bridge::Udp bind() {
        bridge::Ipv6Bytes loopback = asio::ip::make_address_v6("::1").to_bytes();
        bridge::Link link(bridge::Link::CoreDevice{nullptr, loopback, loopback});
        return tolvane::testing::runOn(io, link.bindUdp());
    }
    std::uint16_t devicePort() const { return device.local_endpoint().port(); }

    void sendToHost(const std::vector<std::uint8_t>& datagram, std::uint16_t hostPort) {
        device.send_to(asio::buffer(datagram), asio::ip::udp::endpoint(asio::ip::make_address("::1"), hostPort));
    }
    // The next datagram the device got, waiting at most `limit` (a bound on
    // a hang, never waited out when the datagram comes).
    std::optional<std::vector<std::uint8_t>> receive(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        device.non_blocking(true);
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            std::error_code error;
            std::size_t n = device.receive(asio::buffer(buffer), 0, error);
            if (!error) {
                buffer.resize(n);
                return buffer;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            // Let the bridge's side run while the device waits.
            io.run_for(std::chrono::milliseconds(1));
            io.restart();
        }
    }
};

}  // namespace tolvane::testing
