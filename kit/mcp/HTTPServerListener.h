#pragma once
// The listening half of the system's own HTTP servers (the MCP server, the
// live-stream server): one TCP listener at a time on a host and port, the
// connections it accepts with their owner's handler, a start that returns
// once the listener is ready, and a close that ends the listener and every
// connection, which a waiter can see through.
//
// A listener that fails after it was ready is closed first and then told to
// onFailure, on the queue. Closing and starting again opens a new listener.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Uuid.h"
#include "mcp/HTTPConnection.h"

namespace tolvane {

class IOQueue;
class TCPListener;

class HTTPServerListener : public std::enable_shared_from_this<HTTPServerListener> {
public:
    struct Options {
        std::string host;  // "127.0.0.1", or "0.0.0.0" for every interface
        std::uint16_t port = 0;  // 0: the system picks
        HTTPConnection::Limits limits;
        HTTPConnection::Handler handler;
        HTTPConnection::HeadCheck headCheck;
        // At the connection limit a new connection is closed unanswered,
        // rather than taking the place of the one idle longest.
        bool refusesAtLimit = false;
        // Whether a request head shows the server's credentials. With it, a
        // connection that has shown none is no match for one that may: at
        // the limit the earliest such connection is closed to make room for
        // a newcomer, so connections that only hold their place (a head
        // trickling in, requests without credentials) never keep everyone
        // out. When every connection has shown them, a newcomer is let in
        // beyond the limit until its head is read: one that shows them too
        // takes the place of the connection whose peer has gone longest
        // without reading (see HTTPConnection::unreadSince), so that
        // credentialed connections that never read keep no one out either;
        // it is closed unanswered when every other one is being answered.
        // Past the limit there is only ever that one newcomer: the next
        // takes its place.
        std::function<bool(const HTTPRequest& head)> admits;
        // Whether a request head shows the server's credentials, for a server
        // that doesn't set `admits` (which says it otherwise): what the
        // others are answered goes out at once, on the places strangers may
        // take (see HTTPConnection). Neither set: every request is a
        // stranger's. At the limit, as with `admits`, only a connection that
        // has shown no credentials makes room; when every one has shown
        // them, the newcomer is closed unanswered.
        std::function<bool(const HTTPRequest& head)> showsCredentials;
    };

    static std::shared_ptr<HTTPServerListener> create(std::shared_ptr<IOQueue> queue, Options options);
    ~HTTPServerListener();
    HTTPServerListener(const HTTPServerListener&) = delete;
    HTTPServerListener& operator=(const HTTPServerListener&) = delete;

    // Told on the queue when a ready listener fails; it is closed by then.
    // Install before start().
    std::function<void(std::exception_ptr)> onFailure;
    // Told (outside every lock of this object) each time the listener
    // closes, whatever closed it. Install before start().
    std::function<void()> onClose;
    // Told on the queue, once a listener, when a connection could not be
    // taken for want of descriptors or memory (the errno); it is taken once
    // there is room. Install before start().
    std::function<void(int error)> onShortOfRoom;

    // The most connections held open at once; at the limit a new connection
    // takes the place of the one that has waited longest for a request, or
    // is refused when every one is busy (always, with refusesAtLimit; with
    // admits or showsCredentials, see there). No limit unless set.
    void setConnectionLimit(std::size_t connections);

    // Opens the listener and returns once it is ready. Throws the
    // listener's error (a std::system_error, e.g. when the port is taken),
    // or a CancellationError when the calling task is cancelled or close()
    // came first. Throws std::logic_error while a listener is open.
    void start();
    // Ends the listener and closes every connection; returns at once.
    // Any thread, any number of times.
    void close();
    // Waits until the listener has reported its end and every connection
    // has closed.
    void waitClosed();
    // Waits until no connection is answering a request (their answers are
    // out), or until the deadline; true when none is.
    bool waitUntilAnswered(std::chrono::steady_clock::time_point deadline);

    bool isOpen() const;
    // The port listened on once ready; 0 otherwise.
    std::uint16_t boundPort() const;

private:
    struct StartWait;
    HTTPServerListener(std::shared_ptr<IOQueue> queue, Options options);
    void stateChanged(const std::shared_ptr<TCPListener>& listener, int state, std::exception_ptr error);
    void accepted(const std::shared_ptr<TCPListener>& listener, int socket);
    void tearDown(const std::shared_ptr<TCPListener>& listener);
    void admitted(const Uuid& id);

    const std::shared_ptr<IOQueue> queue_;
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable closed_;
    std::shared_ptr<TCPListener> listener_;
    std::shared_ptr<StartWait> ready_;
    std::uint16_t boundPort_ = 0;
    std::size_t connectionLimit_ = std::numeric_limits<std::size_t>::max();
    struct Held {
        std::shared_ptr<HTTPConnection> connection;
        std::shared_ptr<std::atomic<bool>> admitted;  // a head of it passed `admits`
        std::uint64_t serial = 0;                     // in the order accepted
    };
    std::map<Uuid, Held> connections_;
    std::uint64_t nextSerial_ = 0;
    std::map<TCPListener*, std::shared_ptr<TCPListener>> stoppingListeners_;
};

}  // namespace tolvane
