#pragma once
// A DTX connection to the device's instruments remote server: the state its
// users share, the reader task that turns the byte stream into messages and
// routes them (replies to their waiters, the device's channel requests and
// cancellations handled, the rest queued per channel), and the one writer
// through which every byte goes back. Method calls and channels are opened
// on top of it (makeChannel, callMethod, callMethodWithReply).
//
// Everything runs on the runtime of the task that made the connection (one
// thread); each table is touched only between suspension points, which is
// the lock it needs there. Only the writer is held across a wait, so whole
// messages never interleave.
//
//   auto client = co_await RemoteServerClient::fromStream(std::move(stream));
//   auto capabilities = co_await client.readMessage(0);
//   auto channel = co_await client.makeChannel("com.apple.instruments.server.services.deviceinfo");
//   co_await channel.callMethod(PropertyList("runningProcesses"), {}, true);
//   auto answer = co_await client.readMessage(channel.channelCode);
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>

#include "DtxMessage.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::quellink::dtx {

// Wakes every task waiting at the moment it is signalled; a signal with no
// waiter is not remembered. A wait honours per-operation cancellation.
class Notification {
public:
    explicit Notification(asio::any_io_executor executor);
    void signal();
    Awaitable<void> wait();

private:
    asio::steady_timer timer_;
    std::uint64_t generation_ = 0;
};

// A lock whose waiters queue in the order they asked and suspend the task,
// not the thread.
class AsyncMutex {
public:
    explicit AsyncMutex(asio::any_io_executor executor) : released_(executor) {}
    Awaitable<void> lock();
    void unlock();

private:
    bool held_ = false;
    std::deque<std::shared_ptr<bool>> waiters_;  // each: whether it was handed the lock
    Notification released_;
};

// A one-shot slot for one reply: the reader holds the sending end, the
// caller the receiving end. Dropping either end is seen by the other.
struct ReplyState;
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<ReplyState> state) : state_(std::move(state)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ~ReplySender();
    // False when the receiving end is gone (the message is dropped).
    bool send(Message message);

private:
    void close();
    std::shared_ptr<ReplyState> state_;
};

class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<ReplyState> state) : state_(std::move(state)) {}
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&&) noexcept = delete;
    ~ReplyReceiver();
    // The reply, or nothing when the sending end was dropped without one.
    Awaitable<std::optional<Message>> receive();

private:
    std::shared_ptr<ReplyState> state_;
};

// Makes a connected pair of ends.
std::pair<ReplySender, ReplyReceiver> replySlot(asio::any_io_executor executor);

struct ChannelQueue {
    explicit ChannelQueue(asio::any_io_executor executor) : arrived(executor) {}
    std::deque<Message> messages;
    Notification arrived;
};

struct ChannelMetadata {
    std::string channelIdentifier;
    std::int32_t channelCode = 0;
    bool openedByDevice = false;
    bool operator==(const ChannelMetadata&) const = default;
};

// What a peer can make the connection hold: a message reassembled from
// fragments, the messages queued on one channel that nobody reads, and
// the channels it opens.
inline constexpr std::size_t maxMessagePayload = 64 * 1024 * 1024;
inline constexpr std::size_t maxQueuedMessages = 8192;
// The channels the device may open on a connection (each holds a queue).
inline constexpr std::size_t maxDeviceChannels = 1024;

struct RemoteServerShared {
    explicit RemoteServerShared(asio::any_io_executor executor, std::shared_ptr<ReadWrite> stream);

    std::string label;
    std::shared_ptr<ReadWrite> stream;  // its write half is used only under `writer`
    AsyncMutex writer;
    std::map<std::int32_t, std::shared_ptr<ChannelQueue>> channels;
    std::map<std::int32_t, ChannelMetadata> channelMetadata;
    std::map<std::uint32_t, ReplySender> pendingReplies;
    Notification channelsChanged;
    Notification closedSignal;
    std::atomic<std::uint32_t> nextMessageId{0};
    std::atomic<std::int32_t> nextChannelCode{1};
    std::atomic<bool> closed{false};
    // Set when the client is dropped: the reader then ends without its exit steps.
    bool abandoned = false;
    asio::any_io_executor executor;

    std::shared_ptr<ChannelQueue> getChannelQueueShared(std::int32_t code) const;
    void ensureChannelRegisteredShared(std::int32_t code);
    void registerChannelMetadata(std::int32_t code, std::string identifier, bool openedByDevice);
    void removeChannel(std::int32_t code);
    // Appends to the channel's queue (dropped with a warning when the
    // channel is unknown or its queue is full).
    void enqueueMessage(Message message);
    Awaitable<void> writeAll(ByteString bytes);
    Awaitable<void> sendRawReply(std::int32_t channel, std::uint32_t identifier, std::uint32_t conversationIndex,
                                 ByteString payload);
    void failPendingReplies();
    void markClosed();
};

class RemoteServerClient;

// One opened service channel. Dropping it sends nothing to the device.
// It refers to the connection's shared state, so moving the client leaves
// it usable.
class Channel {
public:
    std::shared_ptr<RemoteServerShared> client;
    std::int32_t channelCode = 0;

    Awaitable<void> callMethod(std::optional<PropertyList> method, std::optional<std::vector<AuxValue>> args,
                               bool expectsReply);
};

class RemoteServerClient {
public:
    static constexpr std::string_view rsdName = "com.apple.instruments.dtservicehub";

    // Builds the state and starts the reader on the calling task's runtime.
    static Awaitable<RemoteServerClient> fromStream(OwnedStream stream);

    RemoteServerClient(RemoteServerClient&& other) noexcept;
    RemoteServerClient& operator=(RemoteServerClient&&) = delete;
    // Stops the reader at its current wait.
    ~RemoteServerClient();

    const std::string& label() const { return shared_->label; }
    const std::shared_ptr<RemoteServerShared>& shared() const { return shared_; }

    // The oldest queued message of the channel, waiting for one. Fails with
    // Dvt UnknownChannel for a channel that isn't registered, and with
    // Socket "remote server connection closed" once the connection has
    // ended and the queue is empty.
    Awaitable<Message> readMessage(std::int32_t channel);
    std::shared_ptr<ChannelQueue> getChannelQueue(std::int32_t code) const;
    void ensureChannelRegistered(std::int32_t code);
    void registerChannelMetadata(std::int32_t code, std::string identifier, bool openedByDevice);

    // Sends a method call; with `waitForReply` the reply slot is registered
    // before any byte is written and its receiving end returned.
    Awaitable<std::optional<ReplyReceiver>> sendMethod(std::int32_t channel, std::uint32_t identifier,
                                                       std::optional<PropertyList> method,
                                                       std::optional<std::vector<AuxValue>> args, bool expectsReply,
                                                       bool waitForReply);
    Awaitable<void> callMethod(std::int32_t channel, std::optional<PropertyList> method,
                               std::optional<std::vector<AuxValue>> args, bool expectsReply);
    Awaitable<Message> callMethodWithReply(std::int32_t channel, std::string selector,
                                           std::optional<std::vector<AuxValue>> args);
    // Asks the device for a service channel by name.
    Awaitable<Channel> makeChannel(std::string identifier);

private:
    RemoteServerClient(std::shared_ptr<RemoteServerShared> shared, std::shared_ptr<asio::cancellation_signal> reader)
        : shared_(std::move(shared)), reader_(std::move(reader)) {}

    std::shared_ptr<RemoteServerShared> shared_;
    std::shared_ptr<asio::cancellation_signal> reader_;
};

// Reads one whole message (fragments joined, at most maxMessagePayload
// bytes of payload) from the stream. Throws QuellinkError.
Awaitable<Message> readDtxMessage(ReadWrite& stream);
// The message a reassembled payload makes under the last fragment's header:
// the payload header, the argument list and the decoded keyed archive.
// Throws QuellinkError.
Message decodeMessage(const MessageHeader& header, ByteString payload);

std::string decodeIdentifier(const AuxValue& value);
PlistDictionary decodeCapabilities(const AuxValue& value);
std::int32_t decodeChannelCode(const AuxValue& value);

// The error of an operation a caller abandoned after `duration`.
QuellinkError remoteTimeoutError(std::chrono::duration<double> duration);

}  // namespace tolvane::quellink::dtx
