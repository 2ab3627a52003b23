// Lockdown framing and the TLS layer under it, over a local socket pair
// against a device peer on the same runtime: one GetValue round trip on a
// plain and on a TLS session connection, and bulk throughput through a TLS
// stream (every byte of a CDTunnel passes through one), 16 MiB an iteration.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "TestPki.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/LockdownClient.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/TlsClientConfig.h"
#include "protocols/quellink/TlsStream.h"

namespace {

using namespace tolvane;
using namespace tolvane::quellink;
using tolvane::testing::TestPki;

// This is 256 chunks of 64 KiB exactly. The sender only writes whole chunks, so with a size that
// is no multiple of the chunk it would send more than this, and the surplus would be read as part
// of the next iteration.
constexpr std::size_t bulkSize = 16 << 20;

// Runs the runtime until `done` (a runtime out of work stops, and is
// started again for the next wait).
void runUntil(asio::io_context& io, const bool& done) {
    // A plain bool is enough because the handler that sets it runs inside run_one, on this thread.
    // Some pending work must set it in the end, or the loop never leaves.
    while (!done)
        if (io.run_one() == 0) io.restart();
}

// Runs the runtime until the operation has ended; its failure is rethrown.
void runUntilDone(asio::io_context& io, Awaitable<void> operation) {
    bool done = false;
    std::exception_ptr failure;
    // The handler writes to this frame's locals, so the function must not return before it has
    // run. It stores the failure, which is thrown only once the loop is over.
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    runUntil(io, done);
    if (failure) std::rethrow_exception(failure);
}

std::pair<OwnedStream, OwnedStream> socketPair(asio::io_context& io) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw IoError::fromErrno(errno);
    std::pair<OwnedStream, OwnedStream> streams;
    runUntilDone(io, [](int a, int b, std::pair<OwnedStream, OwnedStream>& out) -> Awaitable<void> {
        out.first = co_await SocketStream::adopt(a, "host");
        out.second = co_await SocketStream::adopt(b, "device");
    }(fds[0], fds[1], streams));
    return streams;
}

// Answers every GetValue with the device's version until the host goes.
Awaitable<void> answerValues(OwnedStream stream, bool tls) {
    // The handshake needs the host's side to make progress too, so this coroutine has to be
    // spawned before the host connects.
    if (tls) stream = co_await TlsStream::accept(std::move(stream), TestPki::shared().serverContext());
    Quellink link(std::move(stream), std::string());
    PlistDictionary answer;
    answer.set("Value", std::string("27.0"));
    try {
        // What was asked is not looked at: each request gets the same dictionary. Only an
        // exception leaves the loop.
        for (;;) {
            co_await link.readPlist();
            co_await link.sendPlist(answer);
        }
    } catch (const QuellinkError&) {
    }
}

void getValueRoundTrip(benchmark::State& state, bool tls) {
    asio::io_context io;
    auto [host, device] = socketPair(io);
    asio::co_spawn(io, answerValues(std::move(device), tls), asio::detached);
    // Empty until the coroutine below fills it, and optional so that it can be destroyed before
    // the runtime's last run.
    std::optional<LockdownClient> client;
    runUntilDone(io, [](OwnedStream stream, bool tls, std::optional<LockdownClient>& out) -> Awaitable<void> {
        if (tls) {
            ensureDefaultCryptoProvider();
            stream = co_await TlsStream::connect(std::move(stream), createClientConfig(TestPki::shared().pairingFile()),
                                                 "Device");
        }
        out.emplace(Quellink(std::move(stream), "tolvane"));
    }(std::move(host), tls, client));
    for (auto _ : state) {
        // The timed part includes spawning one coroutine per call, in the plain and the TLS case
        // alike; the handshake is already over.
        runUntilDone(io, [](LockdownClient& c) -> Awaitable<void> {
            benchmark::DoNotOptimize(co_await c.getValue(std::string("ProductVersion"), std::nullopt));
        }(*client));
    }
    // The device's coroutine is still waiting for a request. Dropping the client ends that wait,
    // so that run() runs out of work and returns; the restart is there because a stopped context
    // would return at once.
    client.reset();
    io.restart();
    io.run();
}

void BM_GetValueRoundTripPlain(benchmark::State& state) { getValueRoundTrip(state, false); }
void BM_GetValueRoundTripTls(benchmark::State& state) { getValueRoundTrip(state, true); }
BENCHMARK(BM_GetValueRoundTripPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetValueRoundTripTls)->Unit(benchmark::kMicrosecond);

void BM_TlsBulkThroughput(benchmark::State& state) {
    asio::io_context io;
    auto [host, device] = socketPair(io);
    OwnedStream client;
    OwnedStream server;
    runUntilDone(io, [](OwnedStream h, OwnedStream d, OwnedStream& client, OwnedStream& server) -> Awaitable<void> {
        ensureDefaultCryptoProvider();
        // The stream and the reference are parameters, which the coroutine's frame keeps. Captures
        // would go with the lambda object when co_spawn returns, while the handshake is still
        // under way.
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [](OwnedStream d, OwnedStream& server) -> Awaitable<void> {
                server = co_await TlsStream::accept(std::move(d), TestPki::shared().serverContext());
            }(std::move(d), server),
            asio::detached);
        client = co_await TlsStream::connect(std::move(h), createClientConfig(TestPki::shared().pairingFile()), "Device");
    }(std::move(host), std::move(device), client, server));
    // The wait above ends with the client's handshake, and the server's may end later, so its
    // stream can still be null here.
    while (!server)
        if (io.run_one() == 0) io.restart();
    std::vector<std::uint8_t> chunk(64 * 1024, 0x5A);
    for (auto _ : state) {
        std::size_t received = 0;
        // The reader is spawned before the writer, since the socket's buffer holds far less than
        // 16 MiB and the writer would stall with nobody reading.
        asio::co_spawn(
            io,
            [](ReadWrite& server, std::size_t& received) -> Awaitable<void> {
                std::vector<std::uint8_t> buffer(64 * 1024);
                while (received < bulkSize) received += co_await server.read(buffer);
            }(*server, received),
            asio::detached);
        runUntilDone(io, [](ReadWrite& client, const std::vector<std::uint8_t>& chunk) -> Awaitable<void> {
            for (std::size_t sent = 0; sent < bulkSize; sent += chunk.size()) co_await writeAll(client, chunk);
        }(*client, chunk));
        // The last write can end before its bytes are read. Waiting here counts them in this
        // iteration and keeps `received` alive for as long as the reader uses it.
        while (received < bulkSize)
            if (io.run_one() == 0) io.restart();
    }
    // Each byte counts once, though this one thread both encrypts and decrypts it, so the rate
    // covers the work of both ends.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bulkSize));
}
BENCHMARK(BM_TlsBulkThroughput)->Unit(benchmark::kMillisecond);

}  // namespace
