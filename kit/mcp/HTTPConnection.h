#pragma once
// One accepted TCP connection of the system's own HTTP/1.1 server. It cuts
// the bytes it reads into requests, hands each to its owner's handler, writes
// the answers back in order and keeps the connection open for more until the
// peer asks to close or goes away, a request is malformed, the connection
// idles longer than the owner allows, takes longer over a request head or
// lets a body's bytes stop coming, or the owner closes it. A client refused
// while it still sends its body has what follows read and dropped for a
// while, so that it reads the refusal rather than a reset.
//
// A request goes from read to write on one serving thread: it runs the
// handler and writes the answer itself, so an answer costs no hand-over
// between threads, and it looks a moment for the next request of the same
// client. A connection that waits longer has no thread: the process's
// socket watcher reads what arrives and hands the connection to the serving
// pool (HTTPServingPool) once a whole request is there, so that threads stay
// bounded however many clients ask at once. Requests sent together take
// their turns one at a time among everyone else's, so that a client asking
// hundreds of things at once holds up no one. While an answer is being
// made, the watcher also looks out for the peer going away, which cancels
// the answer.
//
// Whoever has not shown the owner's credentials is a stranger: what it is
// answered goes out at once or not at all (a stranger that doesn't read
// what it asked for is let go), on the places of the pool that strangers
// may take.
//
// The owner (the MCP server, the live-stream server) accepts the socket,
// creates the connection with its queue, limits, handler and close callback,
// stores it in its table of open connections and calls start(); onClose tells
// it when to forget the connection.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mcp/HTTPParser.h"
#include "mcp/HTTPRequest.h"
#include "mcp/HTTPResponse.h"

namespace tolvane {

class HTTPBodyBudget;
class IOQueue;

// An answer the owner builds itself. The connection adds "Cache-Control:
// no-store" unless a Cache-Control is given, and the Content-Length.
struct PlainHTTPResponse {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::vector<std::uint8_t> body;
    // For HEAD-style requests: the head announces the body's length, the body
    // is not sent.
    bool omitsBody = false;
};

class HTTPConnection : public std::enable_shared_from_this<HTTPConnection> {
public:
    struct Limits {
        std::size_t maxHeader = 0;  // bytes of a request head, through the blank line
        std::size_t maxBody = 0;    // largest Content-Length accepted
        // Seconds without a sign of life before the connection closes (four
        // times as long while an answer is being produced); none: never.
        std::optional<double> idleTimeout;
        // Shared by the connections of one server: a request whose body's
        // bytes no longer fit as they arrive is refused with 413, the rest
        // of its body unread, and the connection closes; one announcing more
        // than the whole budget is refused so at its head. Its stall limit
        // closes a connection whose body stopped coming. None: bodies are
        // limited only by maxBody.
        std::shared_ptr<HTTPBodyBudget> bodyBudget;
        // Seconds a request head may take, from the moment the connection
        // waits for it (its opening, or the end of the answer before) to its
        // blank line, however its bytes trickle in; none: only idleTimeout.
        std::optional<double> headTimeout;
    };
    using Reply = std::variant<HTTPResponse, PlainHTTPResponse>;
    // Called on the connection's serving thread, one request at a time; may
    // block for as long as the answer takes. A handler that throws closes the
    // connection without an answer. The request is the handler's to take
    // from: a handler that reads a large body may move it out and let its
    // bytes go as soon as it has read them.
    using Handler = std::function<Reply(HTTPRequest&)>;
    // Judges a request by its head (no body yet) as soon as the head is
    // complete, before any of its body is read: a reply refuses it. When a
    // body was announced, the connection closes once that reply is out, the
    // body unread. Nothing lets the request through. It is told what the
    // credentials check found of the same head (false without one), so that
    // the credentials are judged once a request.
    using HeadCheck = std::function<std::optional<Reply>(const HTTPRequest& head, bool showsCredentials)>;
    // Whether a request head shows the owner's credentials; none: every
    // request is a stranger's.
    using Credentials = std::function<bool(const HTTPRequest& head)>;

    // Takes ownership of `socket`, a connected TCP socket descriptor. Nothing
    // runs until start(). Hold the connection in a shared_ptr.
    HTTPConnection(int socket, std::shared_ptr<IOQueue> queue, Handler handler, Limits limits,
                   std::function<void()> onClose, HeadCheck headCheck = {}, Credentials credentials = {});
    ~HTTPConnection();
    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;

    // Starts serving and returns at once: the connection waits for its first
    // request (costing no thread while it waits) and, with a limit, arms its
    // first check of its deadlines, as delayed work whose one timer every
    // connection shares (so that checks cost no thread each either). Called
    // once.
    void start();
    // Closes the connection and returns at once: the peer sees the end, the
    // request being answered is cancelled, and onClose runs once afterwards
    // on the queue. Callable from any thread, any number of times.
    void close();

    // The uptime (seconds) since which the connection has been waiting for a
    // request; nothing while it answers one or once it is closed. For an
    // owner that must let an idle connection go.
    std::optional<double> idleSince() const;
    // The uptime since which the peer has shown no sign of reading: once an
    // answer went out whole, when its last write began (also while the work
    // after it runs); the start of a write that the peer has not taken yet;
    // nothing while an answer is being made (the peer waits for it) or once
    // the connection is closed.
    std::optional<double> unreadSince() const;

    // Runs `work` on this thread once the answer to the request it serves
    // has gone out (or failed to), before the next request is read; on a
    // thread that serves no request, at once. For bookkeeping the answer
    // need not wait for. Work that throws is dropped.
    static void afterAnswer(std::function<void()> work);
    // On a serving thread, while its handler runs: a flag that stays true
    // for as long as the connection whose request it answers is open, so an
    // owner can tell later whether that client is still connected. Null on
    // other threads.
    static std::shared_ptr<const std::atomic<bool>> servedConnectionOpen();

private:
    struct Impl;
    struct Incoming {
        HTTPRequest request;
        bool interimAllowed = false;  // HTTP/1.1: a 1xx answer may go before the answer
        bool owners = false;          // its head showed the owner's credentials
    };
    struct Refusal {
        Reply reply;
        bool bodyUnread = false;  // its body was never read: the connection must close
        bool owners = false;
    };
    using Item = std::variant<Incoming, HTTPParseError, Refusal>;
    enum class Wait { request, park, end };
    // How an answer's writes wait for a peer that has not read what came
    // before.
    enum class Writing { waits, atOnce };

    void watchForRequest();
    void watchToRead(void (HTTPConnection::*then)(std::uint32_t));
    void readable(std::uint32_t events);
    void drain(std::uint32_t events);
    void hangUp(std::uint32_t events);
    void watchPeer(std::uint32_t events);
    std::optional<Item> nextBuffered();
    bool receive(bool wait);
    Wait waitForRequest(std::optional<Item>& item);
    std::optional<Item> serve(Item item);
    void serveInTurn(Item item);
    bool handle(Item& item);
    std::optional<Item> refusalForBody();
    Item refuseBody();
    std::optional<Item> takeBodyBytes();
    void releaseBody();
    void releaseUnread();
    void dropWhatFollows();
    void answer(Reply reply, bool closing, Writing writing);
    void answerPlain(PlainHTTPResponse response, Writing writing);
    void answerMCP(HTTPResponse response, Writing writing);
    bool send(const std::vector<std::uint8_t>& bytes, Writing writing);
    void writeAtOnce(const std::vector<std::uint8_t>& bytes);
    void scheduleCheck(double after);
    void checkIdle();
    void reportClosed();

    std::shared_ptr<Impl> impl_;
};

}  // namespace tolvane
