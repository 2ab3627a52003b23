/*
 * Carries dictionary messages to one simulator service over a local socket and brings its replies
 * and events back. The first send of either kind, or an explicit resume, opens the connection: a
 * hello naming the service must be answered before a reading thread starts to hand out incoming
 * frames. Replies are matched to waiting handlers by request id, while messages and events go to
 * the event handler. A connection ends once and is never reopened; handlers still waiting then get
 * connectionInvalid.
 */
#include "private/VirtualConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "private/DeviceSocket.h"
#include "private/VirtualDeviceProtocol.h"
#include "foundation/ThreadStart.h"

namespace tolvane::priv {

namespace {

constexpr auto helloTimeout = std::chrono::seconds(5);

XpcValue errorDictionary(const std::string& description) {
    return XpcValue::dictionary({{xpcErrorDescriptionKey, XpcValue::string(description)}});
}

// Reads what is there (waiting for something) into `reader`; false at the
// end of the stream, on a failure or when the receive time-out passed.
bool readInto(int fd, wire::FrameReader& reader) {
    std::uint8_t buffer[65536];
    std::vector<SharedFd> fds;
    const auto got = wire::receiveSome(fd, buffer, fds);
    if (got <= 0) return false;
    reader.feed(std::span(buffer, static_cast<std::size_t>(got)), std::move(fds));
    return true;
}

}  // namespace

struct VirtualConnection::State {
    struct Pending {
        std::shared_ptr<DispatchQueue> queue;  // null: run on the reading thread
        Handler handler;
    };

    explicit State(PortTarget target) : target(std::move(target)) {}
    ~State() {
        // The descriptor is closed only here, when the last holder of the state is gone. The
        // reading thread holds the state too, so the number can't be reused while it still reads.
        if (fd >= 0) ::close(fd);
    }

    const PortTarget target;
    mutable std::mutex mutex;
    // Separate from mutex, so a send that blocks on a full socket holds up other writers but not
    // the reader looking up replies.
    std::mutex writing;
    int fd = -1;
    bool opened = false;
    bool invalid = false;
    std::shared_ptr<DispatchQueue> queue;
    Handler handler;
    std::map<std::uint64_t, Pending> pending;
    std::uint64_t nextId = 1;
    wire::FrameReader reader;

    // Called without the mutex held, so a handler may use the connection again. With a null queue
    // the handler runs on the caller's thread: the reading thread for a reply, or whichever thread
    // ends the connection.
    static void run(const Pending& pending, XpcEvent event, const XpcValue& value) {
        if (!pending.handler) return;
        if (!pending.queue) {
            pending.handler(event, value);
            return;
        }
        pending.queue->async([handler = pending.handler, event, value] { handler(event, value); });
    }

    // The caller must hold mutex. The global queue is wrapped with a deleter that does nothing,
    // because it isn't owned here.
    Pending eventTarget() const {
        return {
            queue ? queue : std::shared_ptr<DispatchQueue>(&DispatchQueue::global(), [](DispatchQueue*) {}),
            handler};
    }

    // Ends the connection once: awaited replies and the event handler learn.
    void invalidate() {
        std::map<std::uint64_t, Pending> waiting;
        Pending events;
        {
            std::lock_guard guard(mutex);
            if (invalid) return;
            invalid = true;
            // Swapped out under the lock, so each waiter is taken either here or by dispatch and
            // none is called twice.
            waiting.swap(pending);
            events = eventTarget();
            // Shutting down, not closing, wakes a reading thread blocked in receive; it then sees
            // the end of the stream.
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
        const auto error = errorDictionary("Connection invalid");
        for (const auto& [id, waiter] : waiting) run(waiter, XpcEvent::connectionInvalid, error);
        run(events, XpcEvent::connectionInvalid, error);
    }

    bool write(wire::FrameKind kind, std::uint64_t id, const XpcValue& value) {
        std::lock_guard guard(writing);
        return wire::sendFrame(fd, wire::Frame{kind, id, 0, value});
    }

    void dispatch(wire::Frame frame) {
        if (frame.kind == wire::FrameKind::reply || frame.kind == wire::FrameKind::error) {
            Pending waiter;
            {
                std::lock_guard guard(mutex);
                // A request sent with id 2 waits under key 2 and is found by the frame whose
                // replyTo is 2.
                auto found = pending.find(frame.replyTo);
                if (found == pending.end()) return;  // a reply nobody waits for any more
                waiter = std::move(found->second);
                pending.erase(found);
            }
            if (frame.kind == wire::FrameKind::reply) {
                run(waiter, XpcEvent::message, frame.value);
            } else {
                const auto* description = frame.value[virtualdevice::errorDescriptionKey].asString();
                // Only this one request fails; the connection stays open for the others.
                run(waiter, XpcEvent::connectionInterrupted,
                    errorDictionary(description ? *description : "Connection interrupted"));
            }
            return;
        }
        if (frame.kind == wire::FrameKind::message || frame.kind == wire::FrameKind::event) {
            Pending events;
            {
                std::lock_guard guard(mutex);
                if (invalid) return;
                events = eventTarget();
            }
            run(events, XpcEvent::message, frame.value);
        }
    }

    void readUntilEnd() {
        setCurrentThreadName("tolvane.simulator.socket");
        // One receive can bring several frames or part of one, so complete frames are drained
        // before the next blocking read.
        while (readInto(fd, reader)) {
            while (auto frame = reader.next()) dispatch(std::move(*frame));
            if (reader.error()) {
                Log::error(fmt::format("simulator {} connection: malformed frame ({})", target.service,
                                       *reader.error()));
                break;
            }
        }
        invalidate();
    }
};

VirtualConnection::VirtualConnection(PortTarget target)
    : state_(std::make_shared<State>(std::move(target))) {}

VirtualConnection::~VirtualConnection() {
    cancel();
    // From the reader itself, it is let go.
    reader_.join();
}

void VirtualConnection::setTargetQueue(std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard guard(state_->mutex);
    state_->queue = std::move(queue);
}

void VirtualConnection::setEventHandler(Handler handler) {
    std::lock_guard guard(state_->mutex);
    state_->handler = std::move(handler);
}

void VirtualConnection::resume() {
    open();
}

void VirtualConnection::cancel() {
    {
        std::lock_guard guard(state_->mutex);
        state_->opened = true;  // a cancelled connection never opens
    }
    state_->invalidate();
}

// Gives nothing on success, else the reason. The mutex is held through the whole handshake, so a
// second caller waits and doesn't connect again.
std::optional<std::string> VirtualConnection::open() {
    auto& s = *state_;
    std::unique_lock guard(s.mutex);
    if (s.opened) {
        if (s.invalid) return std::string("Connection invalid");
        return std::nullopt;
    }
    s.opened = true;
    auto refuse = [&](std::string why) -> std::optional<std::string> {
        // invalidate takes the same non-recursive mutex, so it has to be released first.
        guard.unlock();
        s.invalidate();
        return why;
    };
    try {
        s.fd = wire::connectInFolder(s.target.runtimeFolder, virtualdevice::socketName);
    } catch (const TolvaneError& error) {
        return refuse(fmt::format("the simulator isn't running ({})", error.what()));
    }
    const auto helloId = s.nextId++;
    const auto hello =
        XpcValue::dictionary({{virtualdevice::helloServiceKey, XpcValue::string(s.target.service)},
                              {virtualdevice::helloProtocolKey, XpcValue::uint64(wire::protocolVersion)}});
    if (!wire::sendFrame(s.fd, wire::Frame{wire::FrameKind::hello, helloId, 0, hello}))
        return refuse("the simulator closed the connection");
    // The limit applies to each receive, not to the handshake as a whole. Only whole seconds are
    // passed on; a helloTimeout under one second would become 0, which means no limit.
    timeval limit{std::chrono::duration_cast<std::chrono::seconds>(helloTimeout).count(), 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::optional<wire::Frame> answer;
    while (!(answer = s.reader.next()) && !s.reader.error()) {
        if (!readInto(s.fd, s.reader)) return refuse("the simulator didn't answer the connection");
    }
    if (!answer) return refuse(fmt::format("the simulator's answer didn't read ({})", *s.reader.error()));
    if (answer->kind != wire::FrameKind::reply) {
        const auto* description = answer->value[virtualdevice::errorDescriptionKey].asString();
        return refuse(description ? *description : "the simulator refused the connection");
    }
    // The limit is lifted for the reading thread: a quiet connection would otherwise end after
    // five seconds, as readInto doesn't tell a time-out from a close.
    timeval forever{0, 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
    reader_ = OwnThread([state = state_] { state->readUntilEnd(); });
    return std::nullopt;
}

void VirtualConnection::send(const XpcValue& message) {
    if (open()) return;
    auto& s = *state_;
    std::uint64_t id;
    {
        std::lock_guard guard(s.mutex);
        if (s.invalid) return;
        id = s.nextId++;
    }
    if (!s.write(wire::FrameKind::message, id, message)) s.invalidate();
}

void VirtualConnection::sendWithReply(const XpcValue& message, std::shared_ptr<DispatchQueue> queue,
                                      Handler reply) {
    // The result can be ignored: a refused opening has marked the connection invalid, and the
    // check below then leads to the reply handler being told.
    open();
    auto& s = *state_;
    State::Pending waiter{std::move(queue), std::move(reply)};
    std::uint64_t id = 0;
    {
        std::lock_guard guard(s.mutex);
        if (!s.invalid) {
            id = s.nextId++;
            // Stored before the request is written, since the reply may arrive before write
            // returns. Ids start at 1, which leaves 0 free to mean that none was given.
            s.pending[id] = waiter;
        }
    }
    if (id == 0) {
        // Too late to wait: the reply handler hears of the end at once.
        State::run(waiter, XpcEvent::connectionInvalid, errorDictionary("Connection invalid"));
        return;
    }
    if (!s.write(wire::FrameKind::request, id, message)) s.invalidate();
}

// Blocks the caller, so it must not run on the reading thread, which would wait for a reply that
// only it can read. The time-out starts after the request is sent; time spent opening the
// connection comes on top.
std::optional<XpcValue> VirtualConnection::request(const XpcValue& message,
                                                   std::chrono::milliseconds timeout) {
    // Shared with the handler, which stays in pending after a time-out, so a late reply still has
    // a promise to fill.
    auto answer = std::make_shared<std::promise<std::optional<XpcValue>>>();
    auto result = answer->get_future();
    sendWithReply(message, nullptr, [answer](XpcEvent event, const XpcValue& value) {
        answer->set_value(event == XpcEvent::message ? std::optional<XpcValue>(value) : std::nullopt);
    });
    if (result.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return result.get();
}

bool VirtualConnection::isInvalid() const {
    std::lock_guard guard(state_->mutex);
    return state_->invalid;
}

const PortTarget& VirtualConnection::target() const {
    return state_->target;
}

}  // namespace tolvane::priv
