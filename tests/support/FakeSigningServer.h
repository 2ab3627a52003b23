#pragma once
// A signing server on 127.0.0.1 (a port the system picks) speaking plain
// HTTP/1.1 as the personalisation endpoint does: it takes a POSTed TSS
// request (an XML property list) and answers
// "STATUS=0&MESSAGE=SUCCESS&REQUEST_STRING=" with a property list holding
// "Cryptex1,Ticket". Tests can make the tickets, or script whole raw
// answers (failures, redirects, chunked bodies), one per connection.
//
//   FakeSigningServer server;
//   quellink::tss::setSigningEndpoint(server.url());
//   ... server.requests().front().body ...
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocols/plist/PropertyList.h"
#include "Deadlines.h"

namespace tolvane::testing {

class FakeSigningServer {
public:
    struct Request {
        std::string method;
        std::string target;  // path and query
        std::vector<std::pair<std::string, std::string>> headers;  // as sent
        std::string body;
    };
    // The ticket for a request (its parsed dictionary).
    using TicketMaker = std::function<std::vector<std::uint8_t>(const PlistDictionary& request)>;

    FakeSigningServer();
    ~FakeSigningServer();
    FakeSigningServer(const FakeSigningServer&) = delete;
    FakeSigningServer& operator=(const FakeSigningServer&) = delete;

    std::uint16_t port() const { return port_; }
    // http://127.0.0.1:<port> and the path.
    std::string url(const std::string& path = "/TSS/controller?action=2") const;

    void makeTickets(TicketMaker maker);
    // Whole answers (status line, headers, body) for the next connections,
    // in order; after them the server answers with tickets again.
    void script(std::vector<std::string> rawAnswers);
    // Every request received, in order.
    std::vector<Request> requests() const;
    // Waits until `count` requests have come, or `limit` passes.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // While held, a request is read and recorded but not answered, until
    // release() (or the server's end).
    void hold();
    void release();

    // A successful answer's body around the property list.
    static std::string successBody(const PlistDictionary& answer);
    // A 200 answer with that body and its Content-Length.
    static std::string answerWithBody(const std::string& body);

private:
    void serve();
    void answer(int fd);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool held_ = false;
    bool ending_ = false;
    std::deque<std::string> scripted_;
    std::vector<Request> requests_;
    TicketMaker maker_;
    EndingThread thread_;
};

}  // namespace tolvane::testing
