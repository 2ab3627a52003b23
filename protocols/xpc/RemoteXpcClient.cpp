#include "RemoteXpcClient.h"


#include <fmt/format.h>

#include "XPCObject.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::xpc {

namespace {

// A decode failure that only means the message hasn't arrived whole yet.
bool waitsForMoreBytes(const QuellinkError& error) {
    return error.kind() == QuellinkError::Kind::NotEnoughBytes ||
           (error.kind() == QuellinkError::Kind::CdTunnel &&
            error.subCode() == static_cast<std::uint32_t>(CdTunnelError::SizeMismatch));
}

}  // namespace

RemoteXpcClient::RemoteXpcClient(http2::Http2Client client) : h2Client_(std::move(client)) {}
RemoteXpcClient::RemoteXpcClient(RemoteXpcClient&&) noexcept = default;
RemoteXpcClient& RemoteXpcClient::operator=(RemoteXpcClient&&) noexcept = default;
RemoteXpcClient::~RemoteXpcClient() = default;

Awaitable<RemoteXpcClient> RemoteXpcClient::create(OwnedStream stream) {
    co_return RemoteXpcClient(co_await http2::Http2Client::create(std::move(stream)));
}

Awaitable<void> RemoteXpcClient::doHandshake() {
    using http2::Setting;
    // Built outside the co_await: g++ 12 can't take an initializer list there.
    std::vector<Setting> settings{Setting::maxConcurrentStreams(100), Setting::initialWindowSize(1048576)};
    co_await h2Client_.setSettings(std::move(settings), 0);
    co_await h2Client_.windowUpdate(983041, 0);
    co_await h2Client_.openStream(rootStream);
    log::debug("Sending empty dictionary");
    co_await sendRoot(XPCMessage(XPCFlag(XPCFlag::AlwaysSet).bits(), XPCObject(XPCDictionary())));
    log::debug("Opening reply stream");
    co_await h2Client_.openStream(replyStream);
    co_await sendReply(XPCMessage(XPCFlag::custom(0x400001)));
    log::debug("Sending weird flags");
    co_await sendRoot(XPCMessage(XPCFlag::custom(0x201)));
}

Awaitable<void> RemoteXpcClient::sendOn(std::uint32_t streamId, const XPCMessage& message) {
    co_await h2Client_.send(streamId, message.encode(messageId_));
}

Awaitable<void> RemoteXpcClient::sendRoot(const XPCMessage& message) { co_await sendOn(rootStream, message); }

Awaitable<void> RemoteXpcClient::sendReply(const XPCMessage& message) { co_await sendOn(replyStream, message); }

Awaitable<void> RemoteXpcClient::sendObject(const XPCObject& object, bool expectReply) {
    XPCFlag flags = XPCFlag::AlwaysSet;
    flags |= XPCFlag::DataFlag;
    if (expectReply) flags |= XPCFlag::WantingReply;
    co_await sendRoot(XPCMessage(flags, object));
}

Awaitable<void> RemoteXpcClient::sendObject(const PlistDictionary& dictionary, bool expectReply) {
    co_await sendObject(XPCObject::fromPlist(PropertyList(dictionary)), expectReply);
}

Awaitable<std::uint32_t> RemoteXpcClient::sendFileTransfer(std::uint64_t requestMessageId, Bytes data) {
    const auto streamId = takeFileStreamId();
    co_await h2Client_.openStream(streamId);
    XPCFlag flags = XPCFlag::AlwaysSet;
    flags |= XPCFlag::FileTransferRequest;
    co_await h2Client_.send(streamId, XPCMessage(flags.bits()).encode(requestMessageId));
    co_await h2Client_.sendEndStream(streamId, data);
    co_return streamId;
}

std::optional<XPCMessage> RemoteXpcClient::takeMessage(std::vector<std::uint8_t>& buffer, std::uint64_t maxBody) {
    try {
        auto message = XPCMessage::decode(buffer);
        const auto used = messageHeaderSize + xpcBodyLen(buffer);
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min(used, buffer.size())));
        return message;
    } catch (const QuellinkError& error) {
        if (!waitsForMoreBytes(error)) throw;
        // A body too short for its own header (fewer than 8 bytes) fails
        // with NotEnoughBytes too; once the whole message is in, more bytes
        // can't mend it, so it is the failure it is.
        if (buffer.size() >= messageHeaderSize && xpcBodyLen(buffer) <= buffer.size() - messageHeaderSize) throw;
    }
    if (buffer.size() >= messageHeaderSize && xpcBodyLen(buffer) > maxBody)
        throw QuellinkError::unexpectedResponse(
            fmt::format("XPC message body of {} bytes is too large", xpcBodyLen(buffer)));
    return std::nullopt;
}

Awaitable<PropertyList> RemoteXpcClient::recvFromChannel(std::uint32_t streamId) {
    // Map entries stay where they are while others are added.
    auto& buffer = channelBuffers_[streamId];
    for (;;) {
        if (auto message = takeMessage(buffer)) {
            const auto* dictionary = message->message ? message->message->dictionary() : nullptr;
            if (!message->message || (dictionary && dictionary->empty())) continue;
            co_return message->message->toPlist();
        }
        for (;;) {
            if (auto chunk = h2Client_.takeChunk(streamId)) {
                buffer.insert(buffer.end(), chunk->begin(), chunk->end());
                break;
            }
            co_await h2Client_.pump();
        }
    }
}

std::pair<Bytes, bool> RemoteXpcClient::stripXpcWrapperPrefix(Bytes chunk) {
    if (chunk.size() < messageHeaderSize) return {chunk, false};
    if (chunk[0] != 0x92 || chunk[1] != 0x0B || chunk[2] != 0xB0 || chunk[3] != 0x29) return {chunk, false};
    const auto bodyLength = xpcBodyLen(chunk);
    if (bodyLength > chunk.size() - messageHeaderSize) return {chunk, false};
    return {chunk.subspan(messageHeaderSize + bodyLength), true};
}

}  // namespace tolvane::quellink::xpc
