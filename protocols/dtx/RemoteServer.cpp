#include "RemoteServer.h"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/redirect_error.hpp>

#include "KeyedArchive.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::dtx {

namespace {

QuellinkError connectionClosed() {
    return QuellinkError::socket(IoError(IoError::Kind::BrokenPipe, "remote server connection closed"));
}

QuellinkError unexpected() {
    return QuellinkError::unexpectedResponse("unexpected response");
}

std::int32_t negated(std::int32_t code) {
    return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(code));
}

std::uint32_t magnitude(std::int32_t code) {
    return code < 0 ? 0u - static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(code);
}

constexpr std::size_t readStep = 1024 * 1024;

// Never throws, whatever text the device put in the value.
std::string plistDebug(const PropertyList& value) {
    return readableText(value);
}

// A keyed archive from the device, its failure as the DTX error.
PropertyList unarchiveFromDevice(std::span<const std::uint8_t> bytes) {
    try {
        return unarchive(bytes);
    } catch (const KeyedArchiveError& e) {
        throw dvtError({DvtErrorKind::NsKeyedArchiveError, 0, {}, {e.debugText(), e.what()}});
    }
}

}  // namespace

// --- Notification, AsyncMutex, reply slots

Notification::Notification(asio::any_io_executor executor) : timer_(executor) {
    timer_.expires_at(asio::steady_timer::time_point::max());
}

void Notification::signal() {
    ++generation_;
    timer_.cancel();
}

Awaitable<void> Notification::wait() {
    auto generation = generation_;
    std::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // The timer wakes its waiters both for a signal and for a cancelled
    // wait; only the generation tells them apart.
    if (generation_ == generation) throw std::system_error(asio::error::operation_aborted);
}

Awaitable<void> AsyncMutex::lock() {
    if (!held_) {
        held_ = true;
        co_return;
    }
    auto handed = std::make_shared<bool>(false);
    waiters_.push_back(handed);
    std::exception_ptr failure;
    try {
        while (!*handed) co_await released_.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (*handed)
            unlock();
        else
            std::erase(waiters_, handed);
        std::rethrow_exception(failure);
    }
}

void AsyncMutex::unlock() {
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    *waiters_.front() = true;
    waiters_.pop_front();
    released_.signal();
}

struct ReplyState {
    explicit ReplyState(asio::any_io_executor executor) : ready(executor) {}
    std::optional<Message> value;
    bool senderGone = false;
    bool receiverGone = false;
    Notification ready;
};

std::pair<ReplySender, ReplyReceiver> replySlot(asio::any_io_executor executor) {
    auto state = std::make_shared<ReplyState>(executor);
    return {ReplySender(state), ReplyReceiver(state)};
}

void ReplySender::close() {
    if (!state_) return;
    state_->senderGone = true;
    state_->ready.signal();
    state_.reset();
}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

ReplySender::~ReplySender() {
    close();
}

bool ReplySender::send(Message message) {
    if (!state_) return false;
    bool delivered = !state_->receiverGone;
    if (delivered) state_->value = std::move(message);
    close();
    return delivered;
}

ReplyReceiver::~ReplyReceiver() {
    if (state_) state_->receiverGone = true;
}

Awaitable<std::optional<Message>> ReplyReceiver::receive() {
    while (!state_->value && !state_->senderGone) co_await state_->ready.wait();
    auto value = std::move(state_->value);
    state_->value.reset();
    co_return value;
}

// --- The shared state

RemoteServerShared::RemoteServerShared(asio::any_io_executor executor, std::shared_ptr<ReadWrite> stream)
    : label("remote-server"),
      stream(std::move(stream)),
      writer(executor),
      channelsChanged(executor),
      closedSignal(executor),
      executor(executor) {}

std::shared_ptr<ChannelQueue> RemoteServerShared::getChannelQueueShared(std::int32_t code) const {
    auto found = channels.find(code);
    return found == channels.end() ? nullptr : found->second;
}

void RemoteServerShared::ensureChannelRegisteredShared(std::int32_t code) {
    if (!channels.contains(code)) channels.emplace(code, std::make_shared<ChannelQueue>(executor));
}

void RemoteServerShared::registerChannelMetadata(std::int32_t code, std::string identifier, bool openedByDevice) {
    channelMetadata.insert_or_assign(code, ChannelMetadata{std::move(identifier), code, openedByDevice});
    channelsChanged.signal();
}

void RemoteServerShared::removeChannel(std::int32_t code) {
    channels.erase(code);
    channelMetadata.erase(code);
    channelsChanged.signal();
}

void RemoteServerShared::enqueueMessage(Message message) {
    const auto& header = message.messageHeader;
    if (header.conversationIndex == 0 && log::enabled(log::Level::debug))
        log::debug("Queueing unhandled incoming message on channel " + std::to_string(header.channel) +
                   " expects_reply=" + (header.expectsReply ? "true" : "false") +
                   " data=" + (message.data ? "Some(" + plistDebug(*message.data) + ")" : std::string("None")));
    auto queue = getChannelQueueShared(header.channel);
    if (!queue) {
        log::warning("Received message for unknown channel: " + std::to_string(header.channel));
        return;
    }
    // A channel nobody reads must not grow without limit on the device's say.
    if (queue->messages.size() >= maxQueuedMessages) {
        log::warning("Dropping message for channel " + std::to_string(header.channel) + ": " +
                     std::to_string(maxQueuedMessages) + " messages already wait there");
        return;
    }
    queue->messages.push_back(std::move(message));
    queue->arrived.signal();
}

Awaitable<void> RemoteServerShared::writeAll(ByteString bytes) {
    co_await writer.lock();
    std::exception_ptr failure;
    try {
        co_await quellink::writeAll(*stream, bytes);
        co_await stream->flush();
    } catch (const IoError& e) {
        failure = std::make_exception_ptr(QuellinkError::socket(e));
    } catch (...) {
        failure = std::current_exception();
    }
    writer.unlock();
    if (failure) std::rethrow_exception(failure);
}

Awaitable<void> RemoteServerShared::sendRawReply(std::int32_t channel, std::uint32_t identifier,
                                                 std::uint32_t conversationIndex, ByteString payload) {
    co_await writeAll(Message::buildRawReply(channel, identifier, conversationIndex, payload));
}

void RemoteServerShared::failPendingReplies() {
    // Dropping each sending end closes its slot.
    auto dropped = std::move(pendingReplies);
    pendingReplies.clear();
}

void RemoteServerShared::markClosed() {
    closed = true;
    closedSignal.signal();
}

// --- Reading messages

Message decodeMessage(const MessageHeader& header, ByteString payload) {
    const std::size_t size = payload.size();
    if (size < payloadHeaderSize) throw QuellinkError::notEnoughBytes(size, payloadHeaderSize);
    Message message;
    message.messageHeader = header;
    message.payloadHeader = PayloadHeader::parse(std::span<const std::uint8_t, payloadHeaderSize>(payload.data(), payloadHeaderSize));
    const std::size_t auxLength = message.payloadHeader.auxLength;
    if (auxLength > size - payloadHeaderSize) throw QuellinkError::notEnoughBytes(size, payloadHeaderSize + auxLength);
    if (auxLength != 0)
        message.aux = Aux::fromBytes(ByteString(payload.begin() + payloadHeaderSize,
                                                payload.begin() + static_cast<std::ptrdiff_t>(payloadHeaderSize + auxLength)));
    const std::size_t start = payloadHeaderSize + auxLength;
    const std::size_t dataLength = message.payloadHeader.totalLength - message.payloadHeader.auxLength;
    if (dataLength > size - start) throw QuellinkError::notEnoughBytes(size, start + dataLength);
    if (dataLength == 0) return message;
    message.rawData = ByteString(payload.begin() + static_cast<std::ptrdiff_t>(start),
                                 payload.begin() + static_cast<std::ptrdiff_t>(start + dataLength));
    message.data = unarchiveFromDevice(*message.rawData);
    return message;
}

Awaitable<Message> readDtxMessage(ReadWrite& stream) {
    ByteString payload;
    MessageHeader header;
    try {
        for (;;) {
            std::array<std::uint8_t, messageHeaderSize> raw;
            co_await readExact(stream, raw);
            header = MessageHeader::parse(raw);
            if (header.fragmentCount >= 2 && header.fragmentId == 0) continue;
            if (header.length > 0) {
                if (header.length > maxMessagePayload - payload.size())
                    throw QuellinkError::unexpectedResponse("DTX message larger than " +
                                                            std::to_string(maxMessagePayload) + " bytes");
                // Taken in in steps, so a length the peer claims but never
                // sends holds no more memory than what it did send.
                std::size_t left = header.length;
                while (left > 0) {
                    auto step = std::min(left, readStep);
                    auto old = payload.size();
                    payload.resize(old + step);
                    co_await readExact(stream, std::span<std::uint8_t>(payload).subspan(old));
                    left -= step;
                }
            }
            if (header.fragmentId == static_cast<std::uint16_t>(header.fragmentCount - 1)) break;
        }
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
    if (header.conversationIndex % 2 == 0) header.channel = negated(header.channel);
    co_return decodeMessage(header, std::move(payload));
}

// --- Decoding auxiliary values

std::string decodeIdentifier(const AuxValue& value) {
    if (value.kind() == AuxValue::Kind::String) return value.text();
    if (value.kind() != AuxValue::Kind::Array) throw unexpected();
    auto decoded = unarchiveFromDevice(value.bytes());
    if (const auto* text = decoded.string()) return *text;
    throw unexpected();
}

PlistDictionary decodeCapabilities(const AuxValue& value) {
    if (value.kind() != AuxValue::Kind::Array) throw unexpected();
    auto decoded = unarchiveFromDevice(value.bytes());
    if (auto* dictionary = decoded.dictionary()) return std::move(*dictionary);
    throw unexpected();
}

std::int32_t decodeChannelCode(const AuxValue& value) {
    const auto number = value.wholeNumber();
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max())
        throw unexpected();
    return static_cast<std::int32_t>(*number);
}

QuellinkError remoteTimeoutError(std::chrono::duration<double> duration) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, duration.count()).ptr;
    return QuellinkError::socket(IoError(IoError::Kind::TimedOut, "remote server operation timed out after " +
                                                                      std::string(buffer, end) + "s"));
}

// --- The reader task

namespace {

// Hands a reply to its waiter; true when the message is finished with.
bool dispatchPendingReply(RemoteServerShared& shared, Message& message) {
    if (message.messageHeader.conversationIndex == 0) return false;
    auto found = shared.pendingReplies.find(message.messageHeader.identifier);
    if (found == shared.pendingReplies.end()) return false;
    auto sender = std::move(found->second);
    shared.pendingReplies.erase(found);
    if (!sender.send(std::move(message))) log::warning("Reply waiter dropped before correlated reply was delivered");
    return true;
}

Awaitable<void> acceptDeviceChannel(RemoteServerShared& shared, const Message& request, std::uint32_t code,
                                    std::string identifier) {
    auto local = negated(static_cast<std::int32_t>(code));
    log::debug("Remote requested channel " + std::to_string(local) + " with identifier '" + identifier + "'");
    shared.registerChannelMetadata(local, std::move(identifier), true);
    shared.ensureChannelRegisteredShared(local);
    std::optional<QuellinkError> failure;
    try {
        co_await shared.sendRawReply(0, request.messageHeader.identifier, request.messageHeader.conversationIndex, {});
    } catch (const QuellinkError& e) {
        failure = e;
    }
    if (failure) {
        log::warning(std::string("Failed to acknowledge incoming channel request: ") + failure->what());
        shared.markClosed();
    }
}

// The first argument of a control message, or null after the warning
// for a message without arguments.
const AuxValue* firstArgument(const std::vector<AuxValue>* values, const char* withoutAux, const char* withoutValues) {
    if (!values) {
        log::warning(withoutAux);
        return nullptr;
    }
    if (values->empty()) {
        log::warning(withoutValues);
        return nullptr;
    }
    return &values->front();
}

// The device's own calls on channel 0; true when the message is finished with.
Awaitable<bool> handleControlMessage(RemoteServerShared& shared, Message& message) {
    if (message.messageHeader.channel != 0 || !message.data || !message.data->string()) co_return false;
    const auto& selector = *message.data->string();
    const auto* values = message.aux ? &message.aux->values : nullptr;

    if (selector == "_notifyOfPublishedCapabilities:") {
        if (const auto* first = firstArgument(values, "Capabilities notification without aux payload",
                                              "Capabilities notification missing payload")) {
            try {
                auto capabilities = decodeCapabilities(*first);
                if (log::enabled(log::Level::debug))
                    log::debug("Received remote capabilities: " + plistDebug(PropertyList(std::move(capabilities))));
                shared.enqueueMessage(std::move(message));
            } catch (const QuellinkError& e) {
                log::warning(std::string("Failed to decode remote capabilities: ") + e.what());
            }
        }
        co_return true;
    }

    if (selector == "_requestChannelWithCode:identifier:") {
        if (!values) {
            log::warning("Incoming channel request without aux payload");
            co_return false;
        }
        if (values->size() < 2) {
            log::warning("Incoming channel request missing aux values");
            co_return false;
        }
        if ((*values)[0].kind() != AuxValue::Kind::U32) {
            log::warning("Incoming channel request aux[0] is not U32");
            co_return false;
        }
        std::string identifier;
        try {
            identifier = decodeIdentifier((*values)[1]);
        } catch (const QuellinkError& e) {
            log::warning(std::string("Failed to decode incoming channel identifier: ") + e.what());
            co_return false;
        }
        const auto local = negated(static_cast<std::int32_t>((*values)[0].u32Value()));
        std::size_t opened = 0;
        for (const auto& [code, metadata] : shared.channelMetadata) opened += metadata.openedByDevice ? 1 : 0;
        if (opened >= maxDeviceChannels && !shared.channelMetadata.count(local)) {
            log::warning("Incoming channel request refused: the device has " + std::to_string(opened) +
                         " channels open already");
            co_return true;
        }
        co_await acceptDeviceChannel(shared, message, (*values)[0].u32Value(), std::move(identifier));
        co_return true;
    }

    if (selector == "_channelCanceled:") {
        if (const auto* first = firstArgument(values, "Incoming channel cancellation without aux payload",
                                              "Incoming channel cancellation missing channel code")) {
            try {
                auto code = decodeChannelCode(*first);
                log::debug("Remote cancelled channel " + std::to_string(code));
                shared.removeChannel(code);
            } catch (const QuellinkError& e) {
                log::warning(std::string("Failed to decode incoming channel cancellation: ") + e.what());
            }
        }
        co_return true;
    }
    co_return false;
}

void readerExit(RemoteServerShared& shared, const QuellinkError& error) {
    log::warning("[" + shared.label + "] RemoteServer reader exiting: " + error.what() + " (" + error.debugText() + ")");
    shared.failPendingReplies();
    shared.markClosed();
}

// Reads one message and routes it, each handled whole before the next.
Awaitable<void> routeNext(RemoteServerShared& shared, ReadWrite& stream) {
    auto message = co_await readDtxMessage(stream);
    if (log::enabled(log::Level::debug)) log::debug("[" + shared.label + "] Read message: " + message.debugText());
    if (dispatchPendingReply(shared, message)) co_return;
    if (co_await handleControlMessage(shared, message)) co_return;
    shared.enqueueMessage(std::move(message));
}

QuellinkError asQuellinkError(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const QuellinkError& e) {
        return e;
    } catch (const IoError& e) {
        return QuellinkError::socket(e);
    } catch (const std::exception& e) {
        return QuellinkError(QuellinkError::Kind::InternalError, e.what());
    }
}

Awaitable<void> runReader(std::shared_ptr<RemoteServerShared> shared, std::shared_ptr<ReadWrite> stream) {
    std::exception_ptr failure;
    while (!failure) {
        try {
            co_await routeNext(*shared, *stream);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A dropped client cancels the reader: it just ends.
    if (shared->abandoned) co_return;
    readerExit(*shared, asQuellinkError(failure));
}

// --- Method calls

Awaitable<std::optional<ReplyReceiver>> sendMethodShared(RemoteServerShared& shared, std::int32_t channel,
                                                         std::uint32_t identifier, std::optional<PropertyList> method,
                                                         std::optional<std::vector<AuxValue>> args,
                                                         bool expectsReply, bool waitForReply) {
    Message call;
    call.messageHeader.identifier = identifier;
    call.messageHeader.channel = channel;
    call.messageHeader.expectsReply = expectsReply;
    call.payloadHeader.msgType = 2;
    call.data = std::move(method);
    if (args) call.aux = Aux{std::move(*args), {}};
    if (log::enabled(log::Level::debug)) log::debug("[" + shared.label + "] Sending message: " + call.debugText());

    std::optional<ReplyReceiver> receiver;
    if (waitForReply) {
        auto [sender, slot] = replySlot(shared.executor);
        // Registered before any byte goes out, so the reply finds its waiter.
        shared.pendingReplies.insert_or_assign(identifier, std::move(sender));
        receiver.emplace(std::move(slot));
    }
    std::exception_ptr failure;
    try {
        co_await shared.writeAll(call.serialize());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (waitForReply) shared.pendingReplies.erase(identifier);
        std::rethrow_exception(failure);
    }
    co_return receiver;
}

Awaitable<void> callMethodShared(RemoteServerShared& shared, std::int32_t channel, std::optional<PropertyList> method,
                                 std::optional<std::vector<AuxValue>> args, bool expectsReply) {
    auto identifier = ++shared.nextMessageId;
    co_await sendMethodShared(shared, channel, identifier, std::move(method), std::move(args), expectsReply, false);
}

}  // namespace

// --- The client

Awaitable<RemoteServerClient> RemoteServerClient::fromStream(OwnedStream stream) {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<ReadWrite> shared_stream(std::move(stream));
    auto shared = std::make_shared<RemoteServerShared>(executor, shared_stream);
    shared->channels.emplace(0, std::make_shared<ChannelQueue>(executor));
    shared->channelMetadata.emplace(0, ChannelMetadata{"ctrl", 0, false});
    auto signal = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(executor, runReader(shared, shared_stream),
                   asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
    co_return RemoteServerClient(std::move(shared), std::move(signal));
}

RemoteServerClient::RemoteServerClient(RemoteServerClient&& other) noexcept
    : shared_(std::move(other.shared_)), reader_(std::move(other.reader_)) {}

RemoteServerClient::~RemoteServerClient() {
    if (!reader_) return;
    shared_->abandoned = true;
    reader_->emit(asio::cancellation_type::terminal);
}

Awaitable<Message> RemoteServerClient::readMessage(std::int32_t channel) {
    using namespace asio::experimental::awaitable_operators;
    auto queue = shared_->getChannelQueueShared(channel);
    if (!queue) throw dvtError({DvtErrorKind::UnknownChannel, magnitude(channel), {}, {}});
    for (;;) {
        if (!queue->messages.empty()) {
            auto message = std::move(queue->messages.front());
            queue->messages.pop_front();
            co_return message;
        }
        if (shared_->closed) throw connectionClosed();
        // Nothing runs between the look at the queue and the start of the
        // wait (one thread), so neither an arrival nor a close is missed.
        auto woke = co_await (queue->arrived.wait() || shared_->closedSignal.wait());
        if (woke.index() == 1) throw connectionClosed();
    }
}

std::shared_ptr<ChannelQueue> RemoteServerClient::getChannelQueue(std::int32_t code) const {
    return shared_->getChannelQueueShared(code);
}

void RemoteServerClient::ensureChannelRegistered(std::int32_t code) {
    shared_->ensureChannelRegisteredShared(code);
}

void RemoteServerClient::registerChannelMetadata(std::int32_t code, std::string identifier, bool openedByDevice) {
    shared_->registerChannelMetadata(code, std::move(identifier), openedByDevice);
}

Awaitable<std::optional<ReplyReceiver>> RemoteServerClient::sendMethod(std::int32_t channel, std::uint32_t identifier,
                                                                       std::optional<PropertyList> method,
                                                                       std::optional<std::vector<AuxValue>> args,
                                                                       bool expectsReply, bool waitForReply) {
    co_return co_await sendMethodShared(*shared_, channel, identifier, std::move(method), std::move(args),
                                        expectsReply, waitForReply);
}

Awaitable<void> RemoteServerClient::callMethod(std::int32_t channel, std::optional<PropertyList> method,
                                               std::optional<std::vector<AuxValue>> args, bool expectsReply) {
    co_await callMethodShared(*shared_, channel, std::move(method), std::move(args), expectsReply);
}

Awaitable<Message> RemoteServerClient::callMethodWithReply(std::int32_t channel, std::string selector,
                                                           std::optional<std::vector<AuxValue>> args) {
    auto shared = shared_;
    auto identifier = ++shared->nextMessageId;
    auto receiver = co_await sendMethodShared(*shared, channel, identifier, PropertyList(std::move(selector)),
                                              std::move(args), true, true);
    auto reply = co_await receiver->receive();
    if (reply) co_return std::move(*reply);
    shared->pendingReplies.erase(identifier);
    if (shared->closed) throw connectionClosed();
    throw unexpected();
}

Awaitable<Channel> RemoteServerClient::makeChannel(std::string identifier) {
    auto code = shared_->nextChannelCode.fetch_add(1);
    // Recorded before the request, so what the device sends on the channel
    // as soon as it accepts finds its queue.
    shared_->registerChannelMetadata(code, identifier, false);
    shared_->ensureChannelRegisteredShared(code);
    std::vector<AuxValue> args{AuxValue::u32(static_cast<std::uint32_t>(code)),
                               AuxValue::array(archive(PropertyList(identifier)))};
    auto reply = co_await callMethodWithReply(0, "_requestChannelWithCode:identifier:", std::move(args));
    if (reply.data) {
        log::warning("make_channel: unexpected reply payload: " + plistDebug(*reply.data));
        throw unexpected();
    }
    co_return Channel{shared_, code};
}

Awaitable<void> Channel::callMethod(std::optional<PropertyList> method, std::optional<std::vector<AuxValue>> args,
                                    bool expectsReply) {
    co_await callMethodShared(*client, channelCode, std::move(method), std::move(args), expectsReply);
}

}  // namespace tolvane::quellink::dtx
