// The HTTP/2 and gRPC client of the emulator's screen stream: the bytes it
// writes, message reassembly, and its reader against a scripted peer on a
// loopback socket that speaks real HTTP/2 frames (answers, flow-control
// credit, every way a call ends, closing while the reader waits).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "HeldPort.h"
#include "ScriptedHTTP2Peer.h"
#include "StreamSeen.h"
#include "TestSupport.h"
#include "ThreadCount.h"
#include "android/GRPCServerStream.h"
#include "foundation/BigEndian.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "platform/SocketIO.h"

using namespace tolvane;
using tolvane::testing::ScriptedHTTP2Peer;
using tolvane::testing::StreamSeen;
using tolvane::testing::grpcFramed;
using tolvane::testing::waitUntil;

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string streamPath = "/android.emulation.control.EmulatorController/streamScreenshot";

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(std::uint8_t(v));
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

int readerThreads() { return tolvane::testing::threadsNamed("tolvane.grpc.reader"); }

// A started call and its peer, the request read.
struct StartedCall {
    ScriptedHTTP2Peer peer;
    std::shared_ptr<StreamSeen> seen = std::make_shared<StreamSeen>();
    std::shared_ptr<GRPCServerStream> call;
    Bytes request;

    explicit StartedCall(std::optional<std::string> authorization = std::nullopt, Bytes body = {0x08, 0x02}) {
        call = std::make_shared<GRPCServerStream>(peer.port());
        call->start(streamPath, authorization, body, seen->onMessage(), seen->onEnd());
        request = peer.acceptRequest(GRPCServerStream::connectionStart(peer.port(), streamPath, authorization, body).size());
    }
    ~StartedCall() {
        if (call) call->close();
    }
};

}  // namespace

// ---- The bytes the client writes -----------------------------------------------

TEST(GRPCClientFrames, ConnectionStartIsTheFixedBytes) {
    const HTTP2Setting settings[] = {{0x2, 0}, {0x4, 33'554'432}, {0x5, 1'048'576}};
    EXPECT_EQ(http2Frame(4, 0, 0, http2Settings(settings)),
              bytesOf({0x00, 0x00, 0x12, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x10, 0x00, 0x00}));

    const auto start = GRPCServerStream::connectionStart(8554, streamPath, std::nullopt, Bytes{0x08, 0x02});
    const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    ASSERT_GT(start.size(), 24u + 27 + 13);
    EXPECT_EQ(std::string(start.begin(), start.begin() + 24), preface);
    EXPECT_EQ(Bytes(start.begin() + 24, start.begin() + 51), http2Frame(4, 0, 0, http2Settings(settings)));
    EXPECT_EQ(Bytes(start.begin() + 51, start.begin() + 64),
              bytesOf({0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x01}));

    // HEADERS on stream 1 with END_HEADERS, starting 00 07 ":method" 04 "POST".
    const Bytes headers(start.begin() + 64, start.end());
    EXPECT_EQ(headers[3], 0x01);
    EXPECT_EQ(headers[4], 0x04);
    EXPECT_EQ(Bytes(headers.begin() + 5, headers.begin() + 9), bytesOf({0, 0, 0, 1}));
    const std::string methodField = std::string("\x00\x07:method\x04POST", 14);
    EXPECT_EQ(std::string(headers.begin() + 9, headers.begin() + 9 + 14), methodField);

    // The last frame: DATA with END_STREAM holding 00, 00 00 00 02 and the body.
    EXPECT_EQ(Bytes(start.end() - 16, start.end()),
              bytesOf({0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02}));
}

TEST(GRPCClientFrames, HeaderBlockHoldsEveryHeaderAsALiteralInOrder) {
    const auto block = [](std::optional<std::string> authorization) {
        const auto start = GRPCServerStream::connectionStart(8554, streamPath, authorization, {});
        const std::size_t length = std::size_t(start[64]) << 16 | std::size_t(start[65]) << 8 | start[66];
        return Bytes(start.begin() + 73, start.begin() + 73 + std::ptrdiff_t(length));
    };
    const std::vector<HTTP2Header> expected{{":method", "POST"},
                                            {":scheme", "http"},
                                            {":path", streamPath},
                                            {":authority", "127.0.0.1:8554"},
                                            {"content-type", "application/grpc"},
                                            {"te", "trailers"}};
    EXPECT_EQ(block(std::nullopt), hpackHeaderBlock(expected));
    auto withToken = expected;
    withToken.emplace_back("authorization", "Bearer abc");
    EXPECT_EQ(block("Bearer abc"), hpackHeaderBlock(withToken));

    // A value of 300 bytes: 00, name length, name, 7F AD 01, value.
    const std::vector<HTTP2Header> longValue{{"x", std::string(300, 'v')}};
    const auto longBlock = hpackHeaderBlock(longValue);
    EXPECT_EQ(Bytes(longBlock.begin(), longBlock.begin() + 6), bytesOf({0x00, 0x01, 'x', 0x7F, 0xAD, 0x01}));
    EXPECT_EQ(longBlock.size(), 6u + 300);
}

TEST(GRPCClientFrames, HPACKIntegers) {
    struct Case {
        std::uint64_t value;
        int prefix;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, 7, bytesOf({0x00})},          {126, 7, bytesOf({0x7E})},
        {127, 7, bytesOf({0x7F, 0x00})},  {300, 7, bytesOf({0x7F, 0xAD, 0x01})},
        {10, 5, bytesOf({0x0A})},         {1337, 5, bytesOf({0x1F, 0x9A, 0x0A})},
        {31, 5, bytesOf({0x1F, 0x00})},   {16'384 + 127, 7, bytesOf({0x7F, 0x80, 0x80, 0x01})},
    };
    for (const auto& c : cases) EXPECT_EQ(hpackInteger(c.value, c.prefix), c.bytes) << c.value << "/" << c.prefix;
}

// ---- Message reassembly ------------------------------------------------------------

TEST(GRPCMessageReassembly, MessagesCutAnywhereComeOutWhole) {
    GRPCMessages messages;
    std::vector<Bytes> seen;
    const auto collect = [&](std::span<const std::uint8_t> bytes) { seen.emplace_back(bytes.begin(), bytes.end()); };

    // One message over three DATA payloads, its prefix split 2 + 3.
    const Bytes body{1, 2, 3, 4, 5, 6, 7};
    const auto whole = grpcFramed(body);
    messages.feed(std::span(whole).subspan(0, 2), collect);
    messages.feed(std::span(whole).subspan(2, 3), collect);
    EXPECT_TRUE(seen.empty());
    messages.feed(std::span(whole).subspan(5), collect);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], body);

    // Two in one payload, then one of length 0.
    const auto two = joined({grpcFramed({9}), grpcFramed({8, 8}), grpcFramed({})});
    messages.feed(two, collect);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1], Bytes{9});
    EXPECT_EQ(seen[2], (Bytes{8, 8}));
    EXPECT_TRUE(seen[3].empty());
    EXPECT_EQ(messages.messages(), 4);

    // A large message after small ones still comes out intact.
    Bytes large(100'000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t(i * 7);
    const auto framed = grpcFramed(large);
    for (std::size_t at = 0; at < framed.size(); at += 16'384)
        messages.feed(std::span(framed).subspan(at, std::min<std::size_t>(16'384, framed.size() - at)), collect);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[4], large);
}

TEST(GRPCMessageReassembly, RefusesCompressedAndOverlargeMessages) {
    const auto failure = [](const Bytes& input) -> std::string {
        GRPCMessages messages;
        try {
            messages.feed(input, [](std::span<const std::uint8_t>) {});
        } catch (const TolvaneError& error) {
            return error.message();
        }
        return "";
    };
    EXPECT_EQ(failure(bytesOf({1, 0, 0, 0, 1, 7})), "gRPC: a compressed message");
    EXPECT_EQ(failure(bytesOf({0, 0x10, 0, 0, 1})), "gRPC: a message of 268435457 bytes");
    EXPECT_EQ(failure(bytesOf({0, 0x10, 0, 0, 0})), "");  // 256 MiB itself is allowed
}

// ---- The reader against a scripted peer ----------------------------------------

TEST(GRPCClientReader, WritesTheRequestThenAnswersSettingsAndPings) {
    StartedCall started("Bearer t");
    EXPECT_EQ(started.request, GRPCServerStream::connectionStart(started.peer.port(), streamPath, "Bearer t", Bytes{0x08, 0x02}));

    // The peer's SETTINGS are acknowledged; its acknowledgement is not.
    started.peer.sendFrame(4, 0, 0, http2Settings(std::vector<HTTP2Setting>{{0x3, 100}, {0x4, 10}}));
    started.peer.sendFrame(4, 1, 0, {});
    const auto before = started.peer.framesUntilPong(7);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0], bytesOf({0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00}));

    // PING 01..08 comes back as PING ACK 01..08; a PING ACK is not answered.
    started.peer.sendFrame(6, 1, 0, Bytes(8, 9));
    started.peer.sendFrame(6, 0, 0, bytesOf({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(started.peer.readFrame(), http2Frame(6, 1, 0, bytesOf({1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_TRUE(started.peer.framesUntilPong(3).empty());
}

TEST(GRPCClientReader, IgnoresWhatIsNotItsStreamAndDeliversMessagesInOrder) {
    StartedCall started;
    auto& peer = started.peer;
    peer.sendFrame(1, 0x4, 1, bytesOf({0x88}));                 // response headers, no END_STREAM
    peer.sendFrame(0, 0, 3, grpcFramed({3, 3, 3}));             // DATA on another stream
    peer.sendFrame(10, 0, 0, Bytes(40, 1));                      // a type the client doesn't know
    peer.sendFrame(7, 0, 0, bytesOf({0, 0, 0, 1, 0, 0, 0, 0}));  // GOAWAY that lets stream 1 finish
    peer.sendFrame(3, 0, 5, bytesOf({0, 0, 0, 8}));              // RST_STREAM of another stream
    peer.sendFrame(10, 0, 0, Bytes(1'048'576, 2));               // the largest frame it takes
    // Padded: length 5 with pad length 4 carries nothing.
    peer.sendFrame(0, 0x8, 1, bytesOf({4, 0, 0, 0, 0}));
    const auto message = grpcFramed({1, 2, 3});
    peer.sendFrame(0, 0x8, 1, joined({bytesOf({2}), Bytes(message.begin(), message.begin() + 3), bytesOf({0xEE, 0xEE})}));
    peer.sendFrame(0, 0, 1, Bytes(message.begin() + 3, message.end()));
    peer.sendFrame(0, 0, 1, grpcFramed({4}));

    EXPECT_TRUE(started.seen->waitFor([&] { return started.seen->messages.size() == 2; }));
    EXPECT_TRUE(peer.framesUntilPong(1).empty());
    std::lock_guard lock(started.seen->mutex);
    EXPECT_EQ(started.seen->messages[0], (Bytes{1, 2, 3}));
    EXPECT_EQ(started.seen->messages[1], Bytes{4});
    EXPECT_TRUE(started.seen->ends.empty());
}

TEST(GRPCClientReader, GivesBackCreditInBatchesOfOneMebibyte) {
    StartedCall started;
    auto& peer = started.peer;
    // One message too long to finish, so every byte is credit and nothing more.
    Bytes prefix{0};
    appendBigEndian(prefix, std::uint32_t(4'000'000));
    peer.sendFrame(0, 0, 1, joined({prefix, Bytes(1'048'570 - 5, 0)}));
    peer.sendFrame(0, 0, 1, Bytes(5, 0));  // 1,048,575 bytes in all
    EXPECT_TRUE(peer.framesUntilPong(1).empty());

    peer.sendFrame(0, 0, 1, Bytes(1, 0));  // 1,048,576
    const auto updates = peer.framesUntilPong(2);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0], bytesOf({0, 0, 4, 8, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x00}));
    EXPECT_EQ(updates[1], bytesOf({0, 0, 4, 8, 0, 0, 0, 0, 1, 0x00, 0x10, 0x00, 0x00}));

    // A padded frame's whole length counts.
    peer.sendFrame(0, 0x8, 1, joined({bytesOf({200}), Bytes(1'048'575, 0)}));
    const auto more = peer.framesUntilPong(3);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[1], bytesOf({0, 0, 4, 8, 0, 0, 0, 0, 1, 0x00, 0x10, 0x00, 0x00}));
}

TEST(GRPCClientReader, EveryWayTheCallEndsHasItsText) {
    struct Case {
        const char* what;
        std::vector<Bytes> frames;  // then the peer waits
        bool hangUp;
        std::string text;
    };
    const auto frame = [](std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const Bytes& payload) {
        return http2Frame(type, flags, stream, payload);
    };
    Bytes oversized = frame(10, 0, 0, {});
    oversized[0] = 0x10, oversized[1] = 0x00, oversized[2] = 0x01;  // announces 1,048,577 bytes
    const std::vector<Case> cases{
        {"trailers before any message", {frame(1, 0x5, 1, bytesOf({0x88}))}, false,
         "The emulator refused to stream its screen"},
        {"trailers after a message", {frame(0, 0, 1, grpcFramed({1})), frame(1, 0x5, 1, bytesOf({0x88}))}, false,
         "The mirror ended"},
        {"DATA with END_STREAM", {frame(0, 0x1, 1, grpcFramed({1}))}, false, "The mirror ended"},
        {"RST_STREAM", {frame(3, 0, 1, bytesOf({0, 0, 0, 8}))}, false, "The emulator ended the screen stream (8)"},
        {"RST_STREAM without a code", {frame(3, 0, 1, bytesOf({0, 0}))}, false, "The emulator ended the screen stream (0)"},
        {"GOAWAY refusing stream 1", {frame(7, 0, 0, bytesOf({0, 0, 0, 0, 0, 0, 0, 0}))}, false, "The mirror ended"},
        {"GOAWAY too short", {frame(7, 0, 0, bytesOf({0, 0}))}, false, "The mirror ended"},
        {"a frame over 1 MiB", {oversized}, false, "The emulator sent a 1048577-byte HTTP/2 frame"},
        {"a pad as long as the frame", {frame(0, 0x8, 1, bytesOf({5, 0, 0, 0, 0}))}, false,
         "The emulator sent a bad HTTP/2 frame"},
        {"an empty padded frame", {frame(0, 0x8, 1, {})}, false, "The emulator sent a bad HTTP/2 frame"},
        {"a compressed message", {frame(0, 0, 1, bytesOf({1, 0, 0, 0, 0}))}, false, "The mirror ended"},
        {"the peer hangs up", {}, true, "The mirror ended"},
        {"the peer hangs up inside a frame", {Bytes{0, 0, 9, 0, 0, 0, 0, 0, 1, 0}}, true, "The mirror ended"},
    };
    for (const auto& c : cases) {
        StartedCall started;
        for (const auto& bytes : c.frames) started.peer.send(bytes);
        if (c.hangUp) started.peer.hangUp();
        EXPECT_EQ(started.seen->end(), c.text) << c.what;
        // The reader closes its socket as it ends.
        if (!c.hangUp) {
            EXPECT_TRUE(started.peer.clientClosed()) << c.what;
        }
        std::lock_guard lock(started.seen->mutex);
        EXPECT_EQ(started.seen->ends.size(), 1u) << c.what;
    }
}

TEST(GRPCClientReader, CloseWhileTheReaderWaitsEndsItWithoutAnEndText) {
    const int before = readerThreads();
    auto started = std::make_unique<StartedCall>();
    started->peer.sendFrame(0, 0, 1, grpcFramed({1}));
    ASSERT_TRUE(started->seen->waitFor([&] { return started->seen->messages.size() == 1; }));
    std::weak_ptr<GRPCServerStream> held = started->call;
    auto seen = started->seen;
    started->call->close();
    started->call->close();
    EXPECT_TRUE(started->peer.clientClosed());
    started->call.reset();
    // The reader let go of the call: it has ended.
    EXPECT_TRUE(waitUntil([&] { return held.expired(); }));
    EXPECT_TRUE(waitUntil([&] { return readerThreads() == before; }));
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->ends.empty());
}

TEST(GRPCClientReader, CloseBeforeStartClosesAtOnceAndStartIsCancelled) {
    ScriptedHTTP2Peer peer;
    auto call = std::make_shared<GRPCServerStream>(peer.port());
    call->close();
    auto seen = std::make_shared<StreamSeen>();
    EXPECT_THROW(call->start(streamPath, std::nullopt, {}, seen->onMessage(), seen->onEnd()), CancellationError);
    // Nothing was written: the connection ends without a byte.
    EXPECT_TRUE(peer.acceptRequest(0).empty());
    EXPECT_TRUE(peer.clientClosed());
}

TEST(GRPCClientReader, ARefusedConnectionFailsWithTheConnectionError) {
    tolvane::testing::HeldPort port;  // bound, not listening: connections are refused
    try {
        GRPCServerStream call(port.port());
        FAIL() << "connected";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Couldn't connect to the mirror (" + std::to_string(ECONNREFUSED) + ")");
    }
}
