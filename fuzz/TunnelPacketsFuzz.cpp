// The tunnel stream's packet reader and the user-space stack's packet and
// segment parsers, fed the device's side of a CDTunnel: the same packets,
// and the same failure after them, however the stream is cut; every part a
// parser hands out lies inside its packet.
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "fuzz/FuzzSupport.h"
#include "fuzz/QuellinkStreamFuzz.h"
#include "protocols/netstack/IpPacket.h"
#include "protocols/netstack/PacketStream.h"
#include "protocols/quellink/IoError.h"

namespace {

using namespace tolvane;

struct TunnelOutcome {
    std::vector<std::vector<std::uint8_t>> packets;
    std::optional<std::string> failure;
    bool operator==(const TunnelOutcome&) const = default;
};

constexpr std::size_t mtu = 1500;

TunnelOutcome readPackets(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    fuzz::ChunkStream stream(bytes, how);
    TunnelOutcome outcome;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> quellink::Awaitable<void> {
            netstack::PacketReader reader(stream, mtu);
            try {
                for (;;) {
                    auto packet = co_await reader.next();
                    if (packet.empty()) co_return;
                    fuzz::check(packet.size() <= mtu, "a packet longer than the MTU");
                    fuzz::check(packet.size() == netstack::ipPacketLength(packet), "a packet of another length");
                    outcome.packets.emplace_back(packet.begin(), packet.end());
                }
            } catch (const quellink::IoError& error) {
                outcome.failure = error.debugText();
            }
        },
        asio::detached);
    io.run();
    return outcome;
}

bool inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void parse(const std::vector<std::uint8_t>& packet) {
    asio::ip::address_v6::bytes_type local{}, peer{};
    local[15] = 2;
    peer[15] = 1;
    for (bool v4 : {false, true}) {
        // The fuzzer's packets come from whatever addresses they name.
        auto addresses = netstack::AddressPair::of(
            v4 ? asio::ip::address(asio::ip::make_address_v4("10.0.0.2")) : asio::ip::address(asio::ip::address_v6(local)),
            v4 ? asio::ip::address(asio::ip::make_address_v4("10.0.0.1")) : asio::ip::address(asio::ip::address_v6(peer)));
        if (packet.size() >= 20 + addresses.addressSize() * 2) {
            std::size_t source = v4 ? 12 : 8;
            std::copy_n(packet.begin() + source, addresses.addressSize(), addresses.peer.begin());
            std::copy_n(packet.begin() + source + addresses.addressSize(), addresses.addressSize(), addresses.local.begin());
        }
        auto inbound = netstack::parseInbound(addresses, packet);
        if (!inbound) continue;
        fuzz::check(inside(inbound->transport, packet), "a transport part outside its packet");
        if (inbound->protocol != netstack::protocolTcp) continue;
        if (auto segment = netstack::parseTcpSegment(inbound->transport))
            fuzz::check(inside(segment->payload, inbound->transport), "a payload outside its segment");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto outcome = fuzz::sameHoweverCut(std::span(data, size), readPackets, "packets differ with the cut");
    for (const auto& packet : outcome.packets) parse(packet);
    return 0;
}
