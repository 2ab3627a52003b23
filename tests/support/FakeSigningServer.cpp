/*
 * Serves HTTP on a loopback port from a single thread, one request per connection and one
 * connection at a time, so a held answer also holds up those behind it. Each complete request is
 * recorded first, then waits while answers are held, and then gets the next scripted raw answer
 * or, with none left, a property list built around the ticket maker's bytes. The test's thread and
 * the serving thread share the queue, the records and the flags under mutex_.
 */
#include "FakeSigningServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "LoopbackListener.h"
#include "Deadlines.h"

namespace tolvane::testing {

namespace {

// Reads until the head is whole and the body its Content-Length names has
// come (or the peer stops sending).
bool readRequest(int fd, FakeSigningServer::Request& request) {
    std::string raw;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    std::size_t bodyLength = 0;
    for (;;) {
        // The 4 is the blank line's "\r\n\r\n": with the head ending at 100 and a Content-Length
        // of 20, 124 bytes are needed.
        if (headEnd != std::string::npos && raw.size() >= headEnd + 4 + bodyLength) break;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        // A close, an error or the receive timeout before that point drops the request, and it is
        // never recorded.
        if (n <= 0) return false;
        raw.append(buffer, static_cast<std::size_t>(n));
        // Lets the parsing below run once, on the read that completes the head; later reads only
        // add body bytes.
        if (headEnd != std::string::npos || (headEnd = raw.find("\r\n\r\n")) == std::string::npos) continue;
        std::size_t line = raw.find("\r\n") + 2;
        const std::string first = raw.substr(0, line - 2);
        const auto blank = first.find(' ');
        request.method = first.substr(0, blank);
        // Takes what lies between the first and the last blank: "POST /sign HTTP/1.1" gives
        // "/sign".
        request.target = first.substr(blank + 1, first.rfind(' ') - blank - 1);
        while (line < headEnd) {
            const auto end = raw.find("\r\n", line);
            const auto colon = raw.find(':', line);
            // The search for a colon can run on into a later line, so one found past this line's
            // end doesn't count.
            if (colon != std::string::npos && colon < end) {
                std::string name = raw.substr(line, colon - line);
                std::string value = raw.substr(colon + 1, end - colon - 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                std::string lower = name;
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (lower == "content-length") bodyLength = std::strtoull(value.c_str(), nullptr, 10);
                request.headers.emplace_back(std::move(name), std::move(value));
            }
            line = end + 2;
        }
    }
    request.body = raw.substr(headEnd + 4, bodyLength);
    return true;
}

}  // namespace

FakeSigningServer::FakeSigningServer() {
    listener_ = listenOnLoopback(port_);
    maker_ = [](const PlistDictionary&) { return std::vector<std::uint8_t>{'t', 'i', 'c', 'k', 'e', 't'}; };
    thread_ = EndingThread([this] { serve(); });
}

FakeSigningServer::~FakeSigningServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a held answer can't check the flag, miss the wake-up and
        // sleep on through the join.
        ending_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // Shutting the listener down makes accept4 fail, which ends serve(). The descriptor is closed
    // only after the join, while no thread uses it.
    thread_.join();
    ::close(listener_);
}

std::string FakeSigningServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeSigningServer::makeTickets(TicketMaker maker) {
    std::lock_guard lock(mutex_);
    maker_ = std::move(maker);
}

void FakeSigningServer::script(std::vector<std::string> rawAnswers) {
    std::lock_guard lock(mutex_);
    for (auto& answer : rawAnswers) scripted_.push_back(std::move(answer));
}

std::vector<FakeSigningServer::Request> FakeSigningServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeSigningServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Requests count from when they are recorded, so this can return true while their answers are
    // still held.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FakeSigningServer::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeSigningServer::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

std::string FakeSigningServer::successBody(const PlistDictionary& answer) {
    return "STATUS=0&MESSAGE=SUCCESS&REQUEST_STRING=" + PropertyList(answer).xml();
}

std::string FakeSigningServer::answerWithBody(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void FakeSigningServer::serve() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These two concern one attempt or one connection; other errors, such as the one after
            // the destructor's shutdown, end the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        answer(fd);
        ::close(fd);
    }
}

void FakeSigningServer::answer(int fd) {
    // Bounds each recv to 30 seconds, so a silent client can't keep the only thread, and the
    // destructor's join, waiting for good.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    Request request;
    if (!readRequest(fd, request)) return;
    std::string reply;
    TicketMaker maker;
    {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
        waitOn(changed_, lock, [this] { return !held_ || ending_; });
        if (!scripted_.empty()) {
            // An empty scripted answer uses up its turn but leaves reply empty, so the request
            // gets a made ticket.
            reply = std::move(scripted_.front());
            scripted_.pop_front();
        }
        // Copied so that it runs without the lock, leaving requests() and makeTickets() usable
        // meanwhile.
        maker = maker_;
    }
    if (reply.empty()) {
        try {
            // A request turned into a GET by a redirect has no body.
            PropertyList asked = request.body.empty() ? PropertyList(PlistDictionary{}) : PropertyList::read(request.body);
            PlistDictionary ticket{{"Cryptex1,Ticket", PropertyList(maker(asked.dictionary() ? *asked.dictionary()
                                                                                            : PlistDictionary{}))}};
            reply = answerWithBody(successBody(ticket));
        } catch (const std::exception& e) {
            // An unreadable body or a maker that throws becomes an answer too, still with HTTP
            // status 200; an exception leaving this thread would end the process.
            reply = answerWithBody(std::string("STATUS=94&MESSAGE=") + e.what());
        }
    }
    for (std::size_t sent = 0; sent < reply.size();) {
        // One call may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client
        // that has gone into an error return instead of a SIGPIPE.
        const auto n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
}

}  // namespace tolvane::testing
