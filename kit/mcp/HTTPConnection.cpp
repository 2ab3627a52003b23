#include "mcp/HTTPConnection.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "mcp/HTTPBodyBudget.h"
#include "mcp/HTTPServingPool.h"
#include "mcp/JSONRPC.h"
#include "platform/IOQueue.h"
#include "platform/LargeBlocks.h"
#include "platform/SocketIO.h"
#include "platform/SocketWatcher.h"

namespace tolvane {

namespace {

// Reads take at most this much at a time; a connection keeps only what it
// has not parsed yet, so its memory grows with what arrives.
constexpr std::size_t receiveSize = 65'536;
// A write that makes no progress for this long means a peer that does not
// read: the connection closes.
constexpr double sendStallSeconds = 60;
// How long a serving thread looks for its client's next request before it
// leaves the connection to the socket watcher. A client that asks again at
// once is served without the wake-up of another thread, which costs more
// than this on a virtual machine; one that doesn't costs the thread only
// this much, so that a thread is held only while an answer is made.
constexpr std::chrono::microseconds nextRequestPoll{50};
// What the socket watcher reads of a waiting connection at one time, so one
// busy connection cannot hold it up.
constexpr std::size_t watcherReadLimit = 1'048'576;
// A body from this size on is large: its room is a mapping of its own
// (refusalForBody), and once it is answered and gone the allocator gives
// back what reading it took: otherwise the arenas stay as large as the
// body's parse made them.
constexpr std::size_t largeBodySize = 1'048'576;
// How long, at most, a client that is refused while it still sends its body
// is read (and what it sends dropped) so that it can read the refusal.
constexpr double refusedBodySeconds = 10;
// And how much of it, in largest bodies allowed.
constexpr std::size_t refusedBodyFactor = 4;
// A client that stops sending it for this long is not waited for.
constexpr double refusedBodyQuietSeconds = 2;
// An interim answer, which every HTTP/1.1 client reads past: written only to
// learn whether a peer that ended its side is still there to read.
constexpr char stillThere[] = "HTTP/1.1 100 Continue\r\n\r\n";

// Seconds of system uptime (the process clock's monotonic reading), so that
// setting the wall clock closes nothing.
double uptime() {
    return std::chrono::duration<double>(Clock::shared()->monotonic().time_since_epoch()).count();
}

std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// The serving thread waits in its own writes; answers go out at once, and a
// write stuck behind a peer that does not read gives up. Reads never wait:
// the socket watcher tells when there is something to read.
int prepared(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval stall{};
    stall.tv_sec = static_cast<time_t>(sendStallSeconds);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    return fd;
}

// The work a serving thread runs once its answer is out; none on other threads.
thread_local std::vector<std::function<void()>>* pendingAfterAnswer = nullptr;
// The open flag of the connection whose handler runs on this thread.
thread_local std::shared_ptr<const std::atomic<bool>> servedOpen;

void runQuietly(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
    }
}

// Collects the work of one request for as long as it is being answered and
// runs it when the answer is out, whichever way it went.
class AfterAnswer {
public:
    AfterAnswer() : outer_(std::exchange(pendingAfterAnswer, &work_)) {}
    ~AfterAnswer() {
        pendingAfterAnswer = outer_;
        for (const auto& work : work_) runQuietly(work);
    }
    AfterAnswer(const AfterAnswer&) = delete;
    AfterAnswer& operator=(const AfterAnswer&) = delete;

private:
    std::vector<std::function<void()>> work_;
    std::vector<std::function<void()>>* outer_;
};

HTTPRequest requestOf(HTTPRawRequest head) {
    return HTTPRequest{std::move(head.method), std::move(head.headers), std::nullopt, std::move(head.path)};
}

bool asksToClose(const HTTPRequest& request) {
    const auto connection = request.headers.find("connection");
    return connection != request.headers.end() && text::lowercased(connection->second) == "close";
}

}  // namespace

struct HTTPConnection::Impl {
    enum class Phase { created, waiting, serving, draining, closed };

    const std::shared_ptr<IOQueue> queue;
    const int fd;
    const Handler handler;
    const HeadCheck headCheck;
    const Credentials credentials;
    const Limits limits;
    const std::function<void()> onClose;
    // True until the connection closes.
    const std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);

    // The reading side's: the socket watcher's while the connection waits,
    // the serving thread's while it serves; handed over under `mutex`.
    HTTPParser parser;
    std::vector<std::uint8_t> unread;  // bytes read past the last request
    std::size_t unreadAt = 0;
    std::optional<HTTPRequest> head;  // the head of the request being read
    std::size_t bodyHeld = 0;          // taken from the body budget for it
    bool headIsHTTP11 = false;
    bool headIsOwners = false;  // it showed the owner's credentials
    bool peerEnded = false;
    // While draining: what more of a refused body is read and dropped.
    std::size_t drainLeft = 0;
    // It once held more than one read takes, or a head too large to read:
    // what that took is given back to the system once it goes.
    bool readLarge = false;

    mutable std::mutex mutex;  // guards what follows
    Phase phase = Phase::created;
    bool answering = false;    // the handler runs, or its answer is being written
    bool answerBegun = false;  // bytes of that answer went out
    std::optional<double> writingSince;  // a write of the answer waits for the peer since then
    double lastWriteBegan = 0;  // when the answer's latest write began
    // When the last write of the last whole answer began: the peer can't
    // have read it, nor asked again, before then, so answers to peers that
    // ask one after another keep their order here, whichever thread notes
    // its end first.
    std::optional<double> answeredAt;
    bool mayAskPeer = false;   // an interim answer may still go out before it
    // The watcher looks out for the peer's end (EPOLLRDHUP): set by one
    // answer, the look-out stays for the next ones until it fires or the
    // connection goes back to waiting, so that an answer costs no change of
    // the watch.
    bool peerWatched = false;
    bool closeReported = false;
    double lastLife = 0;  // the last sign of life, in uptime seconds
    double headSince = 0;  // when the wait for the current request's head began
    bool headRead = false;  // the current request's head is complete
    // And its body still comes: a request read whole waits for its turn on
    // the serving pool however long that takes, not within the body's
    // stall limit.
    bool bodyComing = false;
    double drainSince = 0;  // when the drop of a refused body's rest began
    double drainedAt = 0;   // when its latest bytes came
    std::optional<InlineTask> serving;  // the answer being made, on a thread of the serving pool
    DispatchWorkItem idleCheck;  // the next check of its deadlines

    Impl(int socket, std::shared_ptr<IOQueue> q, Handler h, HeadCheck check, Credentials shown, Limits l,
         std::function<void()> close)
        : queue(std::move(q)),
          fd(prepared(socket)),
          handler(std::move(h)),
          headCheck(std::move(check)),
          credentials(std::move(shown)),
          limits(l),
          onClose(std::move(close)),
          parser(l.maxHeader, l.maxBody),
          lastLife(uptime()),
          headSince(lastLife) {}
    ~Impl() {
        if (bodyHeld > 0) limits.bodyBudget->giveBack(bodyHeld);
        SocketWatcher::shared().forget(fd);
        ::close(fd);
        if (readLarge) giveBackFreeMemorySoon();
    }

    // Under `mutex`.
    void noteLife(bool nowAnswering) {
        lastLife = uptime();
        answering = nowAnswering;
        if (nowAnswering) answeredAt.reset();
        // Done answering: the next request's head is awaited from now.
        if (!nowAnswering) {
            headSince = lastLife;
            headRead = false;
            bodyComing = false;
        }
    }

    // Under `mutex`: seconds until the connection is to close for want of
    // life, of a whole head or of its body's next bytes, or, sooner, until
    // the shortest of its limits, since one that doesn't run now (a head's
    // while its answer is made, a body's until its head is read) may start
    // any moment; none without any limit. A limit is thus kept to within
    // twice its length.
    std::optional<double> timeLeft() const {
        std::optional<double> left;
        std::optional<double> shortest;
        const double now = uptime();
        const auto deadline = [&](double limit, double since, bool runs) {
            shortest = std::min(shortest.value_or(limit), limit);
            if (runs) left = std::min(left.value_or(limit - (now - since)), limit - (now - since));
        };
        if (limits.idleTimeout) deadline((answering ? 4 : 1) * *limits.idleTimeout, lastLife, true);
        if (limits.headTimeout) deadline(*limits.headTimeout, headSince, !answering && !headRead);
        // Once a head is read, its body must keep coming.
        if (const auto stall = limits.bodyBudget ? limits.bodyBudget->stallSeconds() : std::nullopt)
            deadline(*stall, lastLife, !answering && bodyComing);
        auto until = left ? std::min(*left, *shortest) : shortest;
        // The rest of a refused body is dropped only for a while.
        if (phase == Phase::draining) {
            const double drainLeft =
                std::min(refusedBodySeconds - (now - drainSince), refusedBodyQuietSeconds - (now - drainedAt));
            until = std::min(until.value_or(drainLeft), drainLeft);
        }
        return until;
    }
};

HTTPConnection::HTTPConnection(int socket, std::shared_ptr<IOQueue> queue, Handler handler, Limits limits,
                               std::function<void()> onClose, HeadCheck headCheck, Credentials credentials)
    : impl_(std::make_shared<Impl>(socket, std::move(queue), std::move(handler), std::move(headCheck),
                                   std::move(credentials), limits, std::move(onClose))) {}

HTTPConnection::~HTTPConnection() = default;

void HTTPConnection::start() {
    std::lock_guard guard(impl_->mutex);
    if (impl_->phase != Impl::Phase::created) return;
    impl_->phase = Impl::Phase::waiting;
    watchForRequest();
    if (const auto left = impl_->timeLeft()) scheduleCheck(std::max(*left, 0.0));
}

// Under `mutex`: checkIdle runs `after` seconds from now, as delayed work
// of the process, whose one timer serves every connection: thousands of
// connections each waiting minutes for a head cost no thread each.
void HTTPConnection::scheduleCheck(double after) {
    std::weak_ptr<HTTPConnection> weak = shared_from_this();
    impl_->idleCheck = DispatchQueue::global().asyncAfter(seconds(after), [weak] {
        if (auto self = weak.lock()) self->checkIdle();
    });
}

// Under `mutex`, while waiting: the watcher reads the next request.
void HTTPConnection::watchForRequest() { watchToRead(&HTTPConnection::readable); }

// Under `mutex`: the watcher runs `then` once there is something to read.
void HTTPConnection::watchToRead(void (HTTPConnection::*then)(std::uint32_t)) {
    impl_->peerWatched = false;  // this watch takes the place of the look-out
    std::weak_ptr<HTTPConnection> weak = shared_from_this();
    try {
        SocketWatcher::shared().watchOnce(impl_->fd, EPOLLIN | EPOLLRDHUP, [weak, then](std::uint32_t events) {
            if (auto self = weak.lock()) ((*self).*then)(events);
        });
    } catch (...) {
        // Nobody would ever read this connection: let it go.
        auto self = shared_from_this();
        impl_->queue->async([self] { self->close(); });
    }
}

// On the socket watcher's thread, while the connection waits: reads what is
// there and hands the connection to the serving pool once a whole request
// (or a refusal) is.
void HTTPConnection::readable(std::uint32_t) {
    auto& impl = *impl_;
    {
        std::lock_guard guard(impl.mutex);
        if (impl.phase != Impl::Phase::waiting) return;
    }
    std::optional<Item> item = nextBuffered();
    std::size_t taken = 0;
    bool failed = false;
    while (!item && !impl.peerEnded && taken < watcherReadLimit) {
        const auto before = impl.unread.size();
        if (!receive(false)) {
            failed = true;
            break;
        }
        if (impl.unread.size() == before && !impl.peerEnded) break;  // nothing more there now
        taken += impl.unread.size() - before;
        item = nextBuffered();
    }
    std::unique_lock lock(impl.mutex);
    if (impl.phase != Impl::Phase::waiting) return;
    if (item) {
        impl.phase = Impl::Phase::serving;
        impl.lastLife = uptime();
        serveInTurn(std::move(*item));
        return;
    }
    if (impl.peerEnded || failed) {
        // A request the peer cut off by ending its side is dropped unanswered.
        lock.unlock();
        close();
        return;
    }
    watchForRequest();
}

// The next thing to answer from the bytes read so far: a request, the
// refusal of a head, or a parse error; nothing while a request is incomplete.
std::optional<HTTPConnection::Item> HTTPConnection::nextBuffered() {
    auto& impl = *impl_;
    try {
        for (;;) {
            if (!impl.head && impl.parser.head()) {
                auto head = impl.parser.takeHead();
                {
                    std::lock_guard guard(impl.mutex);
                    impl.headRead = true;
                    impl.bodyComing = true;
                }
                impl.headIsHTTP11 = head.version == "HTTP/1.1";
                impl.head = requestOf(std::move(head));
                impl.headIsOwners = impl.credentials && impl.credentials(*impl.head);
                if (impl.headCheck)
                    if (auto refusal = impl.headCheck(*impl.head, impl.headIsOwners)) {
                        // A request without a body is over: the next may follow.
                        const bool bodyUnread = !impl.parser.takeRequest();
                        impl.head.reset();
                        // Built from the alternative the reply holds: moved out
                        // of the optional as a whole variant, the optimiser
                        // loses track of which one that is and warns that the
                        // other's fields may be unset.
                        return std::visit(
                            [&](auto& reply) {
                                return Item(Refusal{Reply(std::move(reply)), bodyUnread, impl.headIsOwners});
                            },
                            *refusal);
                    }
                if (auto refusal = refusalForBody()) return refusal;
            }
            if (auto raw = impl.parser.takeRequest()) {
                {
                    std::lock_guard guard(impl.mutex);
                    impl.bodyComing = false;
                }
                auto request = std::move(*impl.head);
                impl.head.reset();
                if (!raw->body.empty()) request.body = std::move(raw->body);
                return Item(Incoming{std::move(request), impl.headIsHTTP11, impl.headIsOwners});
            }
            if (impl.unreadAt >= impl.unread.size()) {
                releaseUnread();
                return std::nullopt;
            }
            if (auto refusal = takeBodyBytes()) return refusal;
            impl.unreadAt += impl.parser.feed(
                {impl.unread.data() + impl.unreadAt, impl.unread.size() - impl.unreadAt});
        }
    } catch (const HTTPParseError& error) {
        return Item(error);
    }
}

namespace {

HTTPConnection::Reply budgetRefusal() {
    return HTTPResponse::error(413, JSONRPCErrorCode::invalidRequest,
                               "Too much request data is arriving at once: send it again in a moment.");
}

}  // namespace

// A body larger than the server's whole budget could never be kept: it is
// refused at its head, unread. Any other gets its room at once, so that it
// arrives without being copied as it grows; the budget counts its bytes as
// they come (takeBodyBytes). A large body's room is a mapping of its own
// (at least the allocator's large-block size), where only the pages its
// bytes reach cost memory and all of it goes back when the body goes. Room
// from an arena would often be pages that earlier bodies wrote and left
// there: many connections whose heads came while the budget lets few of
// their bytes in would each hold a whole body's worth of memory the budget
// never counted.
std::optional<HTTPConnection::Item> HTTPConnection::refusalForBody() {
    auto& impl = *impl_;
    const auto announced = impl.parser.bodyLength();
    if (!impl.limits.bodyBudget || announced == 0) return std::nullopt;
    if (announced <= impl.limits.bodyBudget->capacity()) {
        impl.parser.reserveBody(announced >= largeBodySize ? largeBlockSize : 0);
        return std::nullopt;
    }
    return refuseBody();
}

// Refuses the request whose body is being read, the rest of it unread. What
// of it was kept goes at once, before its room in the budget is given back
// (handle()) and the connection spends a while dropping what follows:
// otherwise the budget lets other bodies in while this one's bytes are
// still held.
HTTPConnection::Item HTTPConnection::refuseBody() {
    auto& impl = *impl_;
    impl.head.reset();
    impl.parser = HTTPParser(impl.limits.maxHeader, impl.limits.maxBody);
    return Item(Refusal{budgetRefusal(), true, impl.headIsOwners});
}

// Before the bytes read so far go to the body being read: takes them from
// the server's body budget, or refuses the request, the rest of its body
// unread, when they don't fit in what the other bodies leave.
std::optional<HTTPConnection::Item> HTTPConnection::takeBodyBytes() {
    auto& impl = *impl_;
    if (!impl.head || !impl.limits.bodyBudget) return std::nullopt;
    const auto missing = impl.parser.bodyLength() - impl.bodyHeld;
    const auto bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(missing, impl.unread.size() - impl.unreadAt));
    if (bytes == 0) return std::nullopt;
    if (impl.limits.bodyBudget->take(bytes)) {
        impl.bodyHeld += bytes;
        return std::nullopt;
    }
    return refuseBody();
}

// After the answer that closes the connection with the client's body still
// coming: the client is told the end of the answer, and what it goes on
// sending is read and dropped, up to a bound and for a while, so it gets
// through its writes to read the answer rather than fail on a connection
// reset under them. The socket watcher drops it (drain()): a client that
// sends slowly holds no serving thread.
void HTTPConnection::dropWhatFollows() {
    auto& impl = *impl_;
    // A body somewhat past the largest allowed is let through too: one
    // announced larger than that is refused before it could all be sent.
    std::size_t left = impl.limits.maxBody > SIZE_MAX / refusedBodyFactor ? SIZE_MAX
                                                                          : refusedBodyFactor * impl.limits.maxBody;
    left -= std::min(left, impl.unread.size() - impl.unreadAt);
    releaseUnread();
    std::lock_guard guard(impl.mutex);
    if (impl.phase == Impl::Phase::closed || left == 0) return;
    impl.phase = Impl::Phase::draining;
    impl.drainLeft = left;
    impl.drainSince = uptime();
    impl.drainedAt = impl.drainSince;
    impl.serving.reset();
    // The drop's own deadline comes first.
    std::exchange(impl.idleCheck, DispatchWorkItem()).cancel();
    scheduleCheck(std::max(impl.timeLeft().value_or(0.0), 0.0));
    watchToRead(&HTTPConnection::drain);
    // Told last: a client that sees the end finds its drop under way.
    ::shutdown(impl.fd, SHUT_WR);
}

// On the socket watcher's thread, while draining: drops what came, and
// closes the connection once the bound is reached or the client is done.
void HTTPConnection::drain(std::uint32_t events) {
    auto& impl = *impl_;
    {
        std::lock_guard guard(impl.mutex);
        if (impl.phase != Impl::Phase::draining) return;
    }
    thread_local std::vector<std::uint8_t> chunk(receiveSize);
    std::size_t taken = 0;
    while (!(events & (EPOLLERR | EPOLLHUP)) && impl.drainLeft > 0) {
        const auto count = ::recv(impl.fd, chunk.data(), std::min(chunk.size(), impl.drainLeft), MSG_DONTWAIT);
        if (count > 0) {
            impl.drainLeft -= static_cast<std::size_t>(count);
            taken += static_cast<std::size_t>(count);
            {
                std::lock_guard guard(impl.mutex);
                impl.drainedAt = uptime();
            }
            if (taken < watcherReadLimit) continue;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            break;
        }
        // Nothing more there now, or the watcher's share for this time.
        std::lock_guard guard(impl.mutex);
        if (impl.phase == Impl::Phase::draining) watchToRead(&HTTPConnection::drain);
        return;
    }
    close();
}

// Everything read has been parsed. A buffer that grew past a read's size (a
// large head, many requests at once) goes back: thousands of connections
// that each once read a large head would otherwise each keep it, and the
// allocator the pages it spread over.
void HTTPConnection::releaseUnread() {
    auto& impl = *impl_;
    impl.unreadAt = 0;
    if (impl.unread.capacity() <= receiveSize) {
        impl.unread.clear();
        return;
    }
    std::vector<std::uint8_t>().swap(impl.unread);
    impl.readLarge = true;
    giveBackFreeMemorySoon();
}

// The request that held room in the body budget has been answered.
void HTTPConnection::releaseBody() {
    auto& impl = *impl_;
    if (impl.bodyHeld == 0) return;
    impl.limits.bodyBudget->giveBack(std::exchange(impl.bodyHeld, 0));
}

// Takes what the socket holds, after what is unread: what is there now, or
// with `wait` the first bytes that come within the next request's poll.
// False when the connection failed; an end of the peer's data is noted.
bool HTTPConnection::receive(bool wait) {
    auto& impl = *impl_;
    thread_local std::vector<std::uint8_t> chunk(receiveSize);
    const auto pollUntil = std::chrono::steady_clock::now() + nextRequestPoll;
    bool polling = wait;
    for (;;) {
        const auto count = ::recv(impl.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (count > 0) {
            impl.unread.insert(impl.unread.end(), chunk.begin(), chunk.begin() + count);
            std::lock_guard guard(impl.mutex);
            impl.lastLife = uptime();
            return true;
        }
        if (count == 0) {
            impl.peerEnded = true;
            return true;
        }
        if (errno == EINTR) continue;
        if (polling && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            polling = std::chrono::steady_clock::now() < pollUntil;
            // A client woken on this core gets it to ask again.
            if (polling) ::sched_yield();
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// On the serving thread, between requests: the next request, or park (the
// client kept quiet for a while), or end (the peer is done or the
// connection closed).
HTTPConnection::Wait HTTPConnection::waitForRequest(std::optional<Item>& item) {
    auto& impl = *impl_;
    for (;;) {
        if ((item = nextBuffered())) return Wait::request;
        if (impl.peerEnded) return Wait::end;
        if (!receive(true)) return Wait::end;
        if (impl.unread.empty() && !impl.peerEnded) return Wait::park;  // the poll found nothing
        std::lock_guard guard(impl.mutex);
        if (impl.phase == Impl::Phase::closed) return Wait::end;
    }
}

// Under `mutex`, while serving: the item is answered on the serving pool,
// in its lane, after the work queued before it. Requests that came together
// take a turn each, so a client that asks for hundreds of things at once
// holds a place no longer than anyone else. Each turn is a task of its own,
// so that closing the connection cancels the answer being made; it inherits
// nothing from whoever runs on the pool, and the next turn is handed over
// only once this one has ended, so two turns never share a task.
void HTTPConnection::serveInTurn(Item item) {
    const bool owners = std::visit(
        [](const auto& asked) {
            if constexpr (requires { asked.owners; })
                return asked.owners;
            else
                return false;  // a request that can't be read showed nothing
        },
        item);
    impl_->serving = InlineTask("tolvane.http");
    HTTPServingPool::shared().submit(
        [self = shared_from_this(), task = *impl_->serving, item = std::move(item)]() mutable {
            std::optional<Item> next;
            try {
                next = task.run([&] { return self->serve(std::move(item)); });
            } catch (const CancellationError&) {
            }
            if (!next) return;
            std::lock_guard guard(self->impl_->mutex);
            // A connection closed in the meantime answers nothing more.
            if (self->impl_->phase == Impl::Phase::serving) self->serveInTurn(std::move(*next));
        },
        owners ? HTTPServingPool::Lane::owner : HTTPServingPool::Lane::stranger);
}

// On a thread of the serving pool: answers one request, then answers the
// next one the client sent, for its turn, or leaves the connection to the
// socket watcher when the client says no more.
std::optional<HTTPConnection::Item> HTTPConnection::serve(Item item) {
    auto& impl = *impl_;
    if (handle(item) && !this_task::isCancelled()) {
        std::optional<Item> next;
        const auto wait = waitForRequest(next);
        std::lock_guard guard(impl.mutex);
        if (impl.phase == Impl::Phase::serving && wait == Wait::request) return next;
        if (impl.phase == Impl::Phase::serving && wait == Wait::park) {
            impl.phase = Impl::Phase::waiting;
            impl.serving.reset();
            watchForRequest();
            return std::nullopt;
        }
    }
    {
        std::lock_guard guard(impl.mutex);
        if (impl.phase == Impl::Phase::draining) return std::nullopt;  // the watcher ends it
    }
    close();
    return std::nullopt;
}

// Answers one item; false when the connection is to close after it.
bool HTTPConnection::handle(Item& item) {
    auto& impl = *impl_;
    if (const auto* error = std::get_if<HTTPParseError>(&item)) {
        // A head too large to read may have taken as much as the largest
        // allowed; what it took goes back once the connection does.
        impl.readLarge = true;
        answer(HTTPResponse::error(error->statusCode(), JSONRPCErrorCode::invalidRequest, error->message()), true,
               Writing::atOnce);
        dropWhatFollows();
        return false;
    }
    if (auto* refusal = std::get_if<Refusal>(&item)) {
        releaseBody();
        answer(std::move(refusal->reply), refusal->bodyUnread, Writing::atOnce);
        if (refusal->bodyUnread) dropWhatFollows();
        std::lock_guard guard(impl.mutex);
        impl.noteLife(false);
        return !refusal->bodyUnread;
    }
    auto& incoming = std::get<Incoming>(item);
    const bool closeAfter = asksToClose(incoming.request);
    {
        std::lock_guard guard(impl.mutex);
        if (impl.phase == Impl::Phase::closed) {
            incoming.request.body.reset();
            releaseBody();
            return false;
        }
        impl.noteLife(true);
        impl.answerBegun = false;
        impl.mayAskPeer = incoming.interimAllowed;
        // Looks out for the peer going away while the answer is being made.
        if (!impl.peerWatched) {
            watchPeer(EPOLLRDHUP);
            impl.peerWatched = true;
        }
    }
    bool answered = true;
    const bool large = incoming.request.body && incoming.request.body->size() >= largeBodySize;
    {
        AfterAnswer afterAnswer;
        const auto outer = std::exchange(servedOpen, impl.open);
        try {
            auto reply = [&] {
                // The owner may take as long as a tool call does; what a
                // stranger is answered comes at once.
                std::optional<HTTPServingPool::LongWait> wait;
                if (incoming.owners) wait.emplace();
                return impl.handler(incoming.request);
            }();
            // The body has served its turn: its room goes back before the
            // answer does, so a client that sends its next body as soon as
            // it has read the answer finds the room this one took free.
            incoming.request.body.reset();
            releaseBody();
            answer(std::move(reply), false, incoming.owners ? Writing::waits : Writing::atOnce);
            std::lock_guard guard(impl.mutex);
            impl.answeredAt = impl.lastWriteBegan;
        } catch (...) {
            answered = false;
        }
        servedOpen = outer;
    }
    incoming.request.body.reset();
    releaseBody();
    if (large) giveBackFreeMemory();
    {
        std::lock_guard guard(impl.mutex);
        impl.noteLife(false);
    }
    return answered && !closeAfter;
}

// On the socket watcher's thread, while an answer is being made: the peer
// ended its side (EPOLLRDHUP) or the connection broke (EPOLLERR, EPOLLHUP).
void HTTPConnection::hangUp(std::uint32_t events) {
    auto& impl = *impl_;
    if (events & (EPOLLERR | EPOLLHUP)) return close();
    std::unique_lock lock(impl.mutex);
    // The look-out has fired: the next answer sets it again.
    impl.peerWatched = false;
    if (impl.phase != Impl::Phase::serving || !impl.answering) return;
    // A peer that ended its side in the middle of an event stream has gone.
    if (impl.answerBegun) {
        lock.unlock();
        return close();
    }
    // A peer that ended its side may still read the answer, or may be gone
    // for good: an interim answer tells, since a peer that is gone answers
    // it with a reset.
    if (impl.mayAskPeer) {
        impl.mayAskPeer = false;
        const auto sent = ::send(impl.fd, stillThere, sizeof stillThere - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            lock.unlock();
            return close();
        }
    }
    watchPeer(0);
}

// While an answer is made: the watcher reports the peer's end (with
// EPOLLRDHUP) or its going away. A socket that cannot be watched is only
// answered without the look-out.
void HTTPConnection::watchPeer(std::uint32_t events) {
    std::weak_ptr<HTTPConnection> weak = shared_from_this();
    try {
        SocketWatcher::shared().watchOnce(impl_->fd, events, [weak](std::uint32_t happened) {
            if (auto self = weak.lock()) self->hangUp(happened);
        });
    } catch (...) {
    }
}

void HTTPConnection::close() {
    auto& impl = *impl_;
    std::optional<InlineTask> task;
    DispatchWorkItem check;
    {
        std::lock_guard guard(impl.mutex);
        if (impl.phase == Impl::Phase::closed) return;
        impl.phase = Impl::Phase::closed;
        impl.open->store(false);
        task = std::exchange(impl.serving, std::nullopt);
        check = std::exchange(impl.idleCheck, DispatchWorkItem());
    }
    // Wakes a serving thread that waits in a read or a write; the descriptor
    // itself closes with the connection, once nothing can use it any more.
    ::shutdown(impl.fd, SHUT_RDWR);
    SocketWatcher::shared().forget(impl.fd);
    check.cancel();
    if (task) task->cancel();
    reportClosed();
}

void HTTPConnection::reportClosed() {
    {
        std::lock_guard guard(impl_->mutex);
        if (impl_->closeReported) return;
        impl_->closeReported = true;
    }
    impl_->queue->async([onClose = impl_->onClose] {
        if (onClose) onClose();
    });
}

std::optional<double> HTTPConnection::unreadSince() const {
    std::lock_guard guard(impl_->mutex);
    if (impl_->phase == Impl::Phase::closed) return std::nullopt;
    if (!impl_->answering) return impl_->answeredAt.value_or(impl_->lastLife);
    if (impl_->writingSince) return impl_->writingSince;
    return impl_->answeredAt;
}

std::optional<double> HTTPConnection::idleSince() const {
    std::lock_guard guard(impl_->mutex);
    if (impl_->phase == Impl::Phase::closed || impl_->answering) return std::nullopt;
    return impl_->lastLife;
}

std::shared_ptr<const std::atomic<bool>> HTTPConnection::servedConnectionOpen() { return servedOpen; }

void HTTPConnection::afterAnswer(std::function<void()> work) {
    if (pendingAfterAnswer)
        pendingAfterAnswer->push_back(std::move(work));
    else
        runQuietly(work);
}

void HTTPConnection::answer(Reply reply, bool closing, Writing writing) {
    if (auto* plain = std::get_if<PlainHTTPResponse>(&reply)) {
        if (closing) plain->headers["Connection"] = "close";
        answerPlain(std::move(*plain), writing);
    } else {
        auto& response = std::get<HTTPResponse>(reply);
        if (closing) response.headers["Connection"] = "close";
        answerMCP(std::move(response), writing);
    }
}

void HTTPConnection::answerPlain(PlainHTTPResponse response, Writing writing) {
    auto& headers = response.headers;
    headers.emplace("Cache-Control", "no-store");
    headers["Content-Length"] = std::to_string(response.body.size());
    auto bytes = HTTPParser::responseHead(response.status, headers);
    if (!response.omitsBody) bytes.insert(bytes.end(), response.body.begin(), response.body.end());
    send(bytes, writing);
}

void HTTPConnection::answerMCP(HTTPResponse response, Writing writing) {
    auto& headers = response.headers;
    headers.emplace("Cache-Control", "no-store");
    if (response.kind == HTTPResponse::Kind::eventStream) {
        headers["Transfer-Encoding"] = "chunked";
        if (!send(HTTPParser::responseHead(200, headers), writing)) return;
        const auto next = [&]() -> std::optional<std::vector<std::uint8_t>> {
            if (!response.events) return std::nullopt;
            // A stream may stay quiet for as long as its session lasts.
            const HTTPServingPool::LongWait wait;
            return response.events();
        };
        // Each chunk goes out as it comes, one whole write per chunk; a
        // stream that fails still ends with the last chunk.
        try {
            while (auto chunk = next()) {
                if (chunk->empty()) continue;  // its frame would read as the end
                auto frame = text::bytes(fmt::format("{:x}\r\n", chunk->size()));
                frame.insert(frame.end(), chunk->begin(), chunk->end());
                frame.push_back('\r');
                frame.push_back('\n');
                if (!send(frame, writing)) return;
            }
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        send(text::bytes("0\r\n\r\n"), writing);
        return;
    }
    const std::vector<std::uint8_t> empty;
    const auto& body = response.body ? *response.body : empty;
    headers["Content-Length"] = std::to_string(body.size());
    const int status = response.kind == HTTPResponse::Kind::accepted ? 202
                       : response.kind == HTTPResponse::Kind::error  ? response.statusCode
                                                                     : 200;
    auto bytes = HTTPParser::responseHead(status, headers);
    bytes.insert(bytes.end(), body.begin(), body.end());
    send(bytes, writing);
}

// Writes the whole block from the serving thread and returns once the socket
// took it. A write that fails means the peer is gone, does not read, or the
// connection was closed: the connection closes. Refusals and whatever a
// stranger is answered go out at once or not at all: a client that asks for
// them faster than it reads them is let go rather than waited for on a
// thread of the pool; the answers to the owner's requests wait for their
// peer as long as it reads (a long wait of the pool).
bool HTTPConnection::send(const std::vector<std::uint8_t>& bytes, Writing writing) {
    {
        std::lock_guard guard(impl_->mutex);
        if (impl_->phase == Impl::Phase::closed) return false;
        impl_->answerBegun = true;
        impl_->writingSince = uptime();
        impl_->lastWriteBegan = *impl_->writingSince;
    }
    const auto written = [this] {
        std::lock_guard guard(impl_->mutex);
        impl_->writingSince.reset();
    };
    try {
        if (writing == Writing::atOnce) {
            writeAtOnce(bytes);
        } else {
            const HTTPServingPool::LongWait wait;
            writeAll(impl_->fd, bytes);
        }
        written();
        return true;
    } catch (const TolvaneError&) {
        written();
        close();
        return false;
    }
}

// Writes what the socket takes now; fails unless that is all of it.
void HTTPConnection::writeAtOnce(const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto count = ::send(impl_->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        throw TolvaneError("connection did not take the answer (" + std::to_string(errno) + ")");
    }
}

// On the thread of the connections' checks.
void HTTPConnection::checkIdle() {
    auto& impl = *impl_;
    std::unique_lock lock(impl.mutex);
    if (impl.phase == Impl::Phase::closed) return;
    impl.idleCheck = DispatchWorkItem();  // this one
    const auto left = impl.timeLeft();
    if (!left) return;
    const double remaining = *left;
    if (remaining <= 0) {
        lock.unlock();
        return close();
    }
    scheduleCheck(remaining);
}

}  // namespace tolvane
