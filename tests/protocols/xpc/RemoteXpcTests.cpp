/*
 * Drives the RemoteXPC client over a scripted stream and checks the exact bytes it writes and what
 * it makes of the bytes it reads. Each test builds a client on a fresh script, queues frames as
 * the peer's reads and runs one client call at a time to its end. The client and its buffers
 * outlive those runs, so a later receive can depend on what an earlier one left behind. Once the
 * queued reads are used up, the client sees the peer close the connection, which is how a needless
 * wait for more bytes shows up as a failure.
 */
#include <gtest/gtest.h>

#include "HexBytes.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::quellink::xpc {
namespace {

using http2::DataFrame;
using testing::concatBytes;
using testing::hexBytes;
using testing::runAwaitable;
using testing::ScriptedStream;

// The default flags 0x101 are the ones sendObject writes when no reply is wanted, 01 01 00 00 in
// little-endian order.
std::vector<std::uint8_t> message(PlistDictionary body, std::uint32_t flags = 0x101, std::uint64_t id = 7) {
    return XPCMessage(flags, XPCObject::fromPlist(PropertyList(std::move(body)))).encode(id);
}

std::vector<std::uint8_t> data(std::uint32_t stream, std::vector<std::uint8_t> payload) {
    return DataFrame(std::move(payload), stream, false).serialize();
}

// The script is shared with the stream, so it can still be filled and inspected after the stream
// has moved into the client.
struct ClientOverScript {
    std::shared_ptr<ScriptedStream::Script> script;
    std::optional<RemoteXpcClient> client;

    ClientOverScript() {
        auto [stream, shared] = ScriptedStream::make();
        script = shared;
        client.emplace(runAwaitable(RemoteXpcClient::create(std::move(stream))));
    }
    // A QuellinkError from the client comes out of here unchanged; the failure tests catch it.
    PropertyList receive(std::uint32_t stream) { return runAwaitable(client->recvFromChannel(stream)); }
};

TEST(RemoteXpcClient, WritesTheOpeningSequenceExactly) {
    ClientOverScript peer;
    runAwaitable(peer.client->doHandshake());
    const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    // The window update of 0x000F0001 (983,041) raises the connection window from HTTP/2's initial
    // 65,535 to 1,048,576, the size the SETTINGS frame gives each stream; SETTINGS alone can't
    // change the connection's. The first DATA frame holds 0x2C = 44 bytes: a 24-byte message
    // header and the 20 bytes of an empty dictionary. The other two messages are bare headers.
    // Stream 1 is opened and used before stream 3, then used again.
    const auto expected = concatBytes({
        std::vector<std::uint8_t>(preface.begin(), preface.end()),
        hexBytes("00 00 0C 04 00 00 00 00 00, 00 03 00 00 00 64, 00 04 00 10 00 00"),
        hexBytes("00 00 04 08 00 00 00 00 00, 00 0F 00 01"),
        hexBytes("00 00 00 01 04 00 00 00 01"),
        hexBytes("00 00 2C 00 00 00 00 00 01"
                 "92 0B B0 29, 01 00 00 00, 14 00 00 00 00 00 00 00, 01 00 00 00 00 00 00 00"
                 "42 37 13 42 05 00 00 00 00 F0 00 00 04 00 00 00 00 00 00 00"),
        hexBytes("00 00 00 01 04 00 00 00 03"),
        hexBytes("00 00 18 00 00 00 00 00 03"
                 "92 0B B0 29, 01 00 40 00, 00 00 00 00 00 00 00 00, 01 00 00 00 00 00 00 00"),
        hexBytes("00 00 18 00 00 00 00 00 01"
                 "92 0B B0 29, 01 02 00 00, 00 00 00 00 00 00 00 00, 01 00 00 00 00 00 00 00"),
    });
    EXPECT_EQ(testing::hexText(peer.script->written), testing::hexText(expected));
    EXPECT_EQ(peer.script->readCalls, 0) << "nothing is read while opening";
}

TEST(RemoteXpcClient, SendObjectMarksDataAndWantedReplies) {
    for (bool expectReply : {false, true}) {
        ClientOverScript peer;
        // Drops whatever creating the client wrote, so that offset 0 is the start of the DATA
        // frame.
        peer.script->written.clear();
        runAwaitable(peer.client->sendObject(PlistDictionary{{"Command", "Hello"}}, expectReply));
        const auto& written = peer.script->written;
        ASSERT_GE(written.size(), 9u + 24u);
        EXPECT_EQ(written[8], 1) << "root stream";
        // The flags begin at 13: 9 bytes of frame header, then 4 of message magic. A wanted reply
        // adds 0x10000, which is the third byte in little-endian order.
        const std::vector<std::uint8_t> flags(written.begin() + 13, written.begin() + 17);
        EXPECT_EQ(flags, expectReply ? hexBytes("01 01 01 00") : hexBytes("01 01 00 00"));
        auto sent = XPCMessage::decode(std::span(written).subspan(9));
        EXPECT_EQ(sent.messageId, 1u);
        ASSERT_TRUE(sent.message);
        EXPECT_EQ(sent.message->toPlist(), PropertyList(PlistDictionary{{"Command", "Hello"}}));
    }
}

TEST(RemoteXpcClient, PutsALargeAnswerTogetherFromManyFrames) {
    ClientOverScript peer;
    PropertyList::Data blob(70'000);
    // The pattern repeats every 251 bytes, which doesn't divide the 16,000 of a frame, so full
    // frames put together in the wrong order would change the blob.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i % 251);
    const auto bytes = message({{"Blob", blob}});
    for (std::size_t at = 0; at < bytes.size(); at += 16'000) {
        const auto end = std::min(bytes.size(), at + 16'000);
        peer.script->add(data(3, {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end)}));
    }
    // Four frames carry 64,000 bytes and a fifth the remaining 6,000 and the message's own
    // overhead.
    ASSERT_EQ(peer.script->reads.size(), 5u);
    EXPECT_EQ(peer.receive(3), PropertyList(PlistDictionary{{"Blob", blob}}));
}

TEST(RemoteXpcClient, HandsOutMessagesOneAtATimeAndSkipsEmptyOnes) {
    ClientOverScript peer;
    // All four messages travel in one DATA frame. The first has no body and the second an empty
    // dictionary; neither may reach the caller.
    peer.script->add(data(1, concatBytes({XPCMessage(0x1).encode(1), message({}), message({{"First", 1}}),
                                          message({{"Second", true}})})));
    EXPECT_EQ(peer.receive(1), PropertyList(PlistDictionary{{"First", 1}}));
    const auto reads = peer.script->readCalls;
    EXPECT_EQ(peer.receive(1), PropertyList(PlistDictionary{{"Second", true}}));
    EXPECT_EQ(peer.script->readCalls, reads) << "the second message was already in";
}

TEST(RemoteXpcClient, KeepsOtherStreamsDataForTheirReaders) {
    ClientOverScript peer;
    // The reply arrives first, so receiving from stream 1 has to read past it and keep it for the
    // later receive from stream 3.
    peer.script->add(data(3, message({{"Reply", "late"}})));
    peer.script->add(data(1, message({{"Root", "now"}})));
    EXPECT_EQ(peer.receive(1), PropertyList(PlistDictionary{{"Root", "now"}}));
    EXPECT_EQ(peer.receive(3), PropertyList(PlistDictionary{{"Reply", "late"}}));
}

TEST(RemoteXpcClient, ReceiveFailures) {
    {
        // A bad message stays where it is: the same failure comes back.
        ClientOverScript peer;
        auto bad = message({{"a", 1}});
        bad[0] = 0x93;
        peer.script->add(data(3, bad));
        // The script holds no second frame: had the client dropped the bad bytes, the second round
        // would report a closed connection instead.
        for (int i = 0; i < 2; ++i) {
            try {
                peer.receive(3);
                ADD_FAILURE() << "received";
            } catch (const QuellinkError& error) {
                EXPECT_EQ(error.debugText(), "Xpc(MalformedXpc)");
            }
        }
    }
    {
        ClientOverScript peer;
        auto half = message({{"a", "bcdefgh"}});
        // Leaves the 24-byte header intact with 6 bytes of its body, so the client rightly asks
        // for more and meets the end of the script.
        half.resize(30);
        peer.script->add(data(3, half));
        try {
            peer.receive(3);
            ADD_FAILURE() << "received";
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.debugText(), "UnexpectedResponse(\"HTTP/2 connection closed by peer\")");
        }
    }
    {
        // A whole message whose body is too short to hold an object fails
        // rather than waiting for bytes that can't help.
        ClientOverScript peer;
        // The header announces a body of 4 bytes and all 4 are there, but an object needs 8 before
        // its contents can be read.
        peer.script->add(data(3, hexBytes("92 0B B0 29 01 01 00 00 04 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"
                                          "42 37 13 42")));
        peer.script->add(data(3, message({{"Later", 1}})));
        try {
            peer.receive(3);
            ADD_FAILURE() << "received";
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.debugText(), "NotEnoughBytes(4, 8)");
        }
    }
    {
        // A header that claims a body beyond any answer is refused at once.
        ClientOverScript peer;
        // The length field is 00 00 00 10 00 00 00 00, or 0x10000000 in little-endian order. No
        // body follows, so a client that waited for one would report a closed connection.
        peer.script->add(data(3, hexBytes("92 0B B0 29 01 01 00 00 00 00 00 10 00 00 00 00 01 00 00 00 00 00 00 00")));
        try {
            peer.receive(3);
            ADD_FAILURE() << "received";
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.debugText(), "UnexpectedResponse(\"XPC message body of 268435456 bytes is too large\")");
        }
    }
}

TEST(RemoteXpcClient, StripsAWholeMessageFromTheFrontOfAChunk) {
    auto chunk = XPCMessage(0x1, XPCObject(XPCDictionary())).encode(1);
    ASSERT_EQ(chunk.size(), 44u);
    for (std::size_t i = 0; i < 56; ++i) chunk.push_back(static_cast<std::uint8_t>(i));
    auto [rest, stripped] = RemoteXpcClient::stripXpcWrapperPrefix(chunk);
    EXPECT_TRUE(stripped);
    EXPECT_EQ(rest.size(), 56u);
    // The rest is a view into the chunk and not a copy, so the chunk has to outlive it.
    EXPECT_EQ(rest.data(), chunk.data() + 44);

    std::vector<std::uint8_t> other(100, 0x42);
    auto [same, strippedOther] = RemoteXpcClient::stripXpcWrapperPrefix(other);
    EXPECT_FALSE(strippedOther);
    EXPECT_EQ(same.size(), 100u);

    // A header whose body hasn't all come is left alone, and so is a short chunk.
    auto partial = XPCMessage(0x1, XPCObject(XPCDictionary())).encode(1);
    partial.pop_back();
    EXPECT_FALSE(RemoteXpcClient::stripXpcWrapperPrefix(partial).second);
    // 23 bytes are one short of a message header.
    EXPECT_FALSE(RemoteXpcClient::stripXpcWrapperPrefix(std::span(partial).first(23)).second);
}

TEST(RemoteXpcClient, FileTransfersGoOnStreamsOfTheirOwn) {
    ClientOverScript peer;
    peer.script->written.clear();
    // The 9 is the transfer's id, which goes out as the message id; the 5 returned is the stream.
    // Streams 1 and 3 belong to the root and reply channels, so transfers begin at 5 and go up by
    // two.
    EXPECT_EQ(runAwaitable(peer.client->sendFileTransfer(9, hexBytes("AA BB CC"))), 5u);
    EXPECT_EQ(testing::hexText(peer.script->written),
              testing::hexText(hexBytes("00 00 00 01 04 00 00 00 05"
                                        "00 00 18 00 00 00 00 00 05"
                                        "92 0B B0 29, 01 00 10 00, 00 00 00 00 00 00 00 00, 09 00 00 00 00 00 00 00"
                                        "00 00 03 00 01 00 00 00 05 AA BB CC")));
    // The device's reset of the finished stream is expected, once.
    peer.script->add(hexBytes("00 00 04 03 00 00 00 00 05 00 00 00 00"));
    runAwaitable(peer.client->h2Client().pump());
    EXPECT_EQ(runAwaitable(peer.client->sendFileTransfer(10, {})), 7u);
    // Taking an id uses it up: 5 and 7 went to the transfers, so 9 is next. It has nothing to do
    // with the transfer id 9 above.
    EXPECT_EQ(peer.client->takeFileStreamId(), 9u);
    EXPECT_EQ(peer.client->messageId(), 1u) << "the client's own id doesn't change";
}

}  // namespace
}  // namespace tolvane::quellink::xpc
