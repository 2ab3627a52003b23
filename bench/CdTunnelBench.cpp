// Bulk throughput through a CDTunnel's packet path: the host's user-space
// TCP/IP stack writes raw IP packets into a stream, the virtual iPhone's
// packet pump carries them to its TUN interface, and the kernel's TCP in the
// tunnel's namespace answers, as a device's services do. Each iteration
// moves 16 MiB over one connection, either way, at the segment size a
// CDTunnel MTU of 16000 (8132 bytes) or 1500 (1440 bytes) gives, with the
// packet stream plain or inside TLS as the CoreDevice proxy's connection
// carries it (second argument 1).
#include <benchmark/benchmark.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "KernelTunnelPair.h"

namespace {

using tolvane::quellink::Awaitable;
namespace ip = asio::ip;

constexpr std::size_t transferSize = 16 << 20;

void tunnelTransfer(benchmark::State& state, bool towardsHost) {
    if (auto reason = tolvane::appledevice::KernelTunnel::unavailableReason()) {
        state.SkipWithError(("no tunnel interface here: " + *reason).c_str());
        return;
    }
    auto mss = static_cast<std::uint16_t>(state.range(0));
    bool tls = state.range(1) != 0;
    asio::io_context io;
    tolvane::testing::KernelTunnelPair pair(io, false, mss, 16000, {}, tls);
    ip::tcp::acceptor acceptor(io, ip::tcp::v6(), pair.tunnel->listenTcp(0));
    auto port = acceptor.local_endpoint().port();
    std::vector<std::uint8_t> payload(transferSize, 0x5A);

    auto connect = [&]() -> Awaitable<std::pair<tolvane::quellink::OwnedStream, ip::tcp::socket>> {
        using namespace asio::experimental::awaitable_operators;
        auto [stream, socket] = co_await (pair.stack->connect(port) && acceptor.async_accept(asio::use_awaitable));
        co_return std::pair(std::move(stream), std::move(socket));
    };
    auto [stream, socket] = tolvane::testing::runOn(io, connect());

    auto once = [&]() -> Awaitable<std::size_t> {
        using namespace asio::experimental::awaitable_operators;
        std::vector<std::uint8_t> sink(1 << 16);
        if (towardsHost) {
            auto send = [&]() -> Awaitable<void> {
                co_await asio::async_write(socket, asio::buffer(payload), asio::use_awaitable);
            };
            auto receive = [&]() -> Awaitable<std::size_t> {
                std::size_t got = 0;
                while (got < transferSize) got += co_await stream->read(sink);
                co_return got;
            };
            co_return co_await (send() && receive());
        }
        auto send = [&]() -> Awaitable<void> { co_await tolvane::quellink::writeAll(*stream, payload); };
        auto receive = [&]() -> Awaitable<std::size_t> {
            std::size_t got = 0;
            while (got < transferSize)
                got += co_await socket.async_read_some(asio::buffer(sink), asio::use_awaitable);
            co_return got;
        };
        co_return co_await (send() && receive());
    };
    for (auto _ : state) benchmark::DoNotOptimize(tolvane::testing::runOn(io, once()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transferSize));
    stream.reset();
}

void BM_CdTunnelDeviceToHost(benchmark::State& state) { tunnelTransfer(state, true); }
void BM_CdTunnelHostToDevice(benchmark::State& state) { tunnelTransfer(state, false); }

BENCHMARK(BM_CdTunnelDeviceToHost)
    ->Args({8132, 0})->Args({1440, 0})->Args({8132, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CdTunnelHostToDevice)
    ->Args({8132, 0})->Args({1440, 0})->Args({8132, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
