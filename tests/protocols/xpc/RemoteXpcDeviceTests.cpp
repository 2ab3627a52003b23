// Our RemoteXPC client against the virtual iPhone's side of it, whose
// HTTP/2 is nghttp2's: flow control both ways, reassembly of large answers,
// and the device ending a connection it can't make sense of.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "LoopbackListener.h"
#include "RunAwaitable.h"
#include "appledevice/RemoteXpcServer.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/XPCObject.h"
#include "Deadlines.h"
#include "TestSupport.h"

namespace tolvane::quellink::xpc {
namespace {

using testing::runAwaitable;

// Answers every request that wants a reply on the reply stream: the
// request's "Payload" back, and "Pad" bytes of padding when asked.
class EchoHandler : public appledevice::RemoteXpcConnection::Handler {
public:
    void onMessage(appledevice::RemoteXpcConnection& connection, std::uint32_t, const XPCMessage& message) override {
        if (!(message.flags & 0x10000) || !message.message) return;
        const auto request = message.message->toPlist();
        const auto* body = request.dictionary();
        PlistDictionary answer{{"Payload", body && body->find("Payload") ? *body->find("Payload") : PropertyList("")}};
        if (const auto* pad = body ? body->find("Pad") : nullptr; pad && pad->int64())
            answer.set("Padding", PropertyList::Data(static_cast<std::size_t>(*pad->int64()), 0x5A));
        connection.sendDictionary(RemoteXpcClient::replyStream, answer, 1);
    }
};

struct DeviceEnd {
    int hostEnd = -1;
    std::unique_ptr<appledevice::RemoteXpcConnection> connection;
    tolvane::testing::EndingThread thread;
    std::string ended;

    explicit DeviceEnd(std::shared_ptr<appledevice::RemoteXpcConnection::Handler> handler) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        hostEnd = ends[0];
        connection = std::make_unique<appledevice::RemoteXpcConnection>(ends[1], std::move(handler));
        thread = tolvane::testing::EndingThread([this] { ended = connection->serve(); });
    }
    ~DeviceEnd() {
        connection->stop();
        thread.join();
    }
};

Awaitable<RemoteXpcClient> openClient(int fd) {
    auto client = co_await RemoteXpcClient::create(co_await SocketStream::adopt(fd, "device"));
    co_await client.doHandshake();
    co_return client;
}

Awaitable<PropertyList> ask(RemoteXpcClient& client, PlistDictionary request) {
    co_await client.sendObject(request, true);
    co_return co_await client.recvFromChannel(RemoteXpcClient::replyStream);
}

// Everything on one runtime, as a session runs it.
Awaitable<void> exchange(int fd, std::function<void(const PropertyList&, int)> check) {
    auto client = co_await openClient(fd);
    PropertyList::Data large(300'000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13);
    const std::vector<PlistDictionary> requests = {
        {{"Payload", "small"}},
        // Larger than the device's connection window: the send waits for its credit.
        {{"Payload", large}},
        // An answer of 600 kB in many DATA frames, put together again.
        {{"Payload", "padded"}, {"Pad", 600'000}},
        {{"Payload", "after"}},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) check(co_await ask(client, requests[i]), static_cast<int>(i));
}

TEST(RemoteXpcAgainstNghttp2, RequestsAndLargeAnswersGoBothWays) {
    DeviceEnd device(std::make_shared<EchoHandler>());
    std::vector<PropertyList> answers;
    runAwaitable(exchange(device.hostEnd, [&](const PropertyList& answer, int) { answers.push_back(answer); }));
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(*answers[0].dictionary()->find("Payload"), PropertyList("small"));
    const auto* echoed = answers[1].dictionary()->find("Payload")->data();
    ASSERT_TRUE(echoed);
    ASSERT_EQ(echoed->size(), 300'000u);
    EXPECT_EQ((*echoed)[299'999], static_cast<std::uint8_t>(299'999 * 13));
    const auto* padding = answers[2].dictionary()->find("Padding")->data();
    ASSERT_TRUE(padding);
    EXPECT_EQ(padding->size(), 600'000u);
    EXPECT_EQ(*answers[3].dictionary()->find("Payload"), PropertyList("after"));
}

Awaitable<std::string> sendGarbageThenReceive(int fd) {
    auto client = co_await openClient(fd);
    // Not an XPC message: the device gives up on the connection.
    std::vector<std::uint8_t> garbage(40, 0x17);
    co_await client.h2Client().send(RemoteXpcClient::rootStream, garbage);
    try {
        co_await client.recvFromChannel(RemoteXpcClient::replyStream);
    } catch (const QuellinkError& error) {
        co_return error.debugText();
    }
    co_return "received";
}

TEST(RemoteXpcAgainstNghttp2, ADeviceThatGivesUpEndsTheWaitWithItsGoAway) {
    DeviceEnd device(std::make_shared<EchoHandler>());
    const auto failure = runAwaitable(sendGarbageThenReceive(device.hostEnd));
    // nghttp2 says goodbye with a GOAWAY that carries no debug text.
    EXPECT_EQ(failure, "Xpc(HttpGoAway(\"\"))");
}

TEST(RemoteXpcServer, AcceptsConnectionsOnItsSocketUntilStopped) {
    appledevice::RemoteXpcServer server(testing::listenOnLoopback(), [] { return std::make_shared<EchoHandler>(); });
    server.start();
    ASSERT_NE(server.port(), 0);

    auto twoClients = [](std::uint16_t port) -> Awaitable<std::vector<PropertyList>> {
        std::vector<PropertyList> answers;
        for (const char* text : {"one", "two"}) {
            auto client = co_await RemoteXpcClient::create(co_await SocketStream::connectTcp("127.0.0.1", port));
            co_await client.doHandshake();
            PlistDictionary request{{"Payload", text}};
            answers.push_back(co_await ask(client, std::move(request)));
        }
        co_return answers;
    };
    auto answers = runAwaitable(twoClients(server.port()));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(*answers[1].dictionary()->find("Payload"), PropertyList("two"));

    // A connection still open when the server stops is ended too.
    const int open = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    tolvane::testing::readsEndAfter(open);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port());
    ASSERT_EQ(::connect(open, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server.stop();
    char byte;
    // The device's SETTINGS may come first; then the end.
    while (::read(open, &byte, 1) > 0) {
    }
    ::close(open);
}

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(RemoteXpcServer, LetsEndedConnectionsGo) {
    appledevice::RemoteXpcServer server(testing::listenOnLoopback(), [] { return std::make_shared<EchoHandler>(); });
    server.start();
    const int before = openDescriptors();

    // One session after another, as a device sees its host reconnect.
    auto oneAfterAnother = [](std::uint16_t port) -> Awaitable<void> {
        for (int i = 0; i < 30; ++i) {
            auto client = co_await RemoteXpcClient::create(co_await SocketStream::connectTcp("127.0.0.1", port));
            co_await client.doHandshake();
            PlistDictionary request{{"Payload", i}};
            co_await ask(client, std::move(request));
        }
    };
    runAwaitable(oneAfterAnother(server.port()));
    // Each ended connection is let go (its thread joined, its socket and
    // wake-up descriptor closed) once it ends, however busy the machine is
    // when it does; without that all 30 would hold theirs.
    EXPECT_TRUE(testing::waitUntil([&] { return openDescriptors() <= before; })) << openDescriptors() - before;
}

}  // namespace
}  // namespace tolvane::quellink::xpc
