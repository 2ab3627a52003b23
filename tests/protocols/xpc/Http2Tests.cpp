#include <gtest/gtest.h>

#include "HexBytes.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/Http2Client.h"

namespace tolvane::quellink::xpc::http2 {
namespace {

using testing::concatBytes;
using testing::hexBytes;
using testing::runAwaitable;
using testing::ScriptedStream;

std::vector<std::uint8_t> dataFrame(std::uint32_t stream, std::size_t length, bool end = false) {
    return DataFrame(std::vector<std::uint8_t>(length, 0xAB), stream, end).serialize();
}

// What the code under test threw, as its diagnostic form.
template <class F>
std::string failureOf(F&& body) {
    try {
        body();
    } catch (const QuellinkError& error) {
        return error.debugText();
    }
    return "no failure";
}

// The frames in a run of written bytes, as (type, flags, stream, length).
struct WrittenFrame {
    std::uint8_t type;
    std::uint8_t flags;
    std::uint32_t stream;
    std::size_t length;
    bool operator==(const WrittenFrame&) const = default;
};
std::vector<WrittenFrame> framesIn(std::span<const std::uint8_t> bytes) {
    std::vector<WrittenFrame> frames;
    while (bytes.size() >= frameHeaderSize) {
        const std::size_t length = std::size_t{bytes[0]} << 16 | std::size_t{bytes[1]} << 8 | bytes[2];
        frames.push_back({bytes[3], bytes[4],
                          std::uint32_t{bytes[5]} << 24 | std::uint32_t{bytes[6]} << 16 |
                              std::uint32_t{bytes[7]} << 8 | bytes[8],
                          length});
        bytes = bytes.subspan(std::min(bytes.size(), frameHeaderSize + length));
    }
    EXPECT_TRUE(bytes.empty()) << "trailing bytes that make no frame";
    return frames;
}

TEST(Http2Frame, RecordsWriteTheirExactBytes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* expected;
    };
    const Case cases[] = {
        {"settings of the opening",
         SettingsFrame({Setting::maxConcurrentStreams(100), Setting::initialWindowSize(1048576)}, 0, 0).serialize(),
         "00 00 0C 04 00 00 00 00 00 00 03 00 00 00 64 00 04 00 10 00 00"},
        {"settings ack", SettingsFrame({}, 0, 1).serialize(), "00 00 00 04 01 00 00 00 00"},
        {"window update", WindowUpdateFrame(983041, 0).serialize(), "00 00 04 08 00 00 00 00 00 00 0F 00 01"},
        {"headers", HeadersFrame(3).serialize(), "00 00 00 01 04 00 00 00 03"},
        {"data", DataFrame({1, 2, 3}, 1, false).serialize(), "00 00 03 00 00 00 00 00 01 01 02 03"},
        {"data that ends its stream", DataFrame({}, 5, true).serialize(), "00 00 00 00 01 00 00 00 05"},
        // The reserved top bit of the stream id is written as given.
        {"reserved bit", HeadersFrame(0x80000001).serialize(), "00 00 00 01 04 80 00 00 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bytes, hexBytes(c.expected)) << c.name;
}

TEST(Http2Frame, ParsesWhatItKnowsWithTheLengthItUsed) {
    auto settings = Frame::parse(hexBytes("00 00 0D 04 00 00 00 00 00 00 03 00 00 00 64 00 04 00 10 00 00 FF"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->used, 22u);
    // A trailing remainder shorter than one entry is ignored.
    EXPECT_EQ(std::get<SettingsFrame>(settings->frame.value),
              SettingsFrame({Setting::maxConcurrentStreams(100), Setting::initialWindowSize(1048576)}, 0, 0));

    auto data = Frame::parse(hexBytes("00 00 02 00 09 80 00 00 03 AA BB 00 00"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->used, 11u);
    // Padding flags aren't read: the payload is taken whole; the top bit stays.
    EXPECT_EQ(std::get<DataFrame>(data->frame.value), DataFrame({0xAA, 0xBB}, 0x80000003, true));

    auto headers = Frame::parse(hexBytes("00 00 02 01 25 00 00 00 01 82 84"));
    ASSERT_TRUE(headers);
    EXPECT_EQ(std::get<HeadersFrame>(headers->frame.value), HeadersFrame(1));

    auto reset = Frame::parse(hexBytes("00 00 04 03 00 00 00 00 07 00 00 00 08"));
    ASSERT_TRUE(reset);
    EXPECT_EQ(std::get<RstStreamFrame>(reset->frame.value).streamId, 7u);

    auto update = Frame::parse(hexBytes("00 00 04 08 00 00 00 00 03 FF FF FF FF"));
    ASSERT_TRUE(update);
    EXPECT_EQ(std::get<WindowUpdateFrame>(update->frame.value), WindowUpdateFrame(0xFFFFFFFF, 3));
}

TEST(Http2Frame, WaitsForAWholeFrame) {
    EXPECT_FALSE(Frame::parse(hexBytes("00 00 00 04 00 00 00 00")));
    EXPECT_FALSE(Frame::parse(hexBytes("00 00 05 00 00 00 00 00 01 01 02 03 04")));
    EXPECT_FALSE(Frame::parse({}));
}

TEST(Http2Frame, RefusesWhatRemoteXpcDoesNotUse) {
    struct Case {
        const char* bytes;
        const char* debug;
        const char* display;
    };
    const Case cases[] = {
        {"00 00 05 02 00 00 00 00 01 00 00 00 00 10", "Xpc(UnknownFrame(2))", "unknown http frame type: 2"},
        {"00 00 00 05 00 00 00 00 01", "Xpc(UnknownFrame(5))", "unknown http frame type: 5"},
        {"00 00 08 06 00 00 00 00 00 00 00 00 00 00 00 00 00", "Xpc(UnknownFrame(6))", "unknown http frame type: 6"},
        {"00 00 00 09 04 00 00 00 01", "Xpc(UnknownFrame(9))", "unknown http frame type: 9"},
        {"00 00 00 FF 00 00 00 00 01", "Xpc(UnknownFrame(255))", "unknown http frame type: 255"},
        {"00 00 06 04 00 00 00 00 00 00 05 00 00 40 00", "Xpc(UnknownHttpSetting(5))", "unknown http setting type: 5"},
        {"00 00 0A 07 00 00 00 00 00 00 00 00 01 00 00 00 02 68 69", "Xpc(HttpGoAway(\"hi\"))",
         "go away packet received: hi"},
        {"00 00 04 07 00 00 00 00 00 00 00 00 01", "Xpc(HttpGoAway(\"<MISSING>\"))",
         "go away packet received: <MISSING>"},
        {"00 00 09 07 00 00 00 00 00 00 00 00 01 00 00 00 02 FF", "Xpc(HttpGoAway(\"\xEF\xBF\xBD\"))",
         "go away packet received: \xEF\xBF\xBD"},
        {"00 00 03 08 00 00 00 00 00 00 00 01",
         "UnexpectedResponse(\"HTTP/2 window update frame body was not 4 bytes\")",
         "unexpected response from device: HTTP/2 window update frame body was not 4 bytes"},
        // Refused from its header alone, before the bytes come in.
        {"10 00 01 00 00 00 00 00 01", "UnexpectedResponse(\"HTTP/2 frame of 1048577 bytes is too large\")",
         "unexpected response from device: HTTP/2 frame of 1048577 bytes is too large"},
    };
    for (const auto& c : cases) {
        try {
            Frame::parse(hexBytes(c.bytes));
            ADD_FAILURE() << c.bytes << " parsed";
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.debugText(), c.debug) << c.bytes;
            EXPECT_STREQ(error.what(), c.display) << c.bytes;
        }
    }
}

struct ClientOverScript {
    std::shared_ptr<ScriptedStream::Script> script;
    std::optional<Http2Client> client;

    ClientOverScript() {
        auto [stream, shared] = ScriptedStream::make();
        script = shared;
        client.emplace(runAwaitable(Http2Client::create(std::move(stream))));
        script->written.clear();
    }
    void run(Awaitable<void> operation) { runAwaitable(std::move(operation)); }
    std::vector<WrittenFrame> written() const { return framesIn(script->written); }
};

TEST(Http2Client, StartsWithThePrefaceAlone) {
    auto [stream, script] = ScriptedStream::make();
    auto client = runAwaitable(Http2Client::create(std::move(stream)));
    EXPECT_EQ(std::string(script->written.begin(), script->written.end()), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    EXPECT_EQ(script->flushes, 1);
    EXPECT_EQ(script->readCalls, 0);
    EXPECT_EQ(client.connSendWindow(), 65535);
    EXPECT_EQ(client.initialStreamSendWindow(), 65535);
}

TEST(Http2Client, PumpHandlesOneFramePerCallAndKeepsTheRest) {
    ClientOverScript peer;
    log::LogCapture log;
    peer.script->add(concatBytes({dataFrame(3, 4), dataFrame(1, 2)}));
    peer.run(peer.client->pump());
    EXPECT_EQ(peer.script->readCalls, 1);
    EXPECT_EQ(peer.client->streamQueue(3).size(), 1u);
    EXPECT_TRUE(peer.client->streamQueue(1).empty());
    EXPECT_EQ(peer.client->bufferedBytes(), 11u);
    peer.run(peer.client->pump());
    EXPECT_EQ(peer.script->readCalls, 1) << "the second frame was already in";
    EXPECT_EQ(peer.client->takeChunk(1), std::vector<std::uint8_t>(2, 0xAB));
    EXPECT_EQ(log.texts(log::Level::debug),
              (std::vector<std::string>{"Got data frame for 3 with 4 bytes", "Got data frame for 1 with 2 bytes"}));
    EXPECT_FALSE(peer.client->takeChunk(1));
    // Credit for each DATA goes straight back, connection first, then the stream.
    const std::vector<WrittenFrame> expected = {
        {8, 0, 0, 4}, {8, 0, 3, 4}, {8, 0, 0, 4}, {8, 0, 1, 4}};
    EXPECT_EQ(peer.written(), expected);
    EXPECT_EQ(peer.script->written, concatBytes({WindowUpdateFrame(4, 0).serialize(), WindowUpdateFrame(4, 3).serialize(),
                                                 WindowUpdateFrame(2, 0).serialize(), WindowUpdateFrame(2, 1).serialize()}));
}

TEST(Http2Client, FramesSplitAcrossReadsAreGatheredAndEmptyDataIsQueuedWithoutCredit) {
    ClientOverScript peer;
    auto frame = dataFrame(1, 0);
    peer.script->add({frame.begin(), frame.begin() + 4});
    peer.script->add({frame.begin() + 4, frame.end()});
    peer.run(peer.client->pump());
    EXPECT_EQ(peer.script->readCalls, 2);
    ASSERT_EQ(peer.client->streamQueue(1).size(), 1u);
    EXPECT_TRUE(peer.client->streamQueue(1).front().empty());
    EXPECT_TRUE(peer.script->written.empty());
}

TEST(Http2Client, PeerSettingsMoveEveryStreamWindowAndAreAcknowledged) {
    ClientOverScript peer;
    peer.run(peer.client->send(1, std::vector<std::uint8_t>(100)));
    peer.run(peer.client->send(3, std::vector<std::uint8_t>(10)));
    peer.script->written.clear();
    peer.script->add(SettingsFrame({Setting::initialWindowSize(1048576)}, 0, 0).serialize());
    peer.run(peer.client->pump());
    EXPECT_EQ(peer.client->streamSendWindow(1), 65535 - 100 + 983041);
    EXPECT_EQ(peer.client->streamSendWindow(3), 65535 - 10 + 983041);
    EXPECT_EQ(peer.client->initialStreamSendWindow(), 1048576);
    EXPECT_EQ(peer.client->connSendWindow(), 65535 - 110) << "settings don't touch the connection window";
    EXPECT_EQ(peer.script->written, hexBytes("00 00 00 04 01 00 00 00 00"));

    // A stream first used afterwards starts at the new size; a smaller size
    // can make a window negative.
    peer.run(peer.client->send(7, std::vector<std::uint8_t>(1)));
    EXPECT_EQ(peer.client->streamSendWindow(7), 1048575);
    peer.script->written.clear();
    peer.script->add(SettingsFrame({Setting::maxConcurrentStreams(1), Setting::initialWindowSize(0)}, 0, 0).serialize());
    peer.run(peer.client->pump());
    EXPECT_EQ(peer.client->streamSendWindow(7), -1);
    EXPECT_EQ(peer.client->initialStreamSendWindow(), 0);

    // An acknowledgement of ours isn't answered.
    peer.script->written.clear();
    peer.script->add(SettingsFrame({}, 0, 1).serialize());
    peer.run(peer.client->pump());
    EXPECT_TRUE(peer.script->written.empty());
}

TEST(Http2Client, LargePayloadsGoInChunksWithEndStreamOnTheLast) {
    for (bool end : {false, true}) {
        ClientOverScript peer;
        std::vector<std::uint8_t> payload(40000);
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
        peer.run(end ? peer.client->sendEndStream(1, payload) : peer.client->send(1, payload));
        const std::uint8_t last = end ? 1 : 0;
        const std::vector<WrittenFrame> expected = {{0, 0, 1, 16384}, {0, 0, 1, 16384}, {0, last, 1, 7232}};
        EXPECT_EQ(peer.written(), expected);
        EXPECT_EQ(peer.script->flushes, 2) << "one flush after the last chunk (the first was the preface's)";
        EXPECT_EQ(peer.client->connSendWindow(), 65535 - 40000);
        EXPECT_EQ(peer.client->streamSendWindow(1), 65535 - 40000);
        // The payload arrives in order.
        std::vector<std::uint8_t> carried;
        std::span<const std::uint8_t> rest = peer.script->written;
        while (!rest.empty()) {
            auto parsed = Frame::parse(rest);
            ASSERT_TRUE(parsed);
            auto& data = std::get<DataFrame>(parsed->frame.value).payload;
            carried.insert(carried.end(), data.begin(), data.end());
            rest = rest.subspan(parsed->used);
        }
        EXPECT_EQ(carried, payload);
    }
}

TEST(Http2Client, SendingWaitsForCreditByPumping) {
    ClientOverScript peer;
    peer.run(peer.client->send(1, std::vector<std::uint8_t>(55535)));
    ASSERT_EQ(peer.client->connSendWindow(), 10000);
    peer.script->written.clear();
    // The device grants the stream first; only the connection's credit lets
    // the first chunk go. Data arriving meanwhile is queued.
    peer.script->add(concatBytes({WindowUpdateFrame(20000, 1).serialize(), dataFrame(3, 0),
                                  WindowUpdateFrame(20000, 0).serialize()}));
    peer.run(peer.client->send(1, std::vector<std::uint8_t>(20000)));
    const std::vector<WrittenFrame> expected = {{0, 0, 1, 16384}, {0, 0, 1, 3616}};
    EXPECT_EQ(peer.written(), expected);
    EXPECT_EQ(peer.client->connSendWindow(), 10000);
    EXPECT_EQ(peer.client->streamQueue(3).size(), 1u);
}

TEST(Http2Client, AGoAwayWhileWaitingForCreditEndsTheSend) {
    ClientOverScript peer;
    peer.run(peer.client->send(1, std::vector<std::uint8_t>(55535)));
    peer.script->written.clear();
    peer.script->add(concatBytes({WindowUpdateFrame(5000, 0).serialize(),
                                  hexBytes("00 00 0C 07 00 00 00 00 00 00 00 00 01 00 00 00 00 62 79 65 21")}));
    EXPECT_EQ(failureOf([&] { peer.run(peer.client->send(1, std::vector<std::uint8_t>(20000))); }),
              "Xpc(HttpGoAway(\"bye!\"))");
    EXPECT_TRUE(peer.script->written.empty());
    EXPECT_EQ(peer.client->connSendWindow(), 15000) << "the frames before the GOAWAY were handled";
}

TEST(Http2Client, AnEmptyPayloadGoesOutWhateverTheWindows) {
    ClientOverScript peer;
    peer.script->add(SettingsFrame({Setting::initialWindowSize(0)}, 0, 0).serialize());
    peer.run(peer.client->pump());
    peer.script->written.clear();
    peer.run(peer.client->sendEndStream(9, {}));
    peer.run(peer.client->send(9, {}));
    EXPECT_EQ(peer.script->written, hexBytes("00 00 00 00 01 00 00 00 09 00 00 00 00 00 00 00 00 09"));
    EXPECT_FALSE(peer.client->streamSendWindow(9)) << "no window was consulted";
}

TEST(Http2Client, OpeningAStreamSendsHeadersAndMakesItsQueue) {
    ClientOverScript peer;
    peer.run(peer.client->openStream(3));
    peer.run(peer.client->setSettings({Setting::maxConcurrentStreams(100)}, 0));
    peer.run(peer.client->windowUpdate(983041, 0));
    EXPECT_EQ(peer.script->written, hexBytes("00 00 00 01 04 00 00 00 03"
                                             "00 00 06 04 00 00 00 00 00 00 03 00 00 00 64"
                                             "00 00 04 08 00 00 00 00 00 00 0F 00 01"));
    EXPECT_EQ(peer.script->flushes, 4);
    EXPECT_TRUE(peer.client->streamQueue(3).empty());
}

TEST(Http2Client, AResetIsExpectedOnceAfterAFinishedFileTransfer) {
    ClientOverScript peer;
    peer.run(peer.client->sendEndStream(5, std::vector<std::uint8_t>(3)));
    const auto reset = hexBytes("00 00 04 03 00 00 00 00 05 00 00 00 00");
    peer.script->add(reset);
    peer.script->add(reset);
    peer.run(peer.client->pump());
    EXPECT_EQ(failureOf([&] { peer.run(peer.client->pump()); }), "Xpc(HttpStreamReset)");
    peer.script->add(hexBytes("00 00 04 03 00 00 00 00 01 00 00 00 02"));
    EXPECT_EQ(failureOf([&] { peer.run(peer.client->pump()); }), "Xpc(HttpStreamReset)");
}

TEST(Http2Client, FailuresOfThePeerAndOfTheStream) {
    {
        ClientOverScript peer;
        peer.script->add(hexBytes("00 00 08 06 00 00 00 00 00 00 00 00 00 00 00 00 00"));
        EXPECT_EQ(failureOf([&] { peer.run(peer.client->pump()); }), "Xpc(UnknownFrame(6))");
    }
    {
        ClientOverScript peer;
        peer.script->add(hexBytes("00 00 04 00 00"));
        EXPECT_EQ(failureOf([&] { peer.run(peer.client->pump()); }),
                  "UnexpectedResponse(\"HTTP/2 connection closed by peer\")");
        // No closed state: it says the same every time.
        EXPECT_EQ(failureOf([&] { peer.run(peer.client->pump()); }),
                  "UnexpectedResponse(\"HTTP/2 connection closed by peer\")");
    }
    {
        ClientOverScript peer;
        peer.script->readFailure = IoError::fromErrno(ECONNRESET);
        EXPECT_EQ(failureOf([&] { peer.run(peer.client->pump()); }),
                  "Socket(Os { code: 104, kind: ConnectionReset, message: \"Connection reset by peer\" })");
    }
    {
        ClientOverScript peer;
        peer.script->writeFailure = IoError::fromErrno(EPIPE);
        EXPECT_EQ(failureOf([&] { peer.run(peer.client->openStream(1)); }),
                  "Socket(Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" })");
        // A settings frame whose acknowledgement can't be written is handled all the same.
        peer.script->add(SettingsFrame({Setting::initialWindowSize(100)}, 0, 0).serialize());
        EXPECT_EQ(failureOf([&] { peer.run(peer.client->pump()); }),
                  "Socket(Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" })");
        EXPECT_EQ(peer.client->initialStreamSendWindow(), 100);
        EXPECT_EQ(peer.client->bufferedBytes(), 0u);
    }
}

}  // namespace
}  // namespace tolvane::quellink::xpc::http2
