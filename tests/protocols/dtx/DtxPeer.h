#pragma once
// A DTX connection over a socket pair with the test playing the device:
// the client end is a RemoteServerClient, the other end reads and writes
// whole messages.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <optional>
#include <vector>

#include <asio/io_context.hpp>

#include "RunAwaitable.h"
#include "protocols/dtx/RemoteServer.h"
#include "protocols/quellink/Log.h"

namespace tolvane::quellink::dtx {

inline Message deviceMessage(std::int32_t channel, std::uint32_t identifier, std::uint32_t conversation,
                             std::optional<PropertyList> data = {}, std::optional<std::vector<AuxValue>> aux = {}) {
    Message m;
    m.messageHeader.channel = channel;
    m.messageHeader.identifier = identifier;
    m.messageHeader.conversationIndex = conversation;
    m.payloadHeader.msgType = 2;
    m.data = std::move(data);
    if (aux) m.aux = Aux{std::move(*aux), {}};
    return m;
}

struct Device {
    OwnedStream stream;

    Awaitable<void> send(const Message& message) { co_await writeAll(*stream, message.serialize()); }
    // The next message as the client wrote it, its header untouched.
    Awaitable<Message> receive() {
        std::array<std::uint8_t, 32> raw;
        co_await readExact(*stream, raw);
        auto header = MessageHeader::parse(raw);
        ByteString payload(header.length);
        co_await readExact(*stream, payload);
        co_return decodeMessage(header, std::move(payload));
    }
    // A marker on channel 0 that the test reads back, which proves the
    // reader is done with everything sent before it.
    Awaitable<void> sync(RemoteServerClient& client) {
        co_await send(deviceMessage(0, 999, 0, PropertyList("marker")));
        for (;;) {
            auto m = co_await client.readMessage(0);
            if (m.data == PropertyList("marker")) co_return;
        }
    }
};

class DtxConnection : public ::testing::Test {
protected:
    // Runs `body` with a connected client and device.
    template <class F>
    void run(F body) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        int clientEnd = ends[0], deviceEnd = ends[1];
        testing::runOn(runtime, [&]() -> Awaitable<void> {
            auto clientSide = co_await SocketStream::adopt(clientEnd, "client");
            Device device;
            device.stream = co_await SocketStream::adopt(deviceEnd, "device");
            auto client = co_await RemoteServerClient::fromStream(std::move(clientSide));
            co_await body(client, device);
        }());
    }

    asio::io_context runtime;
    log::LogCapture log;
};

}  // namespace tolvane::quellink::dtx
