#include "RemoteXpcServer.h"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "appledevice/AcceptLoop.h"
#include "foundation/ThreadStart.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::appledevice {

namespace {

using quellink::QuellinkError;
using quellink::xpc::XPCMessage;

// A message whose header claims more than this ends the connection: no
// request a host sends comes near it.
constexpr std::uint64_t largestRequestBody = 64ull << 20;
// Nor does a file the host pushes (a disk image) come near this.
constexpr std::size_t largestFileTransfer = 256ull << 20;
constexpr std::uint32_t fileTransferRequestFlag = 0x100000;
// The host's opening: the root stream's last message carries this flag, the
// reply stream's first one InitHandshake.
constexpr std::uint32_t rootOpenedFlag = 0x200;
constexpr std::uint32_t rootStreamId = 1;
constexpr std::uint32_t replyStreamId = 3;

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void wake(int eventFd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(eventFd, &one, sizeof one);
}

void drain(int eventFd) {
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(eventFd, &count, sizeof count);
}

}  // namespace

struct RemoteXpcConnection::Impl {
    // What a stream has still to send, one message an entry: each goes out
    // in DATA frames of its own, as a device sends them, since hosts read
    // one message from each frame and drop whatever follows it there.
    struct Outgoing {
        std::deque<std::vector<std::uint8_t>> messages;
        std::size_t offset = 0;  // into the first message
        bool providing = false;  // a data provider of ours is on the stream
    };

    int fd;
    int wakeFd;
    std::shared_ptr<Handler> handler;
    RemoteXpcConnection* owner = nullptr;
    // Guards the session: the handler sends from inside its callbacks, other
    // threads from outside.
    std::recursive_mutex mutex;
    nghttp2_session* session = nullptr;
    std::map<std::int32_t, std::vector<std::uint8_t>> incoming;
    // Streams that carry a file: its message id and the bytes so far.
    struct FileStream {
        std::uint64_t messageId = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::map<std::int32_t, FileStream> files;
    std::map<std::int32_t, Outgoing> outgoing;
    std::vector<std::uint8_t> pendingWrite;
    // Which of the host's opening messages have come and been answered.
    bool rootDictionaryAnswered = false;
    bool rootOpened = false;
    bool replyOpened = false;
    std::atomic<bool> stopping{false};
    std::string failure;

    Impl(int fd, std::shared_ptr<Handler> handler)
        : fd(fd), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), handler(std::move(handler)) {}

    ~Impl() {
        if (session) nghttp2_session_del(session);
        ::close(fd);
        ::close(wakeFd);
    }

    static ssize_t provide(nghttp2_session*, std::int32_t streamId, std::uint8_t* buffer, std::size_t length,
                           std::uint32_t* dataFlags, nghttp2_data_source*, void* user) {
        auto& self = *static_cast<Impl*>(user);
        auto& out = self.outgoing[streamId];
        while (!out.messages.empty() && out.messages.front().empty()) out.messages.pop_front();
        // The stream stays open for later answers.
        if (out.messages.empty()) return NGHTTP2_ERR_DEFERRED;
        const auto& message = out.messages.front();
        // This frame ends where the message does (or where the frame must).
        const auto n = std::min(message.size() - out.offset, length);
        std::memcpy(buffer, message.data() + out.offset, n);
        out.offset += n;
        if (out.offset == message.size()) {
            out.messages.pop_front();
            out.offset = 0;
        }
        *dataFlags = NGHTTP2_DATA_FLAG_NONE;
        return static_cast<ssize_t>(n);
    }

    static int onData(nghttp2_session*, std::uint8_t, std::int32_t streamId, const std::uint8_t* data,
                      std::size_t length, void* user) {
        auto& self = *static_cast<Impl*>(user);
        if (auto file = self.files.find(streamId); file != self.files.end())
            return self.takeFileBytes(file->second, data, length);
        auto& buffer = self.incoming[streamId];
        buffer.insert(buffer.end(), data, data + length);
        for (;;) {
            std::optional<XPCMessage> message;
            try {
                message = quellink::xpc::RemoteXpcClient::takeMessage(buffer, largestRequestBody);
            } catch (const QuellinkError& error) {
                self.failure = error.debugText();
                return NGHTTP2_ERR_CALLBACK_FAILURE;
            }
            if (!message) return 0;
            if ((message->flags & fileTransferRequestFlag) && !message->message) {
                // What follows on this stream is the file itself.
                auto& file = self.files[streamId];
                file.messageId = message->messageId.value_or(0);
                std::vector<std::uint8_t> rest;
                rest.swap(buffer);
                return self.takeFileBytes(file, rest.data(), rest.size());
            }
            const bool opened = self.answerOpening(static_cast<std::uint32_t>(streamId), *message);
            if (self.handler) {
                self.handler->onMessage(*self.owner, static_cast<std::uint32_t>(streamId), *message);
                if (opened) self.handler->onOpened(*self.owner);
            }
        }
    }

    // Answers a message of the host's opening with the same message on its
    // stream; true when it was the last of the three.
    bool answerOpening(std::uint32_t streamId, const XPCMessage& message) {
        if (rootOpened && replyOpened) return false;
        bool answer = false;
        if (streamId == rootStreamId && !rootDictionaryAnswered && message.message) {
            const auto* dictionary = message.message->dictionary();
            answer = rootDictionaryAnswered = dictionary && dictionary->empty();
        } else if (streamId == rootStreamId && !rootOpened && !message.message && (message.flags & rootOpenedFlag)) {
            answer = rootOpened = true;
        } else if (streamId == replyStreamId && !replyOpened && !message.message &&
                   (message.flags & quellink::xpc::XPCFlag::InitHandshake)) {
            answer = replyOpened = true;
        }
        if (!answer) return false;
        queue(streamId, XPCMessage(message.flags, message.message).encode(0));
        return rootOpened && replyOpened;
    }

    int takeFileBytes(FileStream& file, const std::uint8_t* data, std::size_t length) {
        if (length > largestFileTransfer - file.bytes.size()) {
            failure = "file transfer larger than " + std::to_string(largestFileTransfer) + " bytes";
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        file.bytes.insert(file.bytes.end(), data, data + length);
        return 0;
    }

    static int onFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        auto& self = *static_cast<Impl*>(user);
        if (frame->hd.type != NGHTTP2_DATA || !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
        auto file = self.files.find(frame->hd.stream_id);
        if (file == self.files.end()) return 0;
        FileStream done = std::move(file->second);
        self.files.erase(file);
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
        if (self.handler)
            self.handler->onFileTransfer(*self.owner, static_cast<std::uint32_t>(frame->hd.stream_id), done.messageId,
                                         std::move(done.bytes));
        return 0;
    }

    static int onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t, void* user) {
        auto& self = *static_cast<Impl*>(user);
        self.incoming.erase(streamId);
        self.outgoing.erase(streamId);
        self.files.erase(streamId);
        return 0;
    }

    void start() {
        nghttp2_session_callbacks* callbacks;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Impl::onData);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Impl::onStreamClose);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Impl::onFrame);
        nghttp2_option* option;
        nghttp2_option_new(&option);
        // RemoteXPC opens its streams with empty header blocks: no HTTP semantics.
        nghttp2_option_set_no_http_messaging(option, 1);
        nghttp2_session_server_new2(&session, callbacks, this, option);
        nghttp2_option_del(option);
        nghttp2_session_callbacks_del(callbacks);
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20},
        };
        nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 2);
    }

    void queue(std::uint32_t streamId, std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(mutex);
        if (!session) return;
        const auto id = static_cast<std::int32_t>(streamId);
        auto& out = outgoing[id];
        out.messages.push_back(std::move(bytes));
        if (!out.providing) {
            // A stream is answered with (empty) headers first, then data.
            if (nghttp2_submit_headers(session, NGHTTP2_FLAG_NONE, id, nullptr, nullptr, 0, nullptr) < 0) return;
            nghttp2_data_provider provider{};
            provider.read_callback = &Impl::provide;
            if (nghttp2_submit_data(session, NGHTTP2_FLAG_NONE, id, &provider) == 0) out.providing = true;
        } else {
            nghttp2_session_resume_data(session, id);
        }
        wake(wakeFd);
    }

    // Moves what the session has to send into the pending buffer and writes
    // as much as the socket takes. False when the socket failed.
    bool flushSession() {
        for (;;) {
            const std::uint8_t* data = nullptr;
            const auto n = nghttp2_session_mem_send(session, &data);
            if (n < 0) {
                failure = nghttp2_strerror(static_cast<int>(n));
                return false;
            }
            if (n == 0) break;
            pendingWrite.insert(pendingWrite.end(), data, data + n);
        }
        while (!pendingWrite.empty()) {
            const auto n = ::send(fd, pendingWrite.data(), pendingWrite.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                if (errno == EINTR) continue;
                failure = std::strerror(errno);
                return false;
            }
            pendingWrite.erase(pendingWrite.begin(), pendingWrite.begin() + n);
        }
        return true;
    }

    // Whatever ends the connection, the host sees it end.
    std::string serve() {
        auto reason = serveUntilEnd();
        // The write side only: what the host still sends (an acknowledgement
        // crossing our GOAWAY) must not fail before it reads why.
        ::shutdown(fd, SHUT_WR);
        return reason;
    }

    // Says goodbye with a GOAWAY (error code `code`) as far as the socket takes it.
    void goAway(std::uint32_t code) {
        std::lock_guard lock(mutex);
        nghttp2_session_terminate_session(session, code);
        flushSession();
    }

    std::string serveUntilEnd() {
        setNonBlocking(fd);
        {
            std::lock_guard lock(mutex);
            start();
        }
        std::vector<std::uint8_t> buffer(16384);
        for (;;) {
            bool wantsRead;
            {
                std::lock_guard lock(mutex);
                if (!flushSession()) return failure;
                wantsRead = nghttp2_session_want_read(session) != 0;
                if (!wantsRead && !nghttp2_session_want_write(session) && pendingWrite.empty()) return "session ended";
            }
            if (stopping) {
                goAway(NGHTTP2_NO_ERROR);
                return "stopped";
            }
            pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (pendingWrite.empty() ? 0 : POLLOUT)), 0},
                             {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return std::strerror(errno);
            }
            if (fds[1].revents) drain(wakeFd);
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n == 0) return "peer closed";
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                    return std::strerror(errno);
                }
                std::lock_guard lock(mutex);
                const auto used = nghttp2_session_mem_recv(session, buffer.data(), static_cast<std::size_t>(n));
                if (used < 0) {
                    // Tell the host why before going.
                    const auto reason = failure.empty() ? std::string(nghttp2_strerror(static_cast<int>(used))) : failure;
                    goAway(NGHTTP2_INTERNAL_ERROR);
                    return reason;
                }
            }
        }
    }
};

RemoteXpcConnection::RemoteXpcConnection(int fd, std::shared_ptr<Handler> handler)
    : impl_(std::make_unique<Impl>(fd, std::move(handler))) {
    impl_->owner = this;
}

RemoteXpcConnection::~RemoteXpcConnection() = default;

std::string RemoteXpcConnection::serve() {
    std::string reason = impl_->serve();
    if (impl_->handler) impl_->handler->onClosed(*this);
    return reason;
}

void RemoteXpcConnection::stop() {
    impl_->stopping = true;
    wake(impl_->wakeFd);
}

void RemoteXpcConnection::sendBytes(std::uint32_t streamId, std::vector<std::uint8_t> bytes) {
    impl_->queue(streamId, std::move(bytes));
}

void RemoteXpcConnection::send(std::uint32_t streamId, const XPCMessage& message, std::uint64_t messageId) {
    sendBytes(streamId, message.encode(messageId));
}

void RemoteXpcConnection::sendDictionary(std::uint32_t streamId, const PlistDictionary& body,
                                         std::uint64_t messageId) {
    using quellink::xpc::XPCFlag;
    XPCFlag flags = XPCFlag::AlwaysSet;
    flags |= XPCFlag::DataFlag;
    send(streamId, XPCMessage(flags.bits(), quellink::xpc::XPCObject::fromPlist(PropertyList(body))), messageId);
}

struct RemoteXpcServer::State {
    int listeningFd;
    int wakeFd;
    HandlerFactory factory;
    std::mutex mutex;
    bool stopping = false;
    struct Served {
        std::shared_ptr<RemoteXpcConnection> connection;
        OwnThread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Served> served;

    // Joins the threads of connections that have ended and lets their
    // sockets go, so a device that lives long doesn't pile them up.
    void reapEnded() {
        for (auto it = served.begin(); it != served.end();) {
            if (!it->ended->load()) {
                ++it;
                continue;
            }
            it->thread.join();
            it = served.erase(it);
        }
    }
};

RemoteXpcServer::RemoteXpcServer(int listeningFd, HandlerFactory factory)
    : state_(std::make_shared<State>()) {
    state_->listeningFd = listeningFd;
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state_->factory = std::move(factory);
}

RemoteXpcServer::~RemoteXpcServer() {
    stop();
    ::close(state_->wakeFd);
}

void RemoteXpcServer::start() {
    auto state = state_;
    // A connection that ends wakes the loop: its thread is joined and its
    // socket let go then, not only when the next host comes.
    AcceptLoop::shared().add(state->wakeFd, [state] {
        drain(state->wakeFd);
        std::lock_guard lock(state->mutex);
        state->reapEnded();
    });
    AcceptLoop::shared().add(state->listeningFd, [state] {
        std::lock_guard lock(state->mutex);
        if (state->stopping) return;
        state->reapEnded();
        for (;;) {
            const int fd = ::accept4(state->listeningFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            auto connection = std::make_shared<RemoteXpcConnection>(fd, state->factory());
            auto ended = std::make_shared<std::atomic<bool>>(false);
            // The wake-up descriptor outlives every connection's thread:
            // stop() joins them all before the server closes it.
            OwnThread thread([connection, ended, wakeFd = state->wakeFd] {
                connection->serve();
                *ended = true;
                wake(wakeFd);
            });
            state->served.push_back({std::move(connection), std::move(thread), std::move(ended)});
        }
    });
    started_ = true;
}

void RemoteXpcServer::stop() {
    if (std::exchange(started_, false)) {
        AcceptLoop::shared().remove(state_->listeningFd);
        AcceptLoop::shared().remove(state_->wakeFd);
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        for (auto& entry : state_->served) entry.connection->stop();
    }
    // Connections still waiting to be accepted are refused with the socket.
    if (state_->listeningFd >= 0) {
        ::close(state_->listeningFd);
        state_->listeningFd = -1;
    }
    std::vector<State::Served> served;
    {
        std::lock_guard lock(state_->mutex);
        served.swap(state_->served);
    }
    for (auto& entry : served) entry.thread.join();
}

std::uint16_t RemoteXpcServer::port() const {
    if (state_->listeningFd < 0) return 0;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(state_->listeningFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

}  // namespace tolvane::appledevice
