#pragma once
// A TLS-PSK server of the tests' own, built from the record layer, for what
// OpenSSL's server never does: a flight split or padded with other
// messages, a Finished that does not prove the key, a CDTunnel answer of any
// shape. The device's view after the handshake is a TlsPskStream whose key
// block has the two directions swapped, so it seals with the server's keys
// and opens with the client's.
#include <sys/socket.h>

#include <array>
#include <stdexcept>
#include <utility>

#include "protocols/quellink/ReadWrite.h"
#include "protocols/remotepairing/TlsPskRecords.h"
#include "protocols/remotepairing/TlsPskStream.h"

namespace tolvane::testing {

namespace tlsPsk = quellink::remotepairing::tlsPsk;

struct TlsPskPeerPlan {
    tlsPsk::CipherSuite suite = tlsPsk::CipherSuite::Aes256CbcSha384;
    bool splitFlight = false;    // ServerHello and ServerHelloDone in two records
    bool identityHint = false;   // a ServerKeyExchange with an identity hint between them
    std::size_t sessionIdLength = 0;
    bool forgeFinished = false;  // one bit of the server's verify_data flipped
};

inline tlsPsk::KeyBlock deviceView(const tlsPsk::KeyBlock& keys) {
    return {keys.serverWriteMacKey, keys.clientWriteMacKey, keys.serverWriteKey, keys.clientWriteKey, keys.suite};
}

// Two connected stream sockets as byte streams of the current runtime.
inline quellink::Awaitable<std::pair<quellink::OwnedStream, quellink::OwnedStream>> streamPair() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    auto host = co_await quellink::SocketStream::adopt(pair[0], "host end");
    auto device = co_await quellink::SocketStream::adopt(pair[1], "device end");
    co_return std::make_pair(std::move(host), std::move(device));
}

// The device's side after the handshake: the connection and its keys (to
// seal and open records by hand), or the stream they make.
struct TlsPskPeerSession {
    quellink::OwnedStream connection;
    tlsPsk::KeyBlock device;
    tlsPsk::TlsPskStream stream() && { return tlsPsk::TlsPskStream(std::move(connection), device, 1, 1); }
};

// Runs the server's side of the handshake on `stream`.
inline quellink::Awaitable<TlsPskPeerSession> tlsPskPeerHandshake(quellink::OwnedStream stream,
                                                                     tlsPsk::ByteString psk, TlsPskPeerPlan plan) {
    using namespace tlsPsk;
    auto hello = co_await readRecord(*stream);
    if (hello.type != contentType::handshake || hello.fragment.size() < 38) throw std::runtime_error("no ClientHello");
    ByteString transcript = hello.fragment;
    const ByteString clientRandom(hello.fragment.begin() + 6, hello.fragment.begin() + 38);
    ByteString serverRandom(32);
    for (std::size_t i = 0; i < serverRandom.size(); ++i) serverRandom[i] = std::uint8_t(0x90 + i);

    ByteString body{0x03, 0x03};
    body.insert(body.end(), serverRandom.begin(), serverRandom.end());
    body.push_back(std::uint8_t(plan.sessionIdLength));
    body.insert(body.end(), plan.sessionIdLength, 0x5A);
    body.push_back(0x00);
    body.push_back(std::uint8_t(wireValue(plan.suite)));
    body.push_back(0x00);
    std::vector<ByteString> flight{makeHandshake(handshakeType::serverHello, body)};
    if (plan.identityHint) flight.push_back(makeHandshake(12, ByteString{0x00, 0x02, 'i', 'd'}));
    flight.push_back(makeHandshake(handshakeType::serverHelloDone, {}));
    if (!plan.splitFlight) {
        ByteString joined;
        for (const auto& message : flight) joined.insert(joined.end(), message.begin(), message.end());
        flight = {joined};
    }
    for (const auto& fragment : flight) {
        transcript.insert(transcript.end(), fragment.begin(), fragment.end());
        const auto record = makeRecord(contentType::handshake, fragment);
        co_await quellink::writeAll(*stream, record);
    }

    const auto master = deriveMasterSecret(psk, clientRandom, serverRandom, plan.suite);
    const auto keys = deriveKeyBlock(master, clientRandom, serverRandom, plan.suite);
    auto keyExchange = co_await readRecord(*stream);
    transcript.insert(transcript.end(), keyExchange.fragment.begin(), keyExchange.fragment.end());
    auto changeCipherSpec = co_await readRecord(*stream);
    if (changeCipherSpec.type != contentType::changeCipherSpec) throw std::runtime_error("no ChangeCipherSpec");
    auto finished = co_await readRecord(*stream);
    const auto clientFinished = decryptRecord(keys, false, 0, contentType::handshake, finished.fragment);
    const auto expected = finishedVerifyData(master, "client finished", transcript, plan.suite);
    if (clientFinished != makeHandshake(handshakeType::finished, expected))
        throw std::runtime_error("the client's Finished is wrong");
    transcript.insert(transcript.end(), clientFinished.begin(), clientFinished.end());

    const ByteString one{0x01};
    const auto serverChange = makeRecord(contentType::changeCipherSpec, one);
    co_await quellink::writeAll(*stream, serverChange);
    auto verify = finishedVerifyData(master, "server finished", transcript, plan.suite);
    if (plan.forgeFinished) verify[5] ^= 0x10;
    const auto device = deviceView(keys);
    const auto serverFinished = makeRecord(
        contentType::handshake, encryptRecord(device, 0, contentType::handshake, makeHandshake(handshakeType::finished, verify)));
    co_await quellink::writeAll(*stream, serverFinished);
    co_return TlsPskPeerSession{std::move(stream), device};
}

// The handshake, then whatever the host sends taken and dropped until it
// closes.
inline quellink::Awaitable<void> servePeer(quellink::OwnedStream stream, tlsPsk::ByteString psk, TlsPskPeerPlan plan) {
    auto session = co_await tlsPskPeerHandshake(std::move(stream), std::move(psk), plan);
    auto secured = std::move(session).stream();
    std::array<std::uint8_t, 256> buffer{};
    while (co_await secured.read(buffer) > 0) {
    }
}

}  // namespace tolvane::testing
