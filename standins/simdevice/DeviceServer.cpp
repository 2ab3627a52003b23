/*
 * Accepts clients on a listening socket and serves each on a thread of its own. The acceptor
 * thread polls the listener together with an eventfd that stop writes to; each client becomes a
 * Connection in a map, and its thread runs serve, which takes a hello, opens a session and then
 * passes messages to it. Replies and events leave through Connection::send. A thread marks its
 * connection finished as it ends, and the acceptor joins it on a later pass. mutex_ guards the map
 * and the stop flag, while each connection's own mutex covers writing and closing its socket.
 */
#include "DeviceServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "DeviceServices.h"
#include "logging/Log.h"
#include "private/DeviceSocket.h"
#include "private/VirtualDeviceProtocol.h"

namespace tolvane::simdevice {

namespace protocol = priv::virtualdevice;
using priv::XpcValue;
using priv::wire::Frame;
using priv::wire::FrameKind;

// One client: its socket (written by its own thread and by event senders,
// one frame at a time) and the thread that reads it.
struct DeviceServer::Connection {
    std::mutex writing;
    int fd = -1;
    std::string service = "hello";  // once the hello named it
    // Set by the first write that fails and never cleared: later sends give up at once, so no
    // frame follows one that may have been cut short.
    bool failed = false;
    std::atomic<std::uint64_t> nextId{1};
    OwnThread thread;
    std::atomic<bool> finished{false};

    // A client that stops reading would hold up whoever sends to it, the
    // device's own event thread among them: a write that can't go on within
    // the socket's send time-out ends the connection.
    bool send(FrameKind kind, std::uint64_t replyTo, XpcValue value) {
        std::lock_guard guard(writing);
        if (fd < 0 || failed) return false;
        // The id is taken under the lock, so ids rise in the order in which the frames go out.
        if (priv::wire::sendFrame(fd, Frame{kind, nextId++, replyTo, std::move(value)})) return true;
        failed = true;
        if (errno == EAGAIN || errno == EWOULDBLOCK) Log::error(fmt::format("{}: the client stopped reading", service));
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    void error(std::uint64_t replyTo, const std::string& code, const std::string& description) {
        send(FrameKind::error, replyTo,
             XpcValue::dictionary({{protocol::errorKey, XpcValue::string(code)},
                                   {protocol::errorDescriptionKey, XpcValue::string(description)}}));
    }
    // Wakes the reading thread; the descriptor stays until it is done.
    void shutDown() {
        std::lock_guard guard(writing);
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    void close() {
        // The lock keeps the descriptor from being closed under a sender in the middle of a write,
        // when its number could be reused for another file. The -1 left behind makes later sends
        // return false.
        std::lock_guard guard(writing);
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

namespace {

constexpr time_t sendTimeoutSeconds = 2;
// How long the acceptor waits before it tries again when the process is out
// of descriptors: the listening socket stays readable meanwhile.
constexpr int exhaustedBackOffMs = 100;

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

const char* kindName(FrameKind kind) {
    switch (kind) {
    case FrameKind::hello: return "hello";
    case FrameKind::message: return "message";
    case FrameKind::request: return "request";
    case FrameKind::reply: return "reply";
    case FrameKind::event: return "event";
    case FrameKind::error: return "error";
    }
    return "?";
}

}  // namespace

DeviceServer::DeviceServer(DeviceServices& services, const std::filesystem::path& runtime) : services_(services) {
    // The listener, the wake descriptor and the spare have to exist before the acceptor starts,
    // since its loop uses all three from its first pass.
    listener_ = priv::wire::listenInFolder(runtime, protocol::socketName);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    holdSpare();
    acceptor_ = OwnThread([this] { acceptLoop(); });
}

DeviceServer::~DeviceServer() { stop(); }

void DeviceServer::stop() {
    {
        std::lock_guard guard(mutex_);
        // A repeated call does nothing, so the destructor can follow an explicit stop.
        if (stopped_) return;
        stopped_ = true;
    }
    std::uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable after this one write: the acceptor sees it
    // whether it is in its main poll or in the back-off.
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    // The acceptor has to be gone before its descriptors are closed. After the join no new
    // connection can be added either, so the swap below gets them all.
    acceptor_.join();
    ::close(listener_);
    ::close(wake_);
    if (spare_ >= 0) ::close(spare_);
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
    {
        std::lock_guard guard(mutex_);
        connections.swap(connections_);
    }
    // All the sockets are shut down before the first wait, so the threads wind up side by side
    // rather than one after another.
    for (auto& [id, connection] : connections) connection->shutDown();
    // Each connection's thread closes its socket: it runs, however late.
    for (auto& [id, connection] : connections) connection->thread.wait();
}

void DeviceServer::acceptLoop() {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    bool exhausted = false;
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            Log::error(fmt::format("device socket: poll failed ({})", std::strerror(errno)));
            return;
        }
        if (watched[1].revents) return;
        // The reserve comes before any client: another thread may have taken
        // its slot while it was given up for a turn-away, and without it the
        // next client kept waiting would never be told.
        holdSpare();
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Other failures, such as a client that left before it was accepted, concern that one
            // client only, so the loop goes back to polling.
            if (!outOfDescriptors(errno)) continue;
            if (!exhausted) Log::error(fmt::format("device socket: out of descriptors ({}); clients are turned away "
                                                   "until some close", std::strerror(errno)));
            exhausted = true;
            reapFinished();
            turnAwayWaitingClient();
            pollfd wake{wake_, POLLIN, 0};
            // Only the wake descriptor is polled here: the waiting clients keep the listener
            // readable, and polling it too would return at once and spin. A positive result means
            // stop was called.
            if (::poll(&wake, 1, exhaustedBackOffMs) > 0) return;
            continue;
        }
        if (exhausted) Log::info("device socket: serving clients again");
        exhausted = false;
        reapFinished();
        // With this time-out a blocked write fails with EAGAIN after 2 seconds, which
        // Connection::send reports as a client that stopped reading.
        const timeval sendTimeout{sendTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        std::lock_guard guard(mutex_);
        connections_[nextConnection_++] = connection;
        // The thread's function holds its own shared pointer, so the connection outlives its
        // removal from the map for as long as serve uses it.
        connection->thread = OwnThread([this, connection] { serve(connection); });
    }
}

// The descriptor kept in reserve makes room for one accept: the client at
// the head of the queue learns at once that it won't be served, rather than
// waiting unanswered.
void DeviceServer::turnAwayWaitingClient() {
    if (spare_ < 0) return;
    ::close(spare_);
    spare_ = -1;
    // Another thread may take the freed slot first. Then this accept fails too, the spare may stay
    // at -1, and the acceptor's next pass tries to open it again.
    if (int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) ::close(fd);
    holdSpare();
}

void DeviceServer::holdSpare() {
    if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void DeviceServer::reapFinished() {
    std::vector<std::shared_ptr<Connection>> done;
    {
        std::lock_guard guard(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->second->finished) {
                done.push_back(it->second);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock. `finished` is the last thing serve sets, so the wait is short.
    for (auto& connection : done) connection->thread.join();
}

void DeviceServer::serve(const std::shared_ptr<Connection>& connection) {
    priv::wire::FrameReader reader;
    std::unique_ptr<ServiceSession> session;
    std::string service = "hello";
    // The sink goes to the service and can outlast the client. A weak pointer keeps it from
    // holding the connection alive, and events for a client that is gone are dropped.
    std::weak_ptr<Connection> weak = connection;
    EventSink events = [weak](XpcValue event) {
        if (auto alive = weak.lock()) alive->send(FrameKind::event, 0, std::move(event));
    };

    // False when the connection ends here.
    auto take = [&](Frame& frame) -> bool {
        // Until a hello has opened a session, any other kind of frame ends the connection. After
        // that, a second hello is refused by the kind check below.
        if (!session) {
            if (frame.kind != FrameKind::hello) {
                Log::error(fmt::format("{}: malformed frame (a {} before the hello)", service, kindName(frame.kind)));
                return false;
            }
            auto* name = frame.value[protocol::helloServiceKey].asString();
            auto version = frame.value[protocol::helloProtocolKey].asUint64();
            if (!name) {
                Log::error(fmt::format("{}: malformed frame (a hello without a service)", service));
                return false;
            }
            // A hello without a readable version compares unequal as well and gets the same
            // refusal.
            if (version != priv::wire::protocolVersion) {
                auto why = fmt::format("protocol {} is not spoken here",
                                       frame.value[protocol::helloProtocolKey].description());
                Log::error(fmt::format("{}: {}", *name, why));
                connection->error(frame.id, protocol::badProtocolError, why);
                return false;
            }
            std::string refusal;
            session = services_.open(*name, events, &refusal);
            if (!session) {
                Log::error(fmt::format("{}: {}", *name, refusal));
                connection->error(frame.id, protocol::noServiceError, refusal);
                return false;
            }
            service = *name;
            {
                // The session already has the event sink, so another thread may be in
                // Connection::send, which reads this name for its log line.
                std::lock_guard guard(connection->writing);
                connection->service = service;
            }
            return connection->send(FrameKind::reply, frame.id, XpcValue::dictionary());
        }
        if (frame.kind != FrameKind::message && frame.kind != FrameKind::request) {
            Log::error(fmt::format("{}: malformed frame (a {} from the client)", service, kindName(frame.kind)));
            return false;
        }
        bool request = frame.kind == FrameKind::request;
        auto outcome = serveMessage(*session, service, frame.value, request);
        // A one-way message gets no answer, not even when serving it failed.
        if (!request) return true;
        if (outcome.reply) {
            // The result can be ignored: a failed send has shut the socket down, so the next
            // receive ends the loop.
            connection->send(FrameKind::reply, frame.id, std::move(*outcome.reply));
        } else {
            connection->error(frame.id, outcome.errorCode, outcome.errorDescription);
        }
        return true;
    };

    std::vector<std::uint8_t> buffer(64 * 1024);
    for (bool open = true; open;) {
        std::vector<priv::SharedFd> fds;
        auto n = priv::wire::receiveSome(connection->fd, buffer, fds);
        if (n <= 0) {
            if (reader.buffered() > 0) Log::info(fmt::format("{}: the client left in the middle of a frame", service));
            break;
        }
        reader.feed(std::span(buffer).first(std::size_t(n)), std::move(fds));
        // One read can bring several frames or just a piece of one. The reader keeps the rest: a
        // frame of 150 KiB needs at least three reads of this 64 KiB buffer before next returns
        // it.
        while (open) {
            auto frame = reader.next();
            if (!frame) break;
            open = take(*frame);
        }
        // Checked after the loop, so whole frames that came before the malformed bytes are still
        // served.
        if (open && reader.error()) {
            Log::error(fmt::format("{}: malformed frame ({})", service, *reader.error()));
            open = false;
        }
    }
    // The session goes first, while the descriptor is still open. `finished` comes last because
    // the acceptor joins this thread once it sees the flag, and would be held up by any work left
    // after it.
    session.reset();
    connection->close();
    connection->finished = true;
}

}  // namespace tolvane::simdevice
