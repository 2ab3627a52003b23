#include "mcp/HTTPServerListener.h"

#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/Task.h"
#include "platform/IOQueue.h"
#include "platform/TCPListener.h"

namespace tolvane {

struct HTTPServerListener::StartWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;

    void finish(std::exception_ptr failure) {
        {
            std::lock_guard guard(mutex);
            if (done) return;
            done = true;
            error = std::move(failure);
        }
        cv.notify_all();
    }
};

std::shared_ptr<HTTPServerListener> HTTPServerListener::create(std::shared_ptr<IOQueue> queue, Options options) {
    return std::shared_ptr<HTTPServerListener>(new HTTPServerListener(std::move(queue), std::move(options)));
}

HTTPServerListener::HTTPServerListener(std::shared_ptr<IOQueue> queue, Options options)
    : queue_(std::move(queue)), options_(std::move(options)) {}

HTTPServerListener::~HTTPServerListener() { tearDown(nullptr); }

void HTTPServerListener::setConnectionLimit(std::size_t connections) {
    std::lock_guard guard(mutex_);
    connectionLimit_ = std::max<std::size_t>(connections, 1);
}

bool HTTPServerListener::isOpen() const {
    std::lock_guard guard(mutex_);
    return listener_ != nullptr;
}

std::uint16_t HTTPServerListener::boundPort() const {
    std::lock_guard guard(mutex_);
    return boundPort_;
}

void HTTPServerListener::start() {
    this_task::checkCancellation();
    auto listener = std::make_shared<TCPListener>(queue_, options_.host, options_.port);
    auto wait = std::make_shared<StartWait>();
    {
        std::lock_guard guard(mutex_);
        if (listener_) throw std::logic_error("the HTTP listener is open already");
        listener_ = listener;
        ready_ = wait;
        std::weak_ptr<HTTPServerListener> weakSelf = shared_from_this();
        std::weak_ptr<TCPListener> weakListener = listener;
        listener->newConnectionHandler = [weakSelf, weakListener](int socket) {
            auto self = weakSelf.lock();
            auto current = weakListener.lock();
            if (!self || !current) {
                ::close(socket);
                return;
            }
            self->accepted(current, socket);
        };
        listener->shortOfRoomHandler = [weakSelf](int error) {
            if (auto self = weakSelf.lock(); self && self->onShortOfRoom) self->onShortOfRoom(error);
        };
        listener->stateUpdateHandler = [weakSelf, weakListener](TCPListener::State state, std::exception_ptr error) {
            auto self = weakSelf.lock();
            auto current = weakListener.lock();
            if (self && current) self->stateChanged(current, static_cast<int>(state), std::move(error));
        };
        listener->start();
    }

    bool cancelled = false;
    auto wake = this_task::onCancelWake(wait->mutex, wait->cv, cancelled);
    std::unique_lock lock(wait->mutex);
    wait->cv.wait(lock, [&] { return wait->done || cancelled; });
    if (!wait->done) {
        lock.unlock();
        tearDown(listener);
        throw CancellationError();
    }
    if (wait->error) std::rethrow_exception(wait->error);
}

void HTTPServerListener::stateChanged(const std::shared_ptr<TCPListener>& listener, int state,
                                      std::exception_ptr error) {
    std::unique_lock lock(mutex_);
    switch (static_cast<TCPListener::State>(state)) {
        case TCPListener::State::cancelled:
            stoppingListeners_.erase(listener.get());
            closed_.notify_all();
            return;
        case TCPListener::State::failed: {
            if (listener != listener_) return;
            auto wait = std::move(ready_);
            lock.unlock();
            tearDown(listener);
            if (wait)
                wait->finish(error);
            else if (onFailure)
                onFailure(error);
            return;
        }
        case TCPListener::State::ready: {
            if (listener != listener_) return;
            auto wait = std::move(ready_);
            boundPort_ = listener->port();
            lock.unlock();
            if (wait) wait->finish(nullptr);
            return;
        }
    }
}

void HTTPServerListener::accepted(const std::shared_ptr<TCPListener>& listener, int socket) {
    const auto id = Uuid::random();
    std::weak_ptr<HTTPServerListener> weakSelf = shared_from_this();
    auto onClosed = [weakSelf, id] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::lock_guard guard(self->mutex_);
        self->connections_.erase(id);
        self->closed_.notify_all();
    };
    auto admitted = std::make_shared<std::atomic<bool>>(false);
    HTTPConnection::HeadCheck headCheck = options_.headCheck;
    HTTPConnection::Credentials credentials = options_.showsCredentials;
    if (options_.admits) {
        headCheck = [weakSelf, id, admits = options_.admits, inner = options_.headCheck,
                     admitted](const HTTPRequest& head, bool admitsHead) -> std::optional<HTTPConnection::Reply> {
            if (admitsHead && !admitted->exchange(true))
                if (auto self = weakSelf.lock()) self->admitted(id);
            if (inner) return inner(head, admitsHead);
            return std::nullopt;
        };
        credentials = options_.admits;
    } else if (credentials) {
        credentials = [shows = std::move(credentials), admitted](const HTTPRequest& head) {
            if (!shows(head)) return false;
            admitted->store(true);
            return true;
        };
    }
    auto connection = std::make_shared<HTTPConnection>(socket, queue_, options_.handler, options_.limits,
                                                       std::move(onClosed), std::move(headCheck), std::move(credentials));
    std::shared_ptr<HTTPConnection> evicted;
    std::unique_lock lock(mutex_);
    if (listener != listener_) {
        lock.unlock();
        connection->close();
        return;
    }
    if (connections_.size() >= connectionLimit_) {
        if (options_.admits || options_.showsCredentials) {
            // The earliest connection that has shown no credentials makes
            // room for one that may; one that has is never let go for a
            // newcomer. It leaves the table at once, so a burst of
            // newcomers each takes another's place.
            auto earliest = connections_.end();
            for (auto entry = connections_.begin(); entry != connections_.end(); ++entry)
                if (!entry->second.admitted->load() &&
                    (earliest == connections_.end() || entry->second.serial < earliest->second.serial))
                    earliest = entry;
            if (earliest != connections_.end()) {
                evicted = earliest->second.connection;
                connections_.erase(earliest);
            } else if (options_.admits) {
                // Every place is taken by credentials: the newcomer waits
                // beyond the limit for its head (admitted() decides).
                connections_.emplace(id, Held{connection, std::move(admitted), nextSerial_++});
                connection->start();
                return;
            }
        } else if (!options_.refusesAtLimit) {
            // The connection that has waited longest for a request makes
            // room; when every one is busy, the newcomer is turned away.
            std::optional<double> oldest;
            for (const auto& entry : connections_)
                if (const auto since = entry.second.connection->idleSince(); since && (!oldest || *since < *oldest)) {
                    oldest = since;
                    evicted = entry.second.connection;
                }
        }
        if (!evicted) {
            lock.unlock();
            connection->close();
            return;
        }
    }
    connections_.emplace(id, Held{connection, std::move(admitted), nextSerial_++});
    connection->start();
    lock.unlock();
    if (evicted) evicted->close();
}

// From a connection's head check, the first time one of its heads shows
// the credentials: beyond the limit, the connection (other than this one)
// whose peer has gone longest without reading makes room, or this one goes.
void HTTPServerListener::admitted(const Uuid& id) {
    std::shared_ptr<HTTPConnection> evicted;
    {
        std::lock_guard guard(mutex_);
        if (connections_.size() <= connectionLimit_) return;
        const auto self = connections_.find(id);
        if (self == connections_.end()) return;
        auto chosen = self;
        std::optional<std::pair<double, std::uint64_t>> longest;
        for (auto entry = connections_.begin(); entry != connections_.end(); ++entry) {
            if (entry == self) continue;
            const auto since = entry->second.connection->unreadSince();
            if (!since) continue;
            const std::pair<double, std::uint64_t> key{*since, entry->second.serial};
            if (!longest || key < *longest) {
                longest = key;
                chosen = entry;
            }
        }
        // It leaves the table at once, as a place made by a stranger does.
        evicted = chosen->second.connection;
        connections_.erase(chosen);
    }
    evicted->close();
}

void HTTPServerListener::tearDown(const std::shared_ptr<TCPListener>& listener) {
    std::shared_ptr<TCPListener> current;
    std::shared_ptr<StartWait> wait;
    std::vector<std::shared_ptr<HTTPConnection>> connections;
    {
        std::lock_guard guard(mutex_);
        if (listener && listener != listener_) return;
        current = std::move(listener_);
        listener_ = nullptr;
        if (current) stoppingListeners_.emplace(current.get(), current);
        wait = std::move(ready_);
        ready_ = nullptr;
        boundPort_ = 0;
        for (const auto& entry : connections_) connections.push_back(entry.second.connection);
    }
    if (current) current->cancel();
    if (wait) wait->finish(std::make_exception_ptr(CancellationError()));
    for (const auto& connection : connections) connection->close();
    if (current && onClose) onClose();
}

void HTTPServerListener::close() { tearDown(nullptr); }

bool HTTPServerListener::waitUntilAnswered(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const auto answered = [&] {
        for (const auto& [id, held] : connections_)
            if (!held.connection->idleSince()) return false;
        return true;
    };
    // A connection tells nobody when its answer is out, so this looks again
    // every few milliseconds; a closing one wakes it at once.
    while (!answered()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        closed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

void HTTPServerListener::waitClosed() {
    std::unique_lock lock(mutex_);
    closed_.wait(lock, [&] { return !listener_ && stoppingListeners_.empty() && connections_.empty(); });
}

}  // namespace tolvane
