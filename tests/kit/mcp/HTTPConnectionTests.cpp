#include "foundation/Text.h"
#include "mcp/HTTPConnection.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <future>
#include <thread>
#include <utility>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Channel.h"
#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "mcp/HTTPBodyBudget.h"
#include "mcp/HTTPServingPool.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/Waiter.h"
#include "mcp/JSONRPC.h"
#include "platform/IOQueue.h"
#include "platform/SocketIO.h"
#include "platform/TCPListener.h"
#include "support/ScopedManualClock.h"
#include "support/TestSupport.h"
#include "support/ThreadCount.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::waitUntil;

// A raw client socket on the loopback interface.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        setSocketTimeout(fd_, 5);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const std::string& s) { writeAll(fd_, text::bytes(s)); }
    std::string read(std::size_t count) { return text::fromBytesLossy(readExactly(fd_, count)); }
    void endSending() { ::shutdown(fd_, SHUT_WR); }
    // Closing then resets the connection instead of ending it.
    void resetOnClose() {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }

    // A response head, through the blank line.
    // Interim answers (1xx), which may come first, are passed over as every
    // HTTP/1.1 client does.
    std::string head() {
        for (;;) {
            std::string head;
            while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) head += read(1);
            if (head.rfind("HTTP/1.1 1", 0) != 0) return head;
        }
    }
    // One response: the head, then Content-Length bytes.
    std::string response() {
        const std::string head = this->head();
        std::size_t length = 0;
        const auto at = head.find("\r\nContent-Length: ");
        if (at != std::string::npos) length = std::stoul(head.substr(at + 18));
        return head + read(length);
    }
    // True when the server closed its side: the next read finds the end.
    bool closedByServer() {
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

private:
    int fd_;
};

std::string bodyOf(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

// A served socket's small send buffer, so that a large answer's write waits
// for its reader.
void smallSendBuffer(int fd) {
    const int size = 65'536;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

PlainHTTPResponse text(std::string body, int status = 200) {
    return PlainHTTPResponse{status, {{"Content-Type", "text/plain"}}, text::bytes(body), false};
}

// Answers wait here until the test opens it, or ends: then they leave
// before what they use goes.
struct AnswerGate {
    Waiter<bool> open;
    std::atomic<int> waiting{0};  // every answer that came to it
    std::atomic<int> inside{0};   // those waiting now
    ~AnswerGate() {
        open.resolve(true);
        EXPECT_TRUE(waitUntil([&] { return inside == 0; }, 10s)) << inside << " answers still at the gate";
    }
    // A wait whose connection closes is cancelled: it leaves all the same.
    void wait(const std::string& what) {
        ++inside;
        struct Leaves {
            std::atomic<int>& inside;
            ~Leaves() { --inside; }
        } leaves{inside};
        ++waiting;
        tolvane::testing::waitReady(open, what);
    }
};

// A server of HTTPConnections on 127.0.0.1 with a free port, as an owner
// runs it: a table of open connections that onClose empties.
class HTTPConnectionTest : public ::testing::Test {
protected:
    HTTPConnection::Limits limits{65536, 1 << 20, std::nullopt, nullptr, std::nullopt};
    HTTPConnection::Handler handler = [](const HTTPRequest& request) -> HTTPConnection::Reply {
        return text(request.method + " " + request.path);
    };
    HTTPConnection::HeadCheck headCheck;
    // Every request is the owner's unless a test says otherwise.
    HTTPConnection::Credentials credentials = [](const HTTPRequest&) { return true; };
    // Runs on each accepted socket before its connection is made.
    std::function<void(int)> prepareSocket;
    std::shared_ptr<IOQueue> queue = std::make_shared<IOQueue>("tolvane.http.test");
    std::shared_ptr<TCPListener> listener;
    Protected<std::map<int, std::shared_ptr<HTTPConnection>>> connections;
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};

    void startServer() {
        listener = std::make_shared<TCPListener>(queue, "127.0.0.1", 0);
        Waiter<bool> ready;
        listener->stateUpdateHandler = [ready](TCPListener::State state, std::exception_ptr) {
            ready.resolve(state == TCPListener::State::ready);
        };
        listener->newConnectionHandler = [this](int fd) {
            if (prepareSocket) prepareSocket(fd);
            const int id = ++opened;
            auto connection = std::make_shared<HTTPConnection>(
                fd, queue, [this](HTTPRequest& r) { return handler(r); }, limits,
                [this, id] {
                    connections.write([&](auto& table) { table.erase(id); });
                    ++closed;
                },
                headCheck, credentials);
            connections.write([&](auto& table) { table[id] = connection; });
            connection->start();
        };
        listener->start();
        ASSERT_EQ(ready.waitFor(5s), std::optional<bool>(true));
        ASSERT_NE(listener->port(), 0);
    }

    std::shared_ptr<HTTPConnection> connection(int id) {
        return connections.read([&](const auto& table) {
            auto it = table.find(id);
            return it == table.end() ? nullptr : it->second;
        });
    }

    void TearDown() override {
        if (listener) listener->cancel();
        for (auto& [id, c] : connections.get()) c->close();
        // Each onClose counts its close after it empties its row: the count
        // says when none of them touches the fixture any more.
        EXPECT_TRUE(waitUntil([&] {
            return connections.read([](const auto& t) { return t.empty(); }) && closed == opened;
        }));
    }
};

TEST_F(HTTPConnectionTest, KeepAliveServesRequestsOnOneConnectionUntilThePeerAsksToClose) {
    std::mutex mutex;
    std::vector<HTTPRequest> seen;
    handler = [&](const HTTPRequest& request) -> HTTPConnection::Reply {
        std::lock_guard lock(mutex);
        seen.push_back(request);
        if (request.path == "/accepted") return HTTPResponse::accepted({{"Mcp-Session-Id", "s1"}});
        if (request.path == "/missing")
            return HTTPResponse::error(404, JSONRPCErrorCode::invalidRequest, "Not Found");
        if (request.path == "/head") return PlainHTTPResponse{200, {{"Cache-Control", "max-age=5"}}, text::bytes("12345"), true};
        return text(request.method + " " + request.path + (request.body ? " " + text::fromBytesLossy(*request.body) : ""));
    };
    startServer();
    Client client(listener->port());

    client.send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.response(),
              "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nCache-Control: no-store\r\nContent-Length: 8\r\n"
              "Content-Type: text/plain\r\n\r\nGET /one");
    client.send("POST /two HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
    EXPECT_EQ(bodyOf(client.response()), "POST /two body");
    client.send("HEAD /head HTTP/1.0\r\n\r\n");  // HTTP/1.0 without Connection stays open
    EXPECT_EQ(client.head(),  // the real length, and no body
              "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nCache-Control: max-age=5\r\nContent-Length: 5\r\n\r\n");
    client.send("POST /accepted HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.response(),
              "HTTP/1.1 202 Accepted\r\nConnection: keep-alive\r\nCache-Control: no-store\r\nContent-Length: 0\r\n"
              "Mcp-Session-Id: s1\r\n\r\n");
    client.send("GET /missing HTTP/1.1\r\n\r\n");
    const std::string missing = client.response();
    EXPECT_EQ(missing.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << missing;
    EXPECT_NE(missing.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(bodyOf(missing))["error"]["message"], "Not Found");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(closed, 0);

    // Asked to close: still answered (with the keep-alive line, since the
    // handler set no Connection header), then closed.
    client.send("GET /last HTTP/1.1\r\nConnection: CLOSE\r\n\r\n");
    EXPECT_EQ(client.response(),
              "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nCache-Control: no-store\r\nContent-Length: 9\r\n"
              "Content-Type: text/plain\r\n\r\nGET /last");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(waitUntil([&] { return closed == 1; }));

    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_FALSE(seen[0].body);  // no body at all, not an empty one
    EXPECT_EQ(seen[0].header("HOST"), "x");
    EXPECT_EQ(seen[1].body, text::bytes("body"));
    EXPECT_EQ(seen[2].method, "HEAD");
}

TEST_F(HTTPConnectionTest, PipelinedRequestsAreAnsweredOneAtATimeInOrderAndABadOneEndsTheConnection) {
    std::atomic<int> active{0};
    std::atomic<int> mostActive{0};
    Waiter<bool> firstMayAnswer;
    handler = [&](const HTTPRequest& request) -> HTTPConnection::Reply {
        mostActive = std::max(mostActive.load(), ++active);
        if (request.path == "/1") tolvane::testing::waitReady(firstMayAnswer, "the test's leave for the first answer");
        --active;
        return text(request.path);
    };
    startServer();
    Client client(listener->port());
    client.send("GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nxyGET /3 HTTP/1.1\r\n\r\n"
                "GET /4 HTTP/1.1\r\nBad Header: x\r\n\r\nGET /5 HTTP/1.1\r\n\r\n");
    firstMayAnswer.resolve(true);
    EXPECT_EQ(bodyOf(client.response()), "/1");
    EXPECT_EQ(bodyOf(client.response()), "/2");
    EXPECT_EQ(bodyOf(client.response()), "/3");
    const std::string refused = client.response();
    EXPECT_EQ(refused.substr(0, refused.find("\r\n\r\n") + 4),
              "HTTP/1.1 400 Bad Request\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(bodyOf(refused).size()) + "\r\nContent-Type: application/json\r\n\r\n");
    const auto error = nlohmann::json::parse(bodyOf(refused));
    EXPECT_EQ(error["error"]["message"], "Invalid header");
    EXPECT_EQ(error["error"]["code"], -32600);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(mostActive, 1);
    EXPECT_TRUE(waitUntil([&] { return closed == 1; }));
}

TEST_F(HTTPConnectionTest, EventStreamGoesOutInChunksAsTheyComeAndEndsWithTheLastChunk) {
    Channel<Bytes> events;
    handler = [&](const HTTPRequest& request) -> HTTPConnection::Reply {
        if (request.path == "/failing") {
            auto sent = std::make_shared<bool>(false);
            return HTTPResponse::eventStream([sent]() -> std::optional<Bytes> {
                if (*sent) throw TolvaneError("stream broke");
                *sent = true;
                return text::bytes("data: 1\n\n");
            });
        }
        if (request.path == "/events")
            return HTTPResponse::eventStream([events] { return events.next(); },
                                             {{"Content-Type", "text/event-stream"}});
        return text("after");
    };
    startServer();
    Client client(listener->port());
    client.send("GET /events HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n");
    const std::string head =
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nCache-Control: no-store\r\nContent-Type: text/event-stream\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    EXPECT_EQ(client.read(head.size()), head);

    // Each chunk reaches the client before the next one exists.
    events.send(text::bytes("ab"));
    EXPECT_EQ(client.read(7), "2\r\nab\r\n");
    const std::string long300(300, 'z');
    events.send(text::bytes(long300));
    events.send(Bytes());  // nothing to frame: skipped
    EXPECT_EQ(client.read(5 + 300 + 2), "12c\r\n" + long300 + "\r\n");
    events.finish();
    EXPECT_EQ(client.read(5), "0\r\n\r\n");

    // A stream that fails still ends properly, and the connection lives on.
    client.send("GET /failing HTTP/1.1\r\n\r\n");
    const std::string failingHead =
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nCache-Control: no-store\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string failing = failingHead + "9\r\ndata: 1\n\n\r\n0\r\n\r\n";
    EXPECT_EQ(client.read(failing.size()), failing);
    client.send("GET /next HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(client.response()), "after");
    EXPECT_EQ(opened, 1);
}

TEST_F(HTTPConnectionTest, LimitsAreRefusedBeforeTheBodyIsSentAndOnlyThatConnectionCloses) {
    limits.maxHeader = 1024;
    limits.maxBody = 1000;
    std::atomic<int> handled{0};
    handler = [&](const HTTPRequest& request) -> HTTPConnection::Reply {
        ++handled;
        return text(request.body ? std::to_string(request.body->size()) : "none");
    };
    startServer();
    Client bystander(listener->port());
    bystander.send("POST /a HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'));
    EXPECT_EQ(bodyOf(bystander.response()), "1000");

    struct Case {
        std::string sent;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"POST /big HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413, "Body too large"},
        {"GET / HTTP/1.1\r\nX: " + std::string(1024, 'h'), 413, "Headers too large"},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx", 400, "Duplicate Content-Length"},
        {"GET /\r\n\r\n", 400, "Invalid request line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Client client(listener->port());
        client.send(c.sent);  // no body follows: the answer must come without it
        const std::string refused = client.response();
        EXPECT_EQ(refused.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << refused;
        EXPECT_EQ(refused.find("keep-alive"), std::string::npos);
        EXPECT_EQ(nlohmann::json::parse(bodyOf(refused))["error"]["message"], c.message);
        EXPECT_TRUE(client.closedByServer());
    }
    EXPECT_EQ(handled, 1);

    bystander.send("GET /still HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(bystander.response()), "none");
    EXPECT_TRUE(waitUntil([&] { return closed == int(cases.size()); }));
}

TEST_F(HTTPConnectionTest, PeerEndingItsSideAnswersWhatCameWholeAndDropsAPartialRequest) {
    startServer();
    Client client(listener->port());
    client.send("GET /whole HTTP/1.1\r\n\r\nPOST /partial HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    client.endSending();
    EXPECT_EQ(bodyOf(client.response()), "GET /whole");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(waitUntil([&] { return closed == 1; }));

    // The owner closing a connection: the peer sees the end, onClose runs once.
    Client other(listener->port());
    other.send("GET /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(other.response()), "GET /x");
    auto connection = this->connection(2);
    ASSERT_TRUE(connection);
    connection->close();
    connection->close();
    EXPECT_TRUE(other.closedByServer());
    EXPECT_TRUE(waitUntil([&] { return closed == 2; }));
    connection.reset();
    EXPECT_EQ(closed, 2);
}

TEST_F(HTTPConnectionTest, AHeadIsJudgedBeforeAnyOfItsBodyIsRead) {
    std::atomic<int> handled{0};
    handler = [&](const HTTPRequest& request) -> HTTPConnection::Reply {
        ++handled;
        return text(request.path);
    };
    headCheck = [](const HTTPRequest& head, bool) -> std::optional<HTTPConnection::Reply> {
        if (head.path != "/refused") return std::nullopt;
        return text("no", 403);
    };
    startServer();

    // A body announced and never sent: the refusal comes all the same, and
    // the connection ends, its body unread.
    Client client(listener->port());
    client.send("POST /refused HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n");
    const auto refused = client.response();
    EXPECT_EQ(refused.substr(0, 22), "HTTP/1.1 403 Forbidden");
    EXPECT_NE(refused.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(refused), "no");
    EXPECT_TRUE(client.closedByServer());

    // Without a body the request is over, and the connection goes on.
    Client other(listener->port());
    other.send("GET /refused HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(other.response()), "no");
    EXPECT_EQ(bodyOf(other.response()), "/next");
    EXPECT_EQ(handled, 1);
}

// The credentials are judged once a head: the head check is told what
// they found rather than judging them again.
TEST_F(HTTPConnectionTest, TheHeadCheckIsToldWhatTheCredentialsFoundOfTheSameHead) {
    std::atomic<int> judged{0};
    credentials = [&judged](const HTTPRequest& head) {
        ++judged;
        return head.headerValue("Authorization") != nullptr;
    };
    headCheck = [](const HTTPRequest&, bool showsCredentials) -> std::optional<HTTPConnection::Reply> {
        if (showsCredentials) return std::nullopt;
        return text("who are you?", 401);
    };
    startServer();
    Client client(listener->port());
    client.send("GET /a HTTP/1.1\r\nAuthorization: Bearer t\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(client.response()), "GET /a");
    EXPECT_EQ(bodyOf(client.response()), "who are you?");
    EXPECT_EQ(judged, 2);
}

TEST_F(HTTPConnectionTest, ConnectionsThatWaitForARequestHoldNoThread) {
    startServer();
    const int before = testing::threadsOfThisProcess();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<Client>(listener->port()));
    ASSERT_TRUE(waitUntil([&] { return opened == 100; }));
    EXPECT_LT(testing::threadsOfThisProcess() - before, 5);
    const int waiting = testing::threadsOfThisProcess();
    // Each is served once it speaks, a request cut in two included.
    clients[0]->send("GET /fir");
    std::this_thread::sleep_for(50ms);
    clients[0]->send("st HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(clients[0]->response()), "GET /first");
    for (int i = 1; i < 100; i += 33) {
        clients[i]->send("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(bodyOf(clients[i]->response()), "GET /" + std::to_string(i));
    }
    // Answered clients that say no more give their serving threads back.
    EXPECT_TRUE(waitUntil([&] { return testing::threadsOfThisProcess() <= waiting; }));
    clients[0]->send("GET /again HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(clients[0]->response()), "GET /again");
}

// Strangers answered at once and kept open cost no thread each: however
// many of them arrive, the serving threads stay within the pool's places,
// beside one thread for each answer that waits on the owner. Those waits (a
// call that takes long, an event stream that stays open) are more than the
// places, and still the agent's quick requests are answered meanwhile.
TEST_F(HTTPConnectionTest, StrangersAnsweredAndKeptOpenHoldAFixedNumberOfThreadsWhileLongAnswersWait) {
    // The test holds both ends of every connection.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit before = files;
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 5'000);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{before};
    const int strangers = static_cast<int>(std::min<rlim_t>(2'000, (files.rlim_cur - 300) / 2));
    ASSERT_GE(strangers, 300) << "the open-file limit leaves no room for the strangers";

    // The long answers wait at the gate until the test opens it, or ends.
    AnswerGate longMayEnd;
    const auto& waiting = longMayEnd.waiting;
    handler = [&](const HTTPRequest& request) -> HTTPConnection::Reply {
        if (request.path == "/stream")
            return HTTPResponse::eventStream(
                [&, first = true]() mutable -> std::optional<std::vector<std::uint8_t>> {
                    if (!std::exchange(first, false)) return std::nullopt;
                    longMayEnd.wait("the test's leave for the streams to end");
                    return text::bytes("data: end\n\n");
                },
                {{"Content-Type", "text/event-stream"}});
        if (request.path == "/long") longMayEnd.wait("the test's leave for the long calls to end");
        return text(request.path);
    };
    headCheck = [](const HTTPRequest& head, bool) -> std::optional<HTTPConnection::Reply> {
        if (head.headerValue("Authorization")) return std::nullopt;
        return text("who are you?", 401);
    };
    credentials = [](const HTTPRequest& head) { return head.headerValue("Authorization") != nullptr; };
    startServer();
    const int threadsBefore = testing::threadsOfThisProcess();

    // More long answers than the pool has places: 24 calls and 8 streams.
    constexpr int longCalls = 24, streams = 8;
    std::vector<std::unique_ptr<Client>> agents;
    for (int i = 0; i < longCalls + streams; ++i) {
        agents.push_back(std::make_unique<Client>(listener->port()));
        agents.back()->send(std::string("GET ") + (i < longCalls ? "/long" : "/stream") +
                            " HTTP/1.1\r\nAuthorization: Bearer t\r\n\r\n");
    }
    // Each place is handed on within moments of its wait's start.
    ASSERT_TRUE(waitUntil([&] { return waiting == longCalls + streams; }, 10s))
        << waiting << " long answers got a thread; the others wait for one the rest hold";

    Client agent(listener->port());
    const auto agentAsks = [&](int i) {
        agent.send("GET /quick" + std::to_string(i) + " HTTP/1.1\r\nAuthorization: Bearer t\r\n\r\n");
        return bodyOf(agent.response()) == "/quick" + std::to_string(i);
    };
    ASSERT_TRUE(agentAsks(0));
    const int longWaits = testing::threadsOfThisProcess() - threadsBefore;

    std::vector<std::unique_ptr<Client>> kept;
    int mostThreads = 0;
    for (int i = 0; i < strangers; ++i) {
        kept.push_back(std::make_unique<Client>(listener->port()));
        kept.back()->send("GET /mcp HTTP/1.1\r\n\r\n");
        if (i % 100 == 99) {
            for (int j = i - 99; j <= i; ++j)
                ASSERT_EQ(kept[j]->response().substr(0, 12), "HTTP/1.1 401") << "stranger " << j;
            mostThreads = std::max(mostThreads, testing::threadsOfThisProcess() - threadsBefore);
            ASSERT_TRUE(agentAsks(i)) << "after " << i + 1 << " strangers";
        }
    }
    ASSERT_TRUE(waitUntil([&] { return opened >= strangers + longCalls + streams + 1; }, 10s));
    // The long waits, the pool's places and the one thread that watches
    // for long waits, whatever the strangers did.
    EXPECT_LE(mostThreads, longWaits + HTTPServingPool::sharedPlaces + 1) << "the long waits alone took " << longWaits;
    std::cout << "threads over the test's own: " << longWaits << " with the long answers waiting, at most "
              << mostThreads << " with " << strangers << " strangers answered and kept open\n";

    longMayEnd.open.resolve(true);
    for (int i = 0; i < longCalls + streams; ++i) {
        if (i < longCalls) {
            EXPECT_EQ(bodyOf(agents[i]->response()), "/long");
        } else {
            const auto head = agents[i]->head();
            EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200") << head;
        }
    }
    EXPECT_TRUE(agentAsks(strangers));
}

// However many strangers' answers hold their places (a request each sent
// behind a quick one, so the held ones are the turns that follow), the
// strangers take only their share of the pool's places: the owner's request
// is answered at once, and no more strangers than their share are answered
// while the rest wait.
TEST_F(HTTPConnectionTest, StrangersHeldAtTheirAnswersLeaveTheOwnersPlacesFree) {
    AnswerGate held;
    handler = [&](const HTTPRequest& request) -> HTTPConnection::Reply {
        if (request.path == "/held") held.wait("the test's leave for the strangers' answers");
        return text(request.path);
    };
    credentials = [](const HTTPRequest& head) { return head.headerValue("Authorization") != nullptr; };
    startServer();
    constexpr int strangers = 2 * HTTPServingPool::sharedPlaces;
    std::vector<std::unique_ptr<Client>> asking;
    for (int i = 0; i < strangers; ++i) {
        asking.push_back(std::make_unique<Client>(listener->port()));
        asking.back()->send("GET /hello HTTP/1.1\r\n\r\nGET /held HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(testing::waitUnless([&] { return held.inside == HTTPServingPool::sharedStrangerPlaces; },
                                    "more strangers' answers were made than their places",
                                    [&] { return held.inside > HTTPServingPool::sharedStrangerPlaces; }))
        << held.inside << " strangers' answers held";

    Client agent(listener->port());
    agent.send("GET /quick HTTP/1.1\r\nAuthorization: Bearer t\r\n\r\n");
    EXPECT_EQ(bodyOf(agent.response()), "/quick");
    EXPECT_EQ(held.inside, HTTPServingPool::sharedStrangerPlaces) << "strangers took the owner's places";

    held.open.resolve(true);
    for (auto& stranger : asking) {
        EXPECT_EQ(bodyOf(stranger->response()), "/hello");
        EXPECT_EQ(bodyOf(stranger->response()), "/held");
    }
}

// The threads a burst of connections took end once the connections have
// closed and the threads have had nothing to do for a while: the serving
// pool's, and the global queue's workers that ran the connections' checks
// of their deadlines, all due at once.
TEST_F(HTTPConnectionTest, TheThreadsABurstOfConnectionsTookEndAfterTheyClose) {
    struct Restore {
        ~Restore() {
            DispatchQueue::global().setWorkerIdleTime(10s);
            HTTPServingPool::shared().setIdleStay(10s);
        }
    } restore;
    DispatchQueue::global().setWorkerIdleTime(100ms);
    HTTPServingPool::shared().setIdleStay(100ms);
    limits.idleTimeout = 0.5;
    startServer();
    constexpr int burst = 300;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < burst; ++i) {
        clients.push_back(std::make_unique<Client>(listener->port()));
        clients.back()->send("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
    }
    int mostGlobal = 0;
    for (int i = 0; i < burst; ++i) EXPECT_EQ(bodyOf(clients[i]->response()), "GET /" + std::to_string(i));
    // Each closes for idleness once its check runs.
    EXPECT_TRUE(waitUntil(
        [&] {
            mostGlobal = std::max(mostGlobal, testing::threadsNamed("tolvane.global"));
            return closed == burst;
        },
        10s))
        << closed << " of " << burst << " closed";
    EXPECT_TRUE(waitUntil(
        [&] { return testing::threadsNamed("tolvane.global") + testing::threadsNamed("tolvane.http") == 0; }, 10s))
        << testing::threadsNamed("tolvane.global") << " workers of the global queue and "
        << testing::threadsNamed("tolvane.http") << " serving threads stayed; the global queue had " << mostGlobal;
}

// The next request begun and not finished when an answer has gone waits
// for its rest off the serving pool: the thread that answered is free (it
// ends once idle), and the request is answered once it is whole.
TEST_F(HTTPConnectionTest, ANextRequestSentInPartsWaitsForItsRestOffTheServingPool) {
    struct Restore {
        ~Restore() { HTTPServingPool::shared().setIdleStay(10s); }
    } restore;
    HTTPServingPool::shared().setIdleStay(100ms);
    startServer();
    Client client(listener->port());
    client.send("GET /first HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\nHo");
    EXPECT_EQ(bodyOf(client.response()), "GET /first");
    EXPECT_TRUE(waitUntil([] { return testing::threadsNamed("tolvane.http") == 0; }, 10s))
        << "a serving thread stayed on the unfinished request";
    client.send("st: here\r\n\r\n");
    EXPECT_EQ(bodyOf(client.response()), "GET /second");
}

// A client that is gone cancels the answer being made for it; one that only
// ended its sending side still gets it (the test above).
TEST_F(HTTPConnectionTest, APeerThatGoesAwayCancelsTheAnswerInTheMaking) {
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
    handler = [&](const HTTPRequest& request) -> HTTPConnection::Reply {
        auto wait = [&] {
            ++started;
            try {
                this_task::sleep(30s);
            } catch (const CancellationError&) {
                ++cancelled;
                throw;
            }
        };
        if (request.path == "/stream") {
            return HTTPResponse::eventStream(
                [wait, first = true]() mutable -> std::optional<std::vector<std::uint8_t>> {
                    if (!std::exchange(first, false)) wait();
                    return text::bytes("data: x\n\n");
                },
                {{"Content-Type", "text/event-stream"}});
        }
        if (request.path == "/quick") return text("quick");
        wait();
        return text("late");
    };
    startServer();
    struct Case {
        std::string request;
        bool reset;  // the client closes with a reset rather than an end
        bool answeredBefore = false;  // a request answered first on the same connection
    };
    const std::vector<Case> cases{{"GET /plain HTTP/1.1\r\n\r\n", false},
                                  {"GET /plain HTTP/1.1\r\n\r\n", true},
                                  {"GET /plain HTTP/1.0\r\n\r\n", true},
                                  {"GET /stream HTTP/1.1\r\n\r\n", false},
                                  {"GET /plain HTTP/1.1\r\n\r\n", false, true},
                                  {"GET /plain HTTP/1.1\r\n\r\n", true, true}};
    int expected = 0;
    for (const auto& [request, reset, answeredBefore] : cases) {
        ++expected;
        auto client = std::make_unique<Client>(listener->port());
        if (answeredBefore) {
            client->send("GET /quick HTTP/1.1\r\n\r\n");
            ASSERT_EQ(bodyOf(client->response()), "quick");
        }
        client->send(request);
        ASSERT_TRUE(waitUntil([&] { return started == expected; })) << request;
        if (request.find("/stream") != std::string::npos) client->head();
        if (reset) client->resetOnClose();
        client.reset();
        EXPECT_TRUE(waitUntil([&] { return cancelled == expected; }))
            << request << (reset ? " reset" : " end") << (answeredBefore ? " after an answer" : "");
    }
    EXPECT_TRUE(waitUntil([&] { return closed == opened; }));
}

TEST_F(HTTPConnectionTest, IdleConnectionsCloseAfterTheLimitAndAnsweringOnesAfterFourTimesIt) {
    testing::ScopedManualClock clock;
    limits.idleTimeout = 10;
    Waiter<bool> holdMayAnswer;
    std::atomic<bool> holding{false};
    handler = [&](const HTTPRequest& request) -> HTTPConnection::Reply {
        if (request.path == "/hold") {
            holding = true;
            tolvane::testing::waitReady(holdMayAnswer, "the test's leave for the held answer");
        }
        return text(request.path);
    };
    startServer();

    // Both connections are made at 0 s; each checks first at 10 s.
    Client idle(listener->port());
    ASSERT_TRUE(waitUntil([&] { return connection(1) != nullptr; }));
    Client busy(listener->port());
    ASSERT_TRUE(waitUntil([&] { return connection(2) != nullptr; }));
    ASSERT_TRUE(clock->waitForSleepers(1));  // the one timer of their checks

    clock->advance(6s);
    busy.send("GET /hold HTTP/1.1\r\n\r\n");  // a sign of life at 6 s, then an answer in the making
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    clock->advance(4s);
    EXPECT_TRUE(idle.closedByServer());
    ASSERT_TRUE(waitUntil([&] { return closed == 1; }));
    EXPECT_EQ(connection(1), nullptr);

    // The answering one may stay quiet for 40 s from its last sign of life.
    clock->advance(35s);
    holdMayAnswer.resolve(true);
    EXPECT_EQ(bodyOf(busy.response()), "/hold");
    EXPECT_EQ(closed, 1);
}

// A peer shows no sign of reading from when the last write of its last whole
// answer began, however long the peer took to read that write to its end:
// A's answer goes out from 1 s and is read whole only at 3 s, B is answered
// at 2 s, so A is the one that has not read for longest.
TEST_F(HTTPConnectionTest, APeerIsUnreadSinceItsLastAnswerBeganNotSinceItWasReadWhole) {
    testing::ScopedManualClock clock;
    const double start = hostMediaTime();
    Waiter<bool> bigMayGo;
    handler = [&](const HTTPRequest& request) -> HTTPConnection::Reply {
        if (request.path != "/big") return text(request.path);
        tolvane::testing::waitReady(bigMayGo, "the test's leave for the large answer");
        return text(std::string(16 << 20, 'b'));
    };
    // The large answer's write waits for A to read.
    prepareSocket = smallSendBuffer;
    startServer();
    Client a(listener->port());
    a.send("GET /big HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return connection(1) != nullptr; }));
    clock->advance(1s);
    bigMayGo.resolve(true);
    // The answer's write has begun and waits for A (before the request is
    // answered, a connection is unread since its last life, which is also
    // 1 s once A's request has come: not what this waits for).
    ASSERT_TRUE(waitUntil([&] {
        const auto a = connection(1);
        return !a->idleSince() && a->unreadSince() == start + 1;
    })) << "the large answer's write never waited for its reader";

    clock->advance(1s);
    Client b(listener->port());
    b.send("GET /small HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(b.response()), "/small");
    ASSERT_TRUE(waitUntil([&] { return connection(2) && connection(2)->idleSince(); }));
    EXPECT_EQ(connection(2)->unreadSince(), start + 2);

    clock->advance(1s);
    EXPECT_EQ(bodyOf(a.response()).size(), std::size_t(16 << 20));
    // Once the server has noted the answer's end, at 3 s.
    ASSERT_TRUE(waitUntil([&] { return connection(1)->idleSince().has_value(); }));
    EXPECT_EQ(connection(1)->idleSince(), start + 3);
    EXPECT_EQ(connection(1)->unreadSince(), start + 1);
}

// The body budget counts the bytes that came, not the length a head
// announces: heads alone hold nothing, a body holds what it sent, the next
// bytes that don't fit are refused; and a body whose bytes stop coming once
// its head is read is dropped with its connection and its bytes given back,
// while a connection that only waits for its next head stays.
TEST_F(HTTPConnectionTest, TheBodyBudgetHoldsTheBytesThatCameAndABodyThatStopsComingGivesThemBack) {
    testing::ScopedManualClock clock;
    const auto budget = std::make_shared<HTTPBodyBudget>(1'000);
    budget->setStallSeconds(5);
    limits.bodyBudget = budget;
    limits.maxBody = 1'000;
    handler = [](const HTTPRequest& request) -> HTTPConnection::Reply {
        return text(std::to_string(request.body ? request.body->size() : 0));
    };
    // A body's stall counts from when its head was read.
    std::atomic<int> headsRead{0};
    headCheck = [&headsRead](const HTTPRequest&, bool) -> std::optional<HTTPConnection::Reply> {
        ++headsRead;
        return std::nullopt;
    };
    startServer();
    const auto announcing = [](std::size_t length) {
        return "POST /b HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };

    Client waiting(listener->port());
    waiting.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(waiting.response()), "0");
    Client first(listener->port()), second(listener->port());
    first.send(announcing(1'000));
    second.send(announcing(1'000));
    Client holder(listener->port());
    holder.send(announcing(1'000) + std::string(700, 'h'));
    ASSERT_TRUE(waitUntil([&] { return budget->held() == 700; }));
    ASSERT_TRUE(waitUntil([&] { return opened == 4 && headsRead == 4; }));

    Client fits(listener->port());
    fits.send(announcing(300) + std::string(300, 'f'));
    EXPECT_EQ(bodyOf(fits.response()), "300");
    Client tooMuch(listener->port());
    tooMuch.send(announcing(301) + std::string(301, 't'));
    const auto refused = tooMuch.response();
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 413") << refused;
    EXPECT_EQ(nlohmann::json::parse(bodyOf(refused))["error"]["message"],
              "Too much request data is arriving at once: send it again in a moment.");
    EXPECT_TRUE(tooMuch.closedByServer());
    // A body the whole budget could never hold is refused at its head.
    Client never(listener->port());
    never.send(announcing(1'001));
    EXPECT_EQ(never.response().substr(0, 12), "HTTP/1.1 413");
    EXPECT_TRUE(never.closedByServer());
    EXPECT_EQ(budget->held(), 700u);
    // What the two refused ones still send is dropped until they keep quiet
    // for 2 s, holding no thread meanwhile.
    clock->advance(2s);
    ASSERT_TRUE(waitUntil([&] { return closed == 2; }));

    // Every body stalled from 0 s: at 5 s the three go, the waiting one and
    // the answered ones stay. The connections' checks share one timer that
    // sleeps on the clock and, woken, runs every check due (each closing its
    // connection or asking to run again) before it sleeps again: back
    // asleep with fewer closed means a stalled one was kept.
    ASSERT_TRUE(clock->waitForSleepers(1));
    const int asleep = clock->sleepers();
    const int before = closed;
    clock->advance(3s);
    // A connection tells its close on the queue: once the queue has run
    // what came before, every close of the checks is counted.
    const auto queueCaughtUp = [&] {
        std::promise<void> reached;
        queue->async([&reached] { reached.set_value(); });
        reached.get_future().wait();
    };
    ASSERT_TRUE(testing::waitUnless([&] { return closed == before + 3; },
                                    "a connection whose body stalled for 5 s was checked and kept", [&] {
                                        if (clock->sleepers() < asleep) return false;
                                        queueCaughtUp();
                                        return closed != before + 3;
                                    }));
    EXPECT_TRUE(holder.closedByServer());
    EXPECT_TRUE(first.closedByServer());
    EXPECT_TRUE(second.closedByServer());
    EXPECT_EQ(budget->held(), 0u);
    waiting.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(waiting.response()), "0");
    fits.send(announcing(1'000) + std::string(1'000, 'f'));
    EXPECT_EQ(bodyOf(fits.response()), "1000");
}

// A request read whole waits for its turn on the serving pool however long
// every place stays taken: the stall limit of a body is for a body that
// stops coming, and drops only the one whose body did meanwhile.
TEST_F(HTTPConnectionTest, ARequestReadWholeWaitsForItsTurnBeyondTheBodysStallLimit) {
    testing::ScopedManualClock clock;
    const auto budget = std::make_shared<HTTPBodyBudget>(1'000);
    budget->setStallSeconds(5);
    limits.bodyBudget = budget;
    handler = [](const HTTPRequest& request) -> HTTPConnection::Reply {
        return text(std::to_string(request.body ? request.body->size() : 0));
    };
    std::atomic<int> headsRead{0};
    headCheck = [&headsRead](const HTTPRequest&, bool) -> std::optional<HTTPConnection::Reply> {
        ++headsRead;
        return std::nullopt;
    };
    startServer();
    // Work of the owner's that holds every place of the pool until the test
    // lets it go.
    struct Places {
        Waiter<bool> free;
        std::atomic<int> held{0};
        ~Places() {
            free.resolve(true);
            EXPECT_TRUE(waitUntil([&] { return held == 0; }, 10s)) << held << " places still held";
        }
    } places;
    for (int i = 0; i < HTTPServingPool::sharedPlaces; ++i)
        HTTPServingPool::shared().submit(
            [&places] {
                ++places.held;
                tolvane::testing::waitReady(places.free, "the test's leave for the pool's places");
                --places.held;
            },
            HTTPServingPool::Lane::owner);
    ASSERT_TRUE(waitUntil([&] { return places.held == HTTPServingPool::sharedPlaces; }, 10s)) << places.held;

    Client whole(listener->port());
    whole.send("POST /whole HTTP/1.1\r\nContent-Length: 2\r\n\r\nok");
    Client stalled(listener->port());
    stalled.send("POST /stalled HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
    ASSERT_TRUE(waitUntil([&] { return headsRead == 2; }));
    clock->advance(6s);
    EXPECT_TRUE(stalled.closedByServer()) << "the body that stopped coming was kept";
    places.free.resolve(true);
    EXPECT_EQ(bodyOf(whole.response()), "2");
}

// A body's room goes back once its request is handled, before its answer is
// out: while a large answer still waits for its reader, the budget holds
// nothing of the body it answers.
TEST_F(HTTPConnectionTest, ABodysRoomIsFreeWhileItsAnswerWaitsForTheReader) {
    testing::ScopedManualClock clock;
    const double start = hostMediaTime();
    const auto budget = std::make_shared<HTTPBodyBudget>(1'000);
    limits.bodyBudget = budget;
    limits.maxBody = 1'000;
    Waiter<bool> mayAnswer;
    handler = [&](const HTTPRequest&) -> HTTPConnection::Reply {
        tolvane::testing::waitReady(mayAnswer, "the test's leave to answer");
        return text(std::string(16 << 20, 'a'));
    };
    prepareSocket = smallSendBuffer;
    startServer();
    Client client(listener->port());
    client.send("POST /b HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1'000, 'b'));
    ASSERT_TRUE(waitUntil([&] { return budget->held() == 1'000u; }));
    // Once the request is read, at 1 s, the handler answers; the answer's
    // write begins then and waits for the client, which reads nothing yet.
    clock->advance(1s);
    mayAnswer.resolve(true);
    ASSERT_TRUE(waitUntil([&] {
        const auto served = connection(1);
        return served && !served->idleSince() && served->unreadSince() == start + 1;
    })) << "the answer's write never began";
    EXPECT_EQ(budget->held(), 0u);
    EXPECT_EQ(bodyOf(client.response()).size(), std::size_t(16 << 20));
}

// The bytes of a body refused in the middle, and the room made for it, go
// when it is refused, before the refusal goes out and the rest of the body
// is dropped: the budget has them back at once, and the bodies it lets in
// next must not come on top of memory still held.
TEST_F(HTTPConnectionTest, ABodyRefusedInTheMiddleHoldsNoMemoryWhileItsRestIsDropped) {
    const auto budget = std::make_shared<HTTPBodyBudget>(16 << 20);
    limits.bodyBudget = budget;
    limits.maxBody = 16 << 20;
    startServer();
    const auto announcing = [](std::size_t length) {
        return "POST /b HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    // Holds all but 1 MiB of the budget.
    Client holder(listener->port());
    holder.send(announcing(16 << 20) + std::string(15 << 20, 'h'));
    ASSERT_TRUE(waitUntil([&] { return budget->held() == std::size_t(15 << 20); }));

    const auto inUse = [] {
        const auto heap = ::mallinfo2();
        return heap.uordblks + heap.hblkhd;
    };
    // Made first: these bytes are the client's. Twice what fits.
    const std::string request = announcing(12 << 20) + std::string(2 << 20, 'r');
    const auto before = inUse();
    Client refused(listener->port());
    refused.send(request);
    const auto answer = refused.head();
    ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
    // Its connection still waits for the rest to drop it; of its 12 MiB
    // room, and the MiB of its bytes let in, nothing is held.
    EXPECT_LT(inUse(), before + (4 << 20));
    EXPECT_EQ(budget->held(), std::size_t(15 << 20));
}

// A client refused while it still sends its body (more of it than the
// connection's buffers take) gets through its writes and reads the refusal,
// whatever refused it: the budget in the middle of the body, the owner's look
// at the head, a length past the largest body.
TEST_F(HTTPConnectionTest, AClientStillSendingARefusedBodyReadsTheRefusal) {
    const int small = 65'536;
    const auto budget = std::make_shared<HTTPBodyBudget>(4 << 20);
    limits.bodyBudget = budget;
    limits.maxBody = 4 << 20;
    prepareSocket = [small](int fd) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small); };
    headCheck = [](const HTTPRequest& head, bool) -> std::optional<HTTPConnection::Reply> {
        if (head.path != "/refused") return std::nullopt;
        return text("no", 403);
    };
    startServer();
    // Holds all but 1 MiB of the budget.
    Client holder(listener->port());
    holder.send("POST /held HTTP/1.1\r\nContent-Length: " + std::to_string(4 << 20) + "\r\n\r\n" +
                std::string(3 << 20, 'h'));
    ASSERT_TRUE(waitUntil([&] { return budget->held() == std::size_t(3 << 20); }));

    struct Case {
        std::string path;
        std::size_t length;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"/budget", 4 << 20, "HTTP/1.1 413"},
        {"/refused", 4 << 20, "HTTP/1.1 403"},
        {"/large", (8 << 20), "HTTP/1.1 413"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        setSocketTimeout(fd, 30);
        const std::string request = "POST " + c.path + " HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) +
                                    "\r\n\r\n" + std::string(c.length, 'x');
        std::string_view left = request;
        int failure = 0;
        while (!left.empty()) {
            const auto sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                failure = errno;
                break;
            }
            left.remove_prefix(static_cast<std::size_t>(sent));
        }
        EXPECT_EQ(failure, 0) << "the body was cut off after " << request.size() - left.size() << " bytes";
        std::string answer;
        char chunk[4096];
        ssize_t count;
        while ((count = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<std::size_t>(count));
        EXPECT_EQ(answer.substr(0, 12), c.status) << answer;
        ::close(fd);
    }
    EXPECT_EQ(budget->held(), std::size_t(3 << 20));
}

}  // namespace
}  // namespace tolvane
