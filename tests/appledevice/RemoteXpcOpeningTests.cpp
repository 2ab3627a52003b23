// How the virtual iPhone's RemoteXPC services answer a host's opening, seen
// message by message with the host's own HTTP/2 client: each of the three
// opening messages is answered on its stream with the same message, in
// whatever order the host sends them and whether or not it waits for each
// answer, and RSD sends its Handshake only after the last of them.
//
// The host never waits on the socket for a message: it sends two SETTINGS
// frames one after the other's acknowledgement, and the second's comes only
// after all that the device sent in answer to what came before the first.
// Then what it waits for is there or never comes, and a missing answer
// fails the test at once.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "RunAwaitable.h"
#include "appledevice/CoreDeviceFeatureService.h"
#include "appledevice/RemoteXpcServer.h"
#include "appledevice/RsdService.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::testing {
namespace {

using quellink::Awaitable;
using quellink::xpc::RemoteXpcClient;
using quellink::xpc::XPCDictionary;
using quellink::xpc::XPCMessage;
using quellink::xpc::XPCObject;

constexpr std::uint32_t rootId = RemoteXpcClient::rootStream;
constexpr std::uint32_t replyId = RemoteXpcClient::replyStream;

enum class OpeningStep { emptyDictionary, rootOpened, replyOpened };

struct Opening {
    const char* host;
    std::vector<OpeningStep> steps;
    bool waitsForEachAnswer;
};

// What came on a stream, one word a message: "{}" an empty dictionary,
// "Handshake" a message of that type, else the flags of a bodiless one.
std::string wordFor(const XPCMessage& message) {
    if (!message.message) return fmt::format("{:#x}", message.flags);
    const auto body = message.message->toPlist();
    const auto* dictionary = body.dictionary();
    if (dictionary && dictionary->empty()) return "{}";
    const auto* type = dictionary ? dictionary->find("MessageType") : nullptr;
    return type && type->string() ? *type->string() : "other";
}

// The socket under the host's client, counting the acknowledgements of
// SETTINGS among the frames read from it.
class CountingAcks : public quellink::ReadWrite {
  public:
    CountingAcks(quellink::OwnedStream inner, std::shared_ptr<int> acks)
        : inner_(std::move(inner)), acks_(std::move(acks)) {}

    Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
        const auto n = co_await inner_->read(buffer);
        for (std::size_t at = 0; at < n;) {
            if (payloadLeft_ > 0) {
                const auto skipped = std::min(payloadLeft_, n - at);
                payloadLeft_ -= skipped;
                at += skipped;
                continue;
            }
            header_.push_back(buffer[at++]);
            if (header_.size() < quellink::xpc::http2::frameHeaderSize) continue;
            payloadLeft_ = std::size_t{header_[0]} << 16 | std::size_t{header_[1]} << 8 | header_[2];
            if (header_[3] == quellink::xpc::http2::frameType::settings &&
                (header_[4] & quellink::xpc::http2::frameFlag::ack))
                ++*acks_;
            header_.clear();
        }
        co_return n;
    }
    Awaitable<std::size_t> write(quellink::Bytes bytes) override { co_return co_await inner_->write(bytes); }
    Awaitable<void> flush() override { co_await inner_->flush(); }
    Awaitable<void> shutdown() override { co_await inner_->shutdown(); }
    std::string debugText() const override { return inner_->debugText(); }

  private:
    quellink::OwnedStream inner_;
    std::shared_ptr<int> acks_;
    std::vector<std::uint8_t> header_;
    std::size_t payloadLeft_ = 0;
};

// A host's client on a connection to the port, with the count of the
// device's SETTINGS acknowledgements.
Awaitable<std::pair<RemoteXpcClient, std::shared_ptr<int>>> connectCounting(std::uint16_t port) {
    auto acks = std::make_shared<int>(0);
    auto socket = co_await quellink::SocketStream::connectTcp("127.0.0.1", port);
    co_return std::pair{
        co_await RemoteXpcClient::create(std::make_unique<CountingAcks>(std::move(socket), acks)), acks};
}

// Reads until the device has answered all the host sent so far: past the
// acknowledgement of a SETTINGS frame sent once the one before it was
// acknowledged. The device flushes its answers to what it read before it
// reads on, so the second acknowledgement comes after every answer to what
// came before the first.
Awaitable<void> settle(RemoteXpcClient& client, int& sent, const int& acks) {
    for (int round = 0; round < 2; ++round) {
        co_await client.h2Client().setSettings({}, 0);
        ++sent;
        while (acks < sent || client.h2Client().bufferedBytes() > 0) co_await client.h2Client().pump();
    }
}

struct OpeningHost {
    RemoteXpcClient client;
    std::shared_ptr<int> acks;
    std::map<std::uint32_t, std::vector<std::uint8_t>> buffers;
    int settingsSent = 1;  // the opening's own

    // The next whole message on the stream, bodiless ones included, of what
    // the device has sent in answer to all the host sent.
    Awaitable<std::string> next(std::uint32_t stream) {
        co_await settle(client, settingsSent, *acks);
        auto& buffer = buffers[stream];
        for (;;) {
            if (auto message = RemoteXpcClient::takeMessage(buffer)) co_return wordFor(*message);
            auto chunk = client.h2Client().takeChunk(stream);
            if (!chunk)
                throw std::runtime_error(fmt::format(
                    "the device answered all the host sent with no further message on stream {}", stream));
            buffer.insert(buffer.end(), chunk->begin(), chunk->end());
        }
    }

    Awaitable<std::uint32_t> send(OpeningStep step) {
        using quellink::xpc::XPCFlag;
        switch (step) {
            case OpeningStep::emptyDictionary:
                co_await client.sendRoot(XPCMessage(XPCFlag::AlwaysSet, XPCObject(XPCDictionary())));
                co_return rootId;
            case OpeningStep::rootOpened:
                co_await client.sendRoot(XPCMessage(0x201));
                co_return rootId;
            case OpeningStep::replyOpened:
                co_await client.h2Client().openStream(replyId);
                co_await client.sendReply(XPCMessage(XPCFlag::InitHandshake | XPCFlag::AlwaysSet));
                co_return replyId;
        }
        co_return rootId;
    }
};

// The opening as the host sends it, then every message each stream carried
// until RSD's Handshake came.
Awaitable<std::map<std::uint32_t, std::vector<std::string>>> openAs(std::uint16_t port, Opening opening) {
    auto [client, acks] = co_await connectCounting(port);
    OpeningHost host{std::move(client), std::move(acks), {}};
    using quellink::xpc::http2::Setting;
    std::vector<Setting> settings{Setting::maxConcurrentStreams(100), Setting::initialWindowSize(1048576)};
    co_await host.client.h2Client().setSettings(std::move(settings), 0);
    co_await host.client.h2Client().windowUpdate(983041, 0);
    co_await host.client.h2Client().openStream(rootId);
    std::map<std::uint32_t, std::vector<std::string>> seen;
    for (const auto step : opening.steps) {
        const auto stream = co_await host.send(step);
        if (opening.waitsForEachAnswer) seen[stream].push_back(co_await host.next(stream));
    }
    if (!opening.waitsForEachAnswer)
        seen[replyId].push_back(co_await host.next(replyId));
    while (seen[rootId].empty() || seen[rootId].back() != "Handshake") seen[rootId].push_back(co_await host.next(rootId));
    co_return seen;
}

TEST(RemoteXpcOpening, EveryMessageIsAnsweredOnItsStreamAndRsdSpeaksAfterTheLast) {
    appledevice::RsdService rsd(appledevice::DeviceIdentity{});
    appledevice::RemoteXpcServer server(listenOnLoopback(), [rsd]() mutable { return rsd.handler(); });
    server.start();
    const std::vector<Opening> openings{
        // The host's own client.
        {"ours", {OpeningStep::emptyDictionary, OpeningStep::replyOpened, OpeningStep::rootOpened}, false},
        // go-ios, which reads an answer to each before it sends the next.
        {"go-ios", {OpeningStep::emptyDictionary, OpeningStep::replyOpened, OpeningStep::rootOpened}, true},
        // All three at once in the other order.
        {"root first", {OpeningStep::emptyDictionary, OpeningStep::rootOpened, OpeningStep::replyOpened}, false},
    };
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.host);
        auto seen = runAwaitable(openAs(server.port(), opening));
        EXPECT_EQ(seen[rootId], (std::vector<std::string>{"{}", "0x201", "Handshake"}));
        EXPECT_EQ(seen[replyId], (std::vector<std::string>{"0x400001"}));
    }
}

// A host that reads as established clients do: the first message of each
// DATA frame, and nothing of what follows it in that frame. What it would
// drop fails the test there, rather than leaving it waiting for a message
// that has gone by.
struct OneMessageAFrameHost {
    RemoteXpcClient client;
    std::shared_ptr<int> acks;
    int settingsSent = 1;  // the opening's own

    Awaitable<std::string> next(std::uint32_t stream) {
        co_await settle(client, settingsSent, *acks);
        auto chunk = client.h2Client().takeChunk(stream);
        if (!chunk)
            throw std::runtime_error(fmt::format(
                "the device answered all the host sent with no further frame on stream {}", stream));
        std::vector<std::uint8_t> frame(chunk->begin(), chunk->end());
        auto message = RemoteXpcClient::takeMessage(frame);
        if (!message) throw std::runtime_error("a DATA frame without a whole message");
        if (!frame.empty())
            throw std::runtime_error(fmt::format("a DATA frame carried {} bytes after its {}, which are dropped",
                                                 frame.size(), wordFor(*message)));
        co_return wordFor(*message);
    }
};

// Opens as such clients do, all at once: the empty dictionary, the reply
// stream's headers, the 0x201 message, the handshake, then whatever
// requests follow; then reads so many messages from each stream.
Awaitable<std::map<std::uint32_t, std::vector<std::string>>> openOneMessageAFrame(
    std::uint16_t port, std::vector<PlistDictionary> requests, std::size_t rootMessages, std::size_t replyMessages) {
    using quellink::xpc::XPCFlag;
    auto [client, acks] = co_await connectCounting(port);
    OneMessageAFrameHost host{std::move(client), std::move(acks)};
    using quellink::xpc::http2::Setting;
    std::vector<Setting> settings{Setting::maxConcurrentStreams(100), Setting::initialWindowSize(1048576)};
    co_await host.client.h2Client().setSettings(std::move(settings), 0);
    co_await host.client.h2Client().windowUpdate(983041, 0);
    co_await host.client.h2Client().openStream(rootId);
    co_await host.client.sendRoot(XPCMessage(XPCFlag::AlwaysSet, XPCObject(XPCDictionary())));
    co_await host.client.h2Client().openStream(replyId);
    co_await host.client.sendRoot(XPCMessage(0x201));
    co_await host.client.sendReply(XPCMessage(XPCFlag::InitHandshake | XPCFlag::AlwaysSet));
    for (const auto& request : requests) co_await host.client.sendObject(request, true);
    std::map<std::uint32_t, std::vector<std::string>> seen;
    for (std::size_t i = 0; i < rootMessages; ++i) seen[rootId].push_back(co_await host.next(rootId));
    for (std::size_t i = 0; i < replyMessages; ++i) seen[replyId].push_back(co_await host.next(replyId));
    co_return seen;
}

TEST(RemoteXpcOpening, EachMessageComesInADataFrameOfItsOwn) {
    // RSD echoes the opening and sends its Handshake, each in a frame.
    appledevice::RsdService rsd(appledevice::DeviceIdentity{});
    appledevice::RemoteXpcServer rsdServer(listenOnLoopback(), [rsd]() mutable { return rsd.handler(); });
    rsdServer.start();
    auto seen = runAwaitable(openOneMessageAFrame(rsdServer.port(), {}, 3, 1));
    EXPECT_EQ(seen[rootId], (std::vector<std::string>{"{}", "0x201", "Handshake"}));
    EXPECT_EQ(seen[replyId], (std::vector<std::string>{"0x400001"}));

    // A service's answers to a request sent with the opening come after the
    // handshake's echo, each in a frame of its own.
    appledevice::CoreDeviceFeatureService service;
    service.on("com.example.twice", [](const appledevice::CoreDeviceRequest&) {
        return std::vector<PropertyList>{PlistDictionary{{"MessageType", "first"}},
                                         PlistDictionary{{"MessageType", "second"}}};
    });
    appledevice::RemoteXpcServer serviceServer(listenOnLoopback(), [&service] { return service.handler(); });
    serviceServer.start();
    auto answered = runAwaitable(openOneMessageAFrame(
        serviceServer.port(), {PlistDictionary{{"CoreDevice.featureIdentifier", "com.example.twice"}}}, 2, 3));
    EXPECT_EQ(answered[rootId], (std::vector<std::string>{"{}", "0x201"}));
    EXPECT_EQ(answered[replyId], (std::vector<std::string>{"0x400001", "first", "second"}));
}

}  // namespace
}  // namespace tolvane::testing
