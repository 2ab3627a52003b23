/*
 * Exercises the DTX message reader, the remote server client and the decoders for message
 * arguments. The reader tests feed scripted chunks to readDtxMessage, while the connection tests
 * let a Device exchange real messages with a client whose background reader sorts them into
 * channel queues or hands them to reply waiters. That reader runs beside the test, so a test first
 * waits for a message or syncs before it inspects the shared state or the log. The sign of a
 * channel code matters throughout: a message with conversation index 0 arrives under the negated
 * code, and a reply arrives under the code as sent.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>

#include "DtxPeer.h"
#include "HexBytes.h"
#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/dtx/RemoteServer.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::quellink::dtx {
namespace {

using testing::awaitQuellinkFailure;
using testing::runAwaitable;
using testing::runOn;
using testing::concatBytes;
using testing::ScriptedStream;

// The bytes of a fragment: its header with the given indices and payload.
ByteString fragment(std::uint16_t id, std::uint16_t count, const ByteString& payload, std::uint32_t magic = messageMagic,
                    std::int32_t channel = 5, std::uint32_t conversation = 1) {
    MessageHeader header;
    header.magic = magic;
    header.fragmentId = id;
    header.fragmentCount = count;
    // The length covers this fragment's own payload, not that of the joined message.
    header.length = static_cast<std::uint32_t>(payload.size());
    // The identifier varies with the fragment id so that a test can tell whose header the joined
    // message kept: fragment 2 carries 72.
    header.identifier = 70 + id;
    header.conversationIndex = conversation;
    header.channel = channel;
    auto out = header.serialize();
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A whole message's payload (its payload header, arguments and archive) cut in two.
std::pair<ByteString, ByteString> splitPayload(const Message& message, std::size_t at) {
    auto bytes = message.serialize();
    // The first 32 bytes are the message header. They are cut off because fragment() puts a new
    // header before each piece.
    ByteString payload(bytes.begin() + 32, bytes.end());
    // The cut must not lie beyond the end of the payload, since the iterator arithmetic is
    // unchecked.
    return {ByteString(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(at)),
            ByteString(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.end())};
}

// Reads a single message. Chunks that go beyond it are not looked at, and an error from the reader
// reaches the caller as an exception.
Message readScripted(std::vector<ByteString> chunks) {
    auto [stream, script] = ScriptedStream::make();
    for (auto& chunk : chunks) script->add(std::move(chunk));
    return runAwaitable(readDtxMessage(*stream));
}

TEST(DtxReader, JoinsFragmentsUnderTheLastHeader) {
    auto whole = deviceMessage(5, 1, 1, PropertyList("answer"), std::vector<AuxValue>{AuxValue::u32(9)});
    // The payload header takes 16 bytes, so a cut at 20 falls four bytes into the arguments.
    // Neither piece can be decoded alone, which makes the test depend on real joining.
    auto [first, second] = splitPayload(whole, 20);

    // Fragment 0 brings no payload here, and the content is spread over fragments 1 and 2. The
    // message is complete at fragment 2 of 3, so its header is the one kept, with identifier 70 +
    // 2 = 72.
    auto three = readScripted({fragment(0, 3, {}), fragment(1, 3, first), fragment(2, 3, second)});
    EXPECT_EQ(three.messageHeader.identifier, 72u);
    EXPECT_EQ(three.messageHeader.fragmentId, 2);
    EXPECT_EQ(three.data, PropertyList("answer"));
    EXPECT_EQ(three.aux->values, std::vector<AuxValue>{AuxValue::u32(9)});

    // A count of 0 never completes on its own: it joins what follows.
    auto zero = readScripted({fragment(0, 0, first), fragment(0, 1, second)});
    EXPECT_EQ(zero.data, PropertyList("answer"));
    EXPECT_EQ(zero.messageHeader.identifier, 70u);

    // Nothing in the header is checked.
    auto badMagic = readScripted({fragment(0, 0, first, 0x12345678), fragment(0, 1, second, 0x12345678)});
    EXPECT_EQ(badMagic.messageHeader.magic, 0x12345678u);
}

TEST(DtxReader, AssignsChannelsByTheConversationIndex) {
    // A message without arguments and data has a payload of just the 16-byte payload header, so
    // the first part of this cut is the whole payload.
    auto payload = splitPayload(deviceMessage(0, 0, 0), 16).first;
    // Wire channel 5 becomes -5 with conversation index 0 and stays 5 with index 1. Channel 0 has
    // no sign to flip, so it reads as 0 either way.
    EXPECT_EQ(readScripted({fragment(0, 1, payload, messageMagic, 5, 0)}).messageHeader.channel, -5);
    EXPECT_EQ(readScripted({fragment(0, 1, payload, messageMagic, 5, 1)}).messageHeader.channel, 5);
    EXPECT_EQ(readScripted({fragment(0, 1, payload, messageMagic, 0, 2)}).messageHeader.channel, 0);
    auto empty = readScripted({fragment(0, 1, payload)});
    // Parts that are absent from the payload come back as empty optionals, not as empty values, so
    // a caller must test them before use.
    EXPECT_FALSE(empty.aux);
    EXPECT_FALSE(empty.data);
    EXPECT_FALSE(empty.rawData);
}

TEST(DtxReader, KeepsTheRawPayloadBesideItsDecodedValue) {
    auto message = readScripted({deviceMessage(1, 1, 1, PropertyList(PlistDictionary{{"a", 1}})).serialize()});
    // The raw bytes are the archive alone, without the payload header and the arguments before it.
    EXPECT_EQ(*message.rawData, archive(PropertyList(PlistDictionary{{"a", 1}})));
}

TEST(DtxReader, RefusesMalformedPayloadsAndOversizedMessages) {
    // Makes a payload header whose lengths need not match the bytes that follow. The total counts
    // arguments and data together but not the 16 bytes of the header itself.
    auto head = [](std::uint32_t aux, std::uint32_t total) {
        PayloadHeader h;
        h.auxLength = aux;
        h.totalLength = total;
        return h.serialize();
    };
    auto eof = QuellinkError::socket(IoError(IoError::Kind::UnexpectedEof)).debugText();
    struct Case {
        const char* name;
        std::vector<ByteString> chunks;
        std::string debugStart;
    };
    // The header announces no arguments and four bytes of data, and four bytes follow. The lengths
    // are therefore right, and the failure can come only from decoding the data.
    ByteString notArchive = head(0, 4);
    notArchive.insert(notArchive.end(), {1, 2, 3, 4});
    auto cut = fragment(0, 1, ByteString(40, 0));
    // The header still announces 40 bytes, but just 10 remain after its 32, so the stream ends 30
    // bytes short of the payload.
    cut.resize(32 + 10);
    MessageHeader oversized;
    // Only the header is scripted. A reader that tried to take in the payload before checking the
    // length would report an unexpected end of stream instead of the size error expected below.
    oversized.length = std::uint32_t(maxMessagePayload + 1);
    // For the arguments that go past the payload, 16 bytes are present while 16 + 40 = 56 are
    // needed. With the total below the argument length, all 32 bytes are there, but the data
    // length, total minus arguments, would fall below zero.
    std::vector<Case> cases = {
        {"payload shorter than its header", {fragment(0, 1, {1, 2, 3})}, "NotEnoughBytes(3, 16)"},
        {"aux past the payload", {fragment(0, 1, head(40, 40))}, "NotEnoughBytes(16, 56)"},
        {"total below aux", {fragment(0, 1, concatBytes({head(16, 0), ByteString(16, 0)}))}, "NotEnoughBytes(32"},
        {"data that is no archive", {fragment(0, 1, notArchive)}, "Dvt(NsKeyedArchiveError("},
        {"stream ends inside a payload", {cut}, "Socket(Kind(UnexpectedEof))"},
        {"one fragment over the cap", {oversized.serialize()}, "UnexpectedResponse(\"DTX message larger than"},
    };
    for (const auto& c : cases) {
        auto [stream, script] = ScriptedStream::make();
        for (auto chunk : c.chunks) script->add(std::move(chunk));
        auto error = awaitQuellinkFailure(readDtxMessage(*stream));
        if (!c.debugStart.empty()) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. It leaves the rest of the text free to change.
            EXPECT_EQ(error.debugText().rfind(c.debugStart, 0), 0u) << c.name << ": " << error.debugText();
        }
    }
    // A stream that ends mid-header is a socket failure.
    auto [stream, script] = ScriptedStream::make();
    // Ten bytes are fewer than the 32 of a header. The full error text is compared here, not a
    // prefix.
    script->add(ByteString(10, 0));
    EXPECT_EQ(awaitQuellinkFailure(readDtxMessage(*stream)).debugText(), eof);
}

TEST(DtxReader, CapsTheReassembledPayloadAcrossFragments) {
    // Each fragment is small, but together they pass the cap; the reader
    // stops before it takes in the fragment that would pass it.
    MessageHeader h;
    // A count of 0 keeps the message open after the first fragment, so the reader goes on to the
    // second header.
    h.fragmentCount = 0;
    // Half the cap plus one fits by itself, but two of these exceed the cap by one or two bytes.
    h.length = std::uint32_t(maxMessagePayload / 2 + 1);
    auto [stream, script] = ScriptedStream::make();
    script->add(h.serialize());
    script->add(ByteString(h.length, 0));
    // No payload follows this second header. Reading on before adding up the lengths would end in
    // a socket error, and the kind checked below tells the two apart.
    script->add(h.serialize());
    auto error = awaitQuellinkFailure(readDtxMessage(*stream));
    EXPECT_EQ(error.kind(), QuellinkError::Kind::UnexpectedResponse);
}

// --- A connection over a socket pair, the test playing the device.

// Reached through RSD by its service name.
static_assert(RsdService<RemoteServerClient>);
static_assert(RemoteServerClient::rsdName == "com.apple.instruments.dtservicehub");

TEST_F(DtxConnection, StartsWithTheControlChannelOnly) {
    run([](RemoteServerClient& client, Device&) -> Awaitable<void> {
        EXPECT_EQ(client.label(), "remote-server");
        EXPECT_EQ(client.shared()->channelMetadata.at(0), (ChannelMetadata{"ctrl", 0, false}));
        EXPECT_EQ(client.shared()->channels.size(), 1u);
        std::optional<QuellinkError> unknown;
        try {
            // Channel -5 was never registered. The error text gives the code without its sign,
            // hence the 5 expected below.
            co_await client.readMessage(-5);
        } catch (const QuellinkError& e) {
            unknown = e;
        }
        EXPECT_TRUE(unknown);
        // The ASSERT macros of GoogleTest use a plain return, which a coroutine may not contain.
        // The coroutine tests therefore check with EXPECT and then guard the access or leave with
        // co_return.
        if (unknown) {
            EXPECT_STREQ(unknown->what(), "unknown channel: 5");
        }
    });
}

TEST_F(DtxConnection, RoutesRepliesToWaitersAndQueuesTheRest) {
    run([](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        // The two signs are separate queues. Both need registering, because a message for a
        // channel without a queue is dropped with a warning.
        client.ensureChannelRegistered(5);
        client.ensureChannelRegistered(-5);
        // The first three arguments are channel, identifier and conversation index. Index 0 sends
        // this message to -5, while the next one, with index 1, goes to 5.
        co_await device.send(deviceMessage(5, 40, 0, PropertyList("started by the device")));
        co_await device.send(deviceMessage(5, 41, 1, PropertyList("reply nobody waits for")));
        EXPECT_EQ((co_await client.readMessage(-5)).data, PropertyList("started by the device"));
        EXPECT_EQ((co_await client.readMessage(5)).data, PropertyList("reply nobody waits for"));
        // With debug lines captured, a payload that XML cannot carry is still routed.
        auto control = deviceMessage(5, 42, 0, PropertyList(std::string("a\x01b")));
        co_await device.send(control);
        EXPECT_EQ((co_await client.readMessage(-5)).data, PropertyList(std::string("a\x01b")));

        // A registered waiter takes its reply; the queue never sees it.
        auto receiver = co_await client.sendMethod(5, 77, PropertyList("ask"), {}, true, true);
        auto asked = co_await device.receive();
        EXPECT_EQ(asked.messageHeader.identifier, 77u);
        EXPECT_TRUE(asked.messageHeader.expectsReply);
        co_await device.send(deviceMessage(5, 77, 1, PropertyList("for the waiter")));
        auto reply = co_await receiver->receive();
        EXPECT_EQ(reply->data, PropertyList("for the waiter"));
        // Without this wait, an empty queue could simply mean that a message was still on its way.
        co_await device.sync(client);
        EXPECT_TRUE(client.getChannelQueue(5)->messages.empty());
        EXPECT_FALSE(client.shared()->pendingReplies.contains(77));
    });
}

TEST_F(DtxConnection, DropsMessagesOfUnknownChannelsAndWaitersThatGaveUp) {
    run([this](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        co_await device.send(deviceMessage(9, 1, 1, PropertyList("nowhere")));
        {
            // The receiver is destroyed at the end of this inner scope while the request stays
            // outstanding, so the reply sent next finds a waiter that has gone.
            auto receiver = co_await client.sendMethod(0, 50, PropertyList("ask"), {}, true, true);
        }
        co_await device.send(deviceMessage(0, 50, 1, PropertyList("too late")));
        // Both warnings are written by the client's reader, so the log is worth checking only once
        // the reader has handled both messages.
        co_await device.sync(client);
        EXPECT_TRUE(log.contains(log::Level::warning, "Received message for unknown channel: 9"));
        EXPECT_TRUE(log.contains(log::Level::warning, "Reply waiter dropped before correlated reply was delivered"));
    });
}

TEST_F(DtxConnection, AcceptsTheDevicesChannelRequests) {
    run([this](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        auto identifier = std::string("com.apple.instruments.server.services.deviceinfo");
        auto outgoing1 = deviceMessage(
            0, 12, 0, PropertyList("_requestChannelWithCode:identifier:"),
            std::vector<AuxValue>{AuxValue::u32(7), AuxValue::array(archive(PropertyList(identifier)))});
        co_await device.send(outgoing1);
        auto ack = co_await device.receive();
        // Accepting a request means sending back its identifier on channel 0 with no payload.
        // Whole messages are compared, so a change in any header field shows up too.
        auto expected = Message::buildRawReply(0, 12, 0, {});
        EXPECT_EQ(ack.serialize(), expected);
        // The device asked for code 7, and the channel is stored as -7. Codes chosen by the client
        // are positive, so the same number can be in use on both sides without a clash. The flag
        // is true for a channel the device requested and false for one made by makeChannel.
        EXPECT_EQ(client.shared()->channelMetadata.at(-7), (ChannelMetadata{identifier, -7, true}));
        EXPECT_TRUE(client.getChannelQueue(-7));

        // An I64 code is not accepted: the request goes to channel 0.
        auto outgoing2 = deviceMessage(0, 13, 0, PropertyList("_requestChannelWithCode:identifier:"),
                                           std::vector<AuxValue>{AuxValue::i64(8), AuxValue::string("x")});
        co_await device.send(outgoing2);
        auto queued = co_await client.readMessage(0);
        // A request that cannot be decoded is not lost or acknowledged as an open channel. It ends
        // up in the queue of channel 0 like an ordinary message, with a warning in the log.
        EXPECT_EQ(queued.messageHeader.identifier, 13u);
        EXPECT_TRUE(log.contains(log::Level::warning, "Incoming channel request aux[0] is not U32"));
        EXPECT_FALSE(client.getChannelQueue(-8));

        // A device message on the new channel arrives there.
        co_await device.send(deviceMessage(7, 14, 0, PropertyList("on seven")));
        EXPECT_EQ((co_await client.readMessage(-7)).data, PropertyList("on seven"));
    });
}

TEST_F(DtxConnection, TheDeviceOpensNoMoreThanItsShareOfChannels) {
    run([this](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        auto request = [](std::uint32_t id, std::uint32_t code) {
            return deviceMessage(0, id, 0, PropertyList("_requestChannelWithCode:identifier:"),
                                 std::vector<AuxValue>{AuxValue::u32(code), AuxValue::string("service")});
        };
        // Taking each acknowledgement inside the loop keeps old ones from piling up, so the next
        // message received after it must answer one of the two later requests.
        for (std::uint32_t code = 1; code <= maxDeviceChannels; ++code) {
            co_await device.send(request(code, code));
            co_await device.receive();  // the acknowledgement
        }
        // One more is dropped unanswered; asking again for an open one is still answered.
        const auto over = static_cast<std::uint32_t>(maxDeviceChannels + 1);
        co_await device.send(request(over, over));
        // This has its own identifier but names code 5, which is open. With a limit of 1024 the
        // refused request has identifier 1025 and this one 1026, so receiving 1026 first proves
        // that the refusal sent nothing.
        co_await device.send(request(over + 1, 5));
        const auto ack = co_await device.receive();
        EXPECT_EQ(ack.messageHeader.identifier, over + 1);
        EXPECT_FALSE(client.getChannelQueue(-static_cast<std::int32_t>(over)));
        EXPECT_TRUE(client.getChannelQueue(-5));
        EXPECT_TRUE(log.contains(log::Level::warning, "Incoming channel request refused: the device has 1024 channels open already"));
    });
}

TEST_F(DtxConnection, HandlesCancellationsAndCapabilities) {
    run([this](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        client.ensureChannelRegistered(7);
        client.ensureChannelRegistered(-7);
        client.registerChannelMetadata(7, "seven", false);
        // The code in a cancellation is used as it stands: 7 removes channel 7 and leaves -7
        // alone. In a channel request the same 7 would have meant -7.
        auto outgoing3 = deviceMessage(0, 1, 0, PropertyList("_channelCanceled:"),
                                           std::vector<AuxValue>{AuxValue::u32(7)});
        co_await device.send(outgoing3);
        // Without arguments there is no code to act on, so this cancellation leads to a warning
        // and closes nothing.
        co_await device.send(deviceMessage(0, 2, 0, PropertyList("_channelCanceled:")));
        auto capabilities = PlistDictionary{{"com.apple.instruments.server.services.deviceinfo", 1}};
        auto outgoing4 = deviceMessage(0, 3, 0, PropertyList("_notifyOfPublishedCapabilities:"),
                                           std::vector<AuxValue>{AuxValue::array(archive(PropertyList(capabilities)))});
        co_await device.send(outgoing4);
        // The archive itself is sound but holds an array where a dictionary is needed. The failure
        // is logged and does not end the connection.
        auto outgoing5 = deviceMessage(0, 4, 0, PropertyList("_notifyOfPublishedCapabilities:"),
                                       std::vector<AuxValue>{AuxValue::array(archive(PropertyList(PropertyList::Array{1})))});
        co_await device.send(outgoing5);

        // The first message waiting is number 3, which shows that the cancellations 1 and 2 were
        // consumed by the client, while a capabilities message is still passed on to the queue.
        auto first = co_await client.readMessage(0);
        EXPECT_EQ(first.messageHeader.identifier, 3u);
        EXPECT_EQ(first.aux->values.size(), 1u);
        // Reading message 3 says nothing about message 4, so the test waits again before it looks
        // for the warning that 4 causes.
        co_await device.sync(client);
        EXPECT_FALSE(client.getChannelQueue(7));
        EXPECT_FALSE(client.shared()->channelMetadata.contains(7));
        EXPECT_TRUE(client.getChannelQueue(-7));
        EXPECT_TRUE(log.contains(log::Level::warning, "Incoming channel cancellation without aux payload"));
        EXPECT_TRUE(log.contains(log::Level::warning, "Failed to decode remote capabilities: unexpected response "
                                                      "from device: unexpected response"));
    });
}

TEST_F(DtxConnection, AfterTheStreamEndsQueuedMessagesStillComeThenTheClose) {
    run([](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        client.ensureChannelRegistered(-3);
        co_await device.send(deviceMessage(3, 1, 0, PropertyList("one")));
        co_await device.send(deviceMessage(3, 2, 0, PropertyList("two")));
        auto receiver = co_await client.sendMethod(0, 60, PropertyList("ask"), {}, true, true);
        // Destroying the stream closes the device's end. The two messages already written stay in
        // the socket, and the client reads them before it sees the end.
        device.stream.reset();

        // The empty result is the signal that the reader has finished. By then both messages are
        // queued and the closed flag is set, so the checks below do not race with it.
        auto reply = co_await receiver->receive();
        EXPECT_FALSE(reply);
        EXPECT_TRUE(client.shared()->closed);
        EXPECT_EQ((co_await client.readMessage(-3)).data, PropertyList("one"));
        EXPECT_EQ((co_await client.readMessage(-3)).data, PropertyList("two"));
        std::optional<QuellinkError> closed;
        try {
            // The queue is now empty, and only at this point does the close become visible to a
            // caller of readMessage.
            co_await client.readMessage(-3);
        } catch (const QuellinkError& e) {
            closed = e;
        }
        EXPECT_TRUE(closed);
        if (closed) {
            EXPECT_NE(closed->debugText().find("BrokenPipe, error: \"remote server connection closed\""),
                      std::string::npos)
                << closed->debugText();
        }
    });
}

TEST_F(DtxConnection, AWaitingReaderWakesWhenTheConnectionCloses) {
    run([](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        std::optional<QuellinkError> failure;
        auto reading = [&]() -> Awaitable<void> {
            // An exception that left this lambda would make the && operator cancel the other side
            // and rethrow. It is stored so that both sides run to their end.
            try {
                co_await client.readMessage(0);
            } catch (const QuellinkError& e) {
                failure = e;
            }
        };
        auto closing = [&]() -> Awaitable<void> {
            device.stream.reset();
            // The body awaits nothing, so this co_return is what makes the lambda a coroutine.
            co_return;
        };
        // The two have to run together. Awaited one after the other, the read would block on the
        // empty queue and the code that closes the stream would never start.
        co_await (reading() && closing());
        EXPECT_TRUE(failure);
        if (!failure) co_return;
        EXPECT_EQ(failure->kind(), QuellinkError::Kind::Socket);
    });
}

TEST_F(DtxConnection, MakeChannelNumbersChannelsAndNeverReusesACode) {
    run([](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        std::optional<Channel> opened;
        auto open = [&]() -> Awaitable<void> { opened = co_await client.makeChannel("com.example.one"); };
        auto answer = [&]() -> Awaitable<void> {
            auto request = co_await device.receive();
            // This is the first call on a fresh connection, so both the message identifier and the
            // channel code start at 1. They are separate counts that happen to agree here.
            EXPECT_EQ(request.messageHeader.identifier, 1u);
            EXPECT_EQ(request.messageHeader.channel, 0);
            EXPECT_TRUE(request.messageHeader.expectsReply);
            EXPECT_EQ(request.data, PropertyList("_requestChannelWithCode:identifier:"));
            // The code travels as a U32 and the name as a keyed archive, not as a plain string.
            EXPECT_EQ(request.aux->values,
                      (std::vector<AuxValue>{AuxValue::u32(1), AuxValue::array(archive(PropertyList("com.example.one")))}));
            // An empty payload is what tells the client that the channel was granted.
            co_await writeAll(*device.stream, Message::buildRawReply(0, 1, 0, {}));
        };
        co_await (open() && answer());
        EXPECT_TRUE(opened);
        if (!opened) co_return;
        EXPECT_EQ(opened->channelCode, 1);
        EXPECT_EQ(client.shared()->channelMetadata.at(1), (ChannelMetadata{"com.example.one", 1, false}));

        // A refusal (a reply with a payload) fails; its code stays used.
        std::optional<QuellinkError> refused;
        auto refuse = [&]() -> Awaitable<void> {
            try {
                co_await client.makeChannel("com.example.two");
            } catch (const QuellinkError& e) {
                refused = e;
            }
        };
        auto answerWithError = [&]() -> Awaitable<void> {
            auto request = co_await device.receive();
            EXPECT_EQ(request.aux->values.front(), AuxValue::u32(2));
            // The identifier is copied from the request, because makeChannel waits for the reply
            // with that identifier and would not notice any other.
            co_await writeAll(*device.stream, Message::buildRawReply(0, request.messageHeader.identifier, 0,
                                                                      archive(PropertyList("no such service"))));
        };
        co_await (refuse() && answerWithError());
        EXPECT_TRUE(refused);
        if (!refused) co_return;
        EXPECT_STREQ(refused->what(), "unexpected response from device: unexpected response");

        auto third = [&]() -> Awaitable<void> { opened = co_await client.makeChannel("com.example.three"); };
        auto answerThird = [&]() -> Awaitable<void> {
            auto request = co_await device.receive();
            EXPECT_EQ(request.aux->values.front(), AuxValue::u32(3));
            co_await writeAll(*device.stream, Message::buildRawReply(0, request.messageHeader.identifier, 0, {}));
        };
        co_await (third() && answerThird());
        // The variable still held channel 1 from the first call, so a 3 also shows that it was
        // replaced.
        EXPECT_EQ(opened->channelCode, 3);

        // A call on the channel returns once written; the answer is then
        // the channel's next message.
        std::vector<AuxValue> arguments{AuxValue::u32(1)};
        co_await opened->callMethod(PropertyList("runningProcesses"), arguments, true);
        auto call = co_await device.receive();
        EXPECT_EQ(call.messageHeader.channel, 3);
        EXPECT_EQ(call.messageHeader.conversationIndex, 0u);
        EXPECT_EQ(call.payloadHeader.msgType, 2);
        // The call left no waiter behind, so this reply goes to the queue. Conversation index 1
        // keeps the code positive, which is why it is read from channel 3 and not from -3.
        auto answer3 = deviceMessage(3, call.messageHeader.identifier, 1, PropertyList("list"));
        co_await device.send(answer3);
        auto answerOnChannel = co_await client.readMessage(3);
        EXPECT_EQ(answerOnChannel.data, PropertyList("list"));
    });
}

TEST_F(DtxConnection, ConcurrentCallsEachGetTheirOwnReply) {
    run([](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        std::optional<Message> first, second;
        auto callFirst = [&]() -> Awaitable<void> { first = co_await client.callMethodWithReply(0, "first", {}); };
        auto callSecond = [&]() -> Awaitable<void> { second = co_await client.callMethodWithReply(0, "second", {}); };
        auto answer = [&]() -> Awaitable<void> {
            // Both requests are taken in before either is answered, so two replies are outstanding
            // at once. A client that held back the second call until the first had its answer
            // would hang here.
            auto a = co_await device.receive();
            auto b = co_await device.receive();
            EXPECT_NE(a.messageHeader.identifier, b.messageHeader.identifier);
            // Answered in the other order, each echoing its own call.
            for (auto* m : {&b, &a}) {
                auto reply = deviceMessage(0, m->messageHeader.identifier, 1, m->data);
                co_await device.send(reply);
            }
        };
        co_await (callFirst() && callSecond() && answer());
        EXPECT_EQ(first->data, PropertyList("first"));
        EXPECT_EQ(second->data, PropertyList("second"));
    });
}

TEST_F(DtxConnection, ACallAwaitingItsReplyFailsWhenTheDeviceCloses) {
    run([](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        std::optional<QuellinkError> failure;
        auto call = [&]() -> Awaitable<void> {
            try {
                co_await client.callMethodWithReply(0, "never answered", {});
            } catch (const QuellinkError& e) {
                failure = e;
            }
        };
        auto close = [&]() -> Awaitable<void> {
            // Receiving the request first makes sure that the call has been written and is
            // waiting. Closing earlier could make the write fail instead, which is a different
            // path.
            co_await device.receive();
            device.stream.reset();
        };
        co_await (call() && close());
        EXPECT_TRUE(failure);
        if (!failure) co_return;
        // The short text is the same for socket failures in general, and the cause appears only in
        // the debug text.
        EXPECT_STREQ(failure->what(), "device socket io failed");
        EXPECT_NE(failure->debugText().find("remote server connection closed"), std::string::npos);
        // The slot of the unanswered call must go as well, or it would stay behind with no reply
        // able to clear it.
        EXPECT_TRUE(client.shared()->pendingReplies.empty());
    });
}

TEST_F(DtxConnection, AFailedAcknowledgementMarksTheConnectionClosedAndReadingGoesOn) {
    run([](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        client.ensureChannelRegistered(-4);
        // The client's writes fail from here on; the device's still arrive.
        ::shutdown(static_cast<SocketStream&>(*client.shared()->stream).nativeHandle(), SHUT_WR);
        // The client accepts this request and tries to acknowledge it, and that write is the one
        // that fails.
        auto outgoing5 = deviceMessage(0, 1, 0, PropertyList("_requestChannelWithCode:identifier:"),
                                           std::vector<AuxValue>{AuxValue::u32(4), AuxValue::string("svc")});
        co_await device.send(outgoing5);
        // This message is sent second on the same stream, so its arrival in the queue means that
        // the reader is past the failed acknowledgement.
        co_await device.send(deviceMessage(4, 2, 0, PropertyList("still routed")));
        // readMessage reports the close on an empty queue, so the test
        // waits on the queue itself.
        auto queue = client.getChannelQueue(-4);
        while (queue->messages.empty()) co_await queue->arrived.wait();
        // Looking at the front leaves the message in the queue, so the readMessage call below can
        // still take it.
        EXPECT_EQ(queue->messages.front().data, PropertyList("still routed"));
        EXPECT_TRUE(client.shared()->closed);
        // The closed flag alone does not stop delivery: readMessage hands out what is queued
        // before it reports the close.
        EXPECT_EQ((co_await client.readMessage(-4)).data, PropertyList("still routed"));
        EXPECT_FALSE(client.shared()->channelMetadata.empty());
    });
}

TEST_F(DtxConnection, AFailedWriteWithdrawsTheReplySlot) {
    run([](RemoteServerClient& client, Device&) -> Awaitable<void> {
        ::shutdown(static_cast<SocketStream&>(*client.shared()->stream).nativeHandle(), SHUT_WR);
        std::optional<QuellinkError> failure;
        try {
            // The failure comes from the write itself and not from a missing reply. The slot for
            // the reply must then be withdrawn, because no answer can arrive for a request that
            // was never sent.
            co_await client.callMethodWithReply(0, "never sent", {});
        } catch (const QuellinkError& e) {
            failure = e;
        }
        EXPECT_TRUE(failure);
        if (failure) {
            EXPECT_EQ(failure->kind(), QuellinkError::Kind::Socket);
            EXPECT_NE(failure->debugText().find("BrokenPipe"), std::string::npos) << failure->debugText();
        }
        EXPECT_TRUE(client.shared()->pendingReplies.empty());
        // The writer was given back: the next write fails the same way
        // rather than waiting for the lock for ever.
        std::optional<QuellinkError> again;
        try {
            co_await client.callMethod(0, PropertyList("again"), {}, false);
        } catch (const QuellinkError& e) {
            again = e;
        }
        EXPECT_TRUE(again);
        // A failed write by a caller leaves the flag unset, whereas a failed acknowledgement from
        // the reader sets it.
        EXPECT_FALSE(client.shared()->closed);
    });
}

TEST_F(DtxConnection, AQueueNobodyReadsIsCapped) {
    run([this](RemoteServerClient& client, Device& device) -> Awaitable<void> {
        client.ensureChannelRegistered(-2);
        // Three messages more than the queue holds are sent to channel -2, and nobody reads them.
        // The repeated identifier does no harm, as these messages are queued and not matched to a
        // waiter.
        for (std::size_t i = 0; i < maxQueuedMessages + 3; ++i) co_await device.send(deviceMessage(2, 1, 0));
        co_await device.sync(client);
        // A full queue costs messages but does not stall the reader. If it waited for room, one
        // neglected channel would hold up the others on the connection.
        EXPECT_EQ(client.getChannelQueue(-2)->messages.size(), maxQueuedMessages);
        EXPECT_TRUE(log.contains(log::Level::warning, "Dropping message for channel -2"));
    });
}

TEST_F(DtxConnection, DroppingTheClientStopsTheReaderAndClosesTheStream) {
    // This test makes its own socket pair because it has to decide when the client is destroyed.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    int clientEnd = ends[0], deviceEnd = ends[1];
    // The lambda object lasts only until the end of this statement and captures by reference, so
    // runOn has to drive the coroutine to its end before it returns.
    runOn(runtime, [&]() -> Awaitable<void> {
        auto device = co_await SocketStream::adopt(deviceEnd, "device");
        // A weak pointer watches the shared state without keeping it alive, which a shared one
        // would do and so spoil the last check.
        std::weak_ptr<RemoteServerShared> state;
        {
            auto client = co_await RemoteServerClient::fromStream(co_await SocketStream::adopt(clientEnd, "client"));
            state = client.shared();
        }
        std::array<std::uint8_t, 1> byte;
        // A read of 0 bytes is the end of the stream, so the client's end was closed. If the
        // reader still held the stream, this read would wait without end.
        EXPECT_EQ(co_await device->read(byte), 0u);
        // The state has gone, so no reader is left that owns it.
        EXPECT_TRUE(state.expired());
    }());
    EXPECT_FALSE(log.mentions("reader exiting"));
}

TEST(DtxDecoders, DecodeChannelCodesInRange) {
    struct Case {
        AuxValue value;
        // An empty value means that decoding must throw.
        std::optional<std::int32_t> code;
    };
    // The accepted range is that of a signed 32-bit integer, whichever type carries the code:
    // 2147483647 passes as U32 and 2147483648 fails as U32 and as I64. Text is refused even when
    // it reads as a number. The decoder takes I64, although a channel request from the device has
    // to use U32.
    std::vector<Case> cases = {{AuxValue::u32(2147483647u), 2147483647},
                               {AuxValue::i64(-1), -1},
                               {AuxValue::i64(-2147483648LL), std::numeric_limits<std::int32_t>::min()},
                               {AuxValue::u32(2147483648u), {}},
                               {AuxValue::i64(2147483648LL), {}},
                               {AuxValue::string("7"), {}}};
    for (const auto& c : cases) {
        if (c.code)
            EXPECT_EQ(decodeChannelCode(c.value), *c.code) << c.value.debugText();
        else
            EXPECT_THROW(decodeChannelCode(c.value), QuellinkError) << c.value.debugText();
    }
}

TEST(DtxDecoders, DecodeIdentifiersAndCapabilities) {
    EXPECT_EQ(decodeIdentifier(AuxValue::string("plain")), "plain");
    EXPECT_EQ(decodeIdentifier(AuxValue::array(archive(PropertyList("archived")))), "archived");
    // The archive decodes well but holds an integer, so the type of the value is checked after
    // decoding.
    EXPECT_THROW(decodeIdentifier(AuxValue::array(archive(PropertyList(5)))), QuellinkError);
    EXPECT_THROW(decodeIdentifier(AuxValue::u32(5)), QuellinkError);
    auto garbage = testing::quellinkFailure([] { decodeIdentifier(AuxValue::array({1, 2})); });
    // Bytes that are no archive at all give the archive error, which keeps a broken encoding apart
    // from a value of the wrong type.
    EXPECT_STREQ(garbage.what(), "NSKeyedArchive error");

    EXPECT_EQ(decodeCapabilities(AuxValue::array(archive(PropertyList(PlistDictionary{{"k", 2}})))),
              (PlistDictionary{{"k", 2}}));
    // Capabilities have no plain form: text is accepted for an identifier but not here.
    EXPECT_THROW(decodeCapabilities(AuxValue::string("k")), QuellinkError);
}

TEST(DtxDecoders, TheTimeoutErrorNamesItsDuration) {
    auto error = remoteTimeoutError(std::chrono::milliseconds(1500));
    EXPECT_EQ(error.kind(), QuellinkError::Kind::Socket);
    // The duration is shown in seconds with its fraction, so 1500 milliseconds become 1.5s and are
    // not rounded to whole seconds.
    EXPECT_NE(error.debugText().find("TimedOut, error: \"remote server operation timed out after 1.5s\""),
              std::string::npos)
        << error.debugText();
}

}  // namespace
}  // namespace tolvane::quellink::dtx
