#pragma once
// RemoteXPC to one device service: XPC messages in the DATA frames of an
// HTTP/2 connection, on the root stream 1 and the reply stream 3. Messages
// are put together again across DATA frames and handed out one at a time,
// their bodies as property-list values.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Http2Client.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink::xpc {

class XPCObject;
struct XPCMessage;

class RemoteXpcClient {
public:
    static constexpr std::uint32_t rootStream = 1;
    static constexpr std::uint32_t replyStream = 3;
    // A message whose header claims a longer body fails before its bytes
    // are gathered: no answer of a device service comes near it.
    static constexpr std::uint64_t maxMessageBody = 64ull << 20;

    // Creates the HTTP/2 client over the stream (which writes the preface);
    // sends nothing else.
    static Awaitable<RemoteXpcClient> create(OwnedStream stream);

    RemoteXpcClient(RemoteXpcClient&&) noexcept;
    RemoteXpcClient& operator=(RemoteXpcClient&&) noexcept;
    ~RemoteXpcClient();

    // The opening sequence: settings, window, the root stream with an empty
    // dictionary, the reply stream with its handshake message.
    Awaitable<void> doHandshake();
    Awaitable<void> sendRoot(const XPCMessage& message);
    Awaitable<void> sendReply(const XPCMessage& message);
    // A message whose body is the object, flags AlwaysSet | DataFlag (and
    // WantingReply when a reply is expected), on the root stream.
    Awaitable<void> sendObject(const XPCObject& object, bool expectReply);
    Awaitable<void> sendObject(const PlistDictionary& dictionary, bool expectReply);
    // The body of the next message on the stream that has a non-empty one.
    Awaitable<PropertyList> recvFromChannel(std::uint32_t streamId);

    // The next whole message at the front of `buffer`, taken out of it, or
    // nothing while it hasn't all arrived. A malformed message fails and
    // stays in the buffer; so does one whose header claims a body over
    // `maxBody`, before its bytes are gathered.
    static std::optional<XPCMessage> takeMessage(std::vector<std::uint8_t>& buffer,
                                                 std::uint64_t maxBody = maxMessageBody);

    // The bytes after a whole XPC message at the start of `chunk`, and true;
    // or the chunk itself and false.
    static std::pair<Bytes, bool> stripXpcWrapperPrefix(Bytes chunk);

    // A file transfer on a stream of its own (5, 7, 9 ...): the stream is
    // opened, a bodiless message with flags AlwaysSet | FileTransferRequest
    // and the request's message id goes first, then the bytes, the last of
    // them with END_STREAM; the device's reset of the finished stream is
    // expected. Returns the stream used.
    Awaitable<std::uint32_t> sendFileTransfer(std::uint64_t requestMessageId, Bytes data);

    http2::Http2Client& h2Client() { return h2Client_; }
    std::uint64_t messageId() const { return messageId_; }
    // The stream of the next file transfer (5, 7, 9 ...): takes it.
    std::uint32_t takeFileStreamId() {
        auto id = nextFileStreamId_;
        nextFileStreamId_ += 2;
        return id;
    }

private:
    explicit RemoteXpcClient(http2::Http2Client client);
    Awaitable<void> sendOn(std::uint32_t streamId, const XPCMessage& message);

    http2::Http2Client h2Client_;
    std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> channelBuffers_;
    std::uint64_t messageId_ = 1;
    std::uint32_t nextFileStreamId_ = 5;
};

}  // namespace tolvane::quellink::xpc
