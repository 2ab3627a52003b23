// A RemoteXPC request and its answer, end to end: our client on the
// session's runtime, the virtual iPhone's nghttp2 side on its own thread.
// Directly over a socket pair, and through a CDTunnel as a session reaches
// a device: the host's user-space TCP/IP stack, raw IP packets on a stream,
// the kernel's TCP/IP behind a TUN interface in a private network namespace
// (which needs root; the tunnel benchmark says why it can't run otherwise),
// with the packets inside TLS as a CoreDevice proxy connection carries them
// or without.
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include "KernelTunnelPair.h"
#include "RunAwaitable.h"
#include "appledevice/KernelTunnel.h"
#include "appledevice/RemoteXpcServer.h"
#include "protocols/netstack/NetStack.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/XPCObject.h"

namespace {

using namespace tolvane;
using quellink::Awaitable;
using quellink::xpc::RemoteXpcClient;
using testing::runOn;

// Answers each request that wants a reply with its "Payload" on the reply stream.
class Echo : public appledevice::RemoteXpcConnection::Handler {
public:
    void onMessage(appledevice::RemoteXpcConnection& connection, std::uint32_t,
                   const quellink::xpc::XPCMessage& message) override {
        if (!(message.flags & 0x10000) || !message.message) return;
        const auto request = message.message->toPlist();
        const auto* payload = request.dictionary() ? request.dictionary()->find("Payload") : nullptr;
        connection.sendDictionary(RemoteXpcClient::replyStream,
                                  PlistDictionary{{"Payload", payload ? *payload : PropertyList("")}}, 1);
    }
};

Awaitable<RemoteXpcClient> openOver(quellink::OwnedStream stream) {
    auto client = co_await RemoteXpcClient::create(std::move(stream));
    co_await client.doHandshake();
    co_return client;
}

Awaitable<std::size_t> roundTrip(RemoteXpcClient& client, const PlistDictionary& request) {
    co_await client.sendObject(request, true);
    auto answer = co_await client.recvFromChannel(RemoteXpcClient::replyStream);
    co_return answer.dictionary() ? answer.dictionary()->size() : 0;
}

PlistDictionary requestOf(std::size_t bytes) {
    return PlistDictionary{{"Command", "Echo"}, {"Payload", PropertyList::Data(bytes, 0x42)}};
}

void BM_RemoteXpcRoundTripSocketPair(benchmark::State& state) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    appledevice::RemoteXpcConnection device(ends[1], std::make_shared<Echo>());
    std::thread serving([&] { device.serve(); });
    {
        asio::io_context runtime;
        auto client = runOn(runtime, [](int fd) -> Awaitable<RemoteXpcClient> {
            co_return co_await openOver(co_await quellink::SocketStream::adopt(fd, "bench"));
        }(ends[0]));
        const auto request = requestOf(static_cast<std::size_t>(state.range(0)));
        for (auto _ : state) benchmark::DoNotOptimize(runOn(runtime, roundTrip(client, request)));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
    }
    device.stop();
    serving.join();
}
BENCHMARK(BM_RemoteXpcRoundTripSocketPair)->Arg(64)->Arg(64 << 10)->UseRealTime();

void BM_RemoteXpcRoundTripThroughTunnel(benchmark::State& state) {
    if (auto reason = appledevice::KernelTunnel::unavailableReason()) {
        state.SkipWithError(reason->c_str());
        return;
    }
    asio::io_context runtime;
    std::optional<testing::KernelTunnelPair> tunnel;
    // With the second argument set, the packet stream runs inside TLS, as a
    // CoreDevice proxy connection carries it.
    tunnel.emplace(runtime, false, 8132, 16000, testing::KernelTunnelPair::Wrap{}, state.range(1) != 0);
    appledevice::RemoteXpcServer device(tunnel->tunnel->listenTcp(0), [] { return std::make_shared<Echo>(); });
    device.start();
    {
        auto client = runOn(runtime, [](netstack::StackHandle& via, std::uint16_t to) -> Awaitable<RemoteXpcClient> {
            co_return co_await openOver(co_await via.connect(to));
        }(*tunnel->stack, device.port()));
        const auto request = requestOf(static_cast<std::size_t>(state.range(0)));
        for (auto _ : state) benchmark::DoNotOptimize(runOn(runtime, roundTrip(client, request)));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
    }
    device.stop();
    tunnel.reset();
}
BENCHMARK(BM_RemoteXpcRoundTripThroughTunnel)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({64 << 10, 0})
    ->Args({64 << 10, 1})
    ->ArgNames({"bytes", "tls"})
    ->UseRealTime();

}  // namespace
