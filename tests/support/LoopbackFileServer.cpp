/*
 * Answers HTTP requests on the loopback address from a table of entries by path, and can fail on
 * request: a fixed status, an ignored range, a body cut short or one held halfway. The test's
 * calls change the entries under mutex_, while handle() copies the entry it needs and sends from
 * the copy with the lock released. changed_ joins the two sides: a handler announces that it is
 * holding, and release() or the destructor lets it go on. A connection carries one request and is
 * then closed for writing.
 */
#include "LoopbackFileServer.h"
#include "Deadlines.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace tolvane::testing {

namespace {

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has
// gone away into an error rather than a SIGPIPE that would end the process; the rest is then
// dropped silently.
void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

struct Range {
    std::size_t from = 0;
    // The last byte, inclusive; nothing means up to the end of the body.
    std::optional<std::size_t> to;
};

// "bytes=<from>-" or "bytes=<from>-<to>"; none for anything else.
std::optional<Range> parseRange(const std::string& value) {
    if (value.rfind("bytes=", 0) != 0) return std::nullopt;
    const auto spec = value.substr(6);
    const auto dash = spec.find('-');
    // A dash at 0 is a suffix range such as "bytes=-500", which isn't supported and so gets the
    // whole body.
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    try {
        // "bytes=100-199" leaves "100-199" with the dash at 3, so from is 100 and to is 199. stoul
        // throws on text that isn't a number or is too large, which counts as no range.
        Range range{std::stoul(spec.substr(0, dash)), std::nullopt};
        if (dash + 1 < spec.size()) range.to = std::stoul(spec.substr(dash + 1));
        return range;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

LoopbackFileServer::LoopbackFileServer() = default;

LoopbackFileServer::~LoopbackFileServer() {
    // Handlers waiting on the server let go; the connections' owner, its
    // last member, then joins them.
    {
        // Set under the lock so that a handler about to wait can't miss the change.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

std::string LoopbackFileServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void LoopbackFileServer::serve(const std::string& path, std::string body) {
    std::lock_guard guard(mutex_);
    // Only the body is replaced; a status, drop or hold set for the path earlier stays in force.
    auto& entry = entries_[path];
    entry.body = std::move(body);
    entry.present = true;
}

void LoopbackFileServer::answer(const std::string& path, int status) {
    std::lock_guard guard(mutex_);
    // A status other than 0 wins over the served body in handle(); 0 brings the body back.
    entries_[path].status = status;
}

void LoopbackFileServer::ignoreRange(const std::string& path) {
    std::lock_guard guard(mutex_);
    entries_[path].ignoresRange = true;
}

void LoopbackFileServer::dropAfter(const std::string& path, std::size_t bytes, int times) {
    std::lock_guard guard(mutex_);
    auto& entry = entries_[path];
    entry.dropAt = bytes;
    // Each request for the path uses up one drop, whatever its method.
    entry.drops = times;
}

void LoopbackFileServer::holdAfter(const std::string& path, std::size_t bytes) {
    std::lock_guard guard(mutex_);
    auto& entry = entries_[path];
    entry.holds = true;
    entry.holdAt = bytes;
    // Cleared so that an earlier release() doesn't let this hold pass at once.
    entry.released = false;
}

void LoopbackFileServer::release(const std::string& path) {
    {
        std::lock_guard guard(mutex_);
        // Stays set until the next holdAfter(), so a release that comes before the handler reaches
        // its hold isn't lost.
        entries_[path].released = true;
    }
    changed_.notify_all();
}

std::vector<LoopbackFileServer::Request> LoopbackFileServer::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

std::vector<LoopbackFileServer::Request> LoopbackFileServer::requestsFor(const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

bool LoopbackFileServer::waitUntilHolding(const std::string& path) {
    std::unique_lock lock(mutex_);
    // Gives up after 30 seconds and returns false.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entries_[path].holding > 0; });
}

void LoopbackFileServer::handle(int fd) {
    std::string head;
    char buffer[4096];
    // One recv() may bring only part of the headers, so it reads on to the blank line, or until 64
    // KiB have come in.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    const auto lineEnd = head.find("\r\n");
    const auto requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    // For "GET /a.bin HTTP/1.1" the spaces are at 3 and 10, which gives the 6 characters from 4,
    // "/a.bin". A query would stay part of the path.
    request.path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    for (auto at = lineEnd + 2; at < head.size();) {
        const auto end = head.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        const auto line = head.substr(at, end - at);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Header names are stored in lower case, as the look-up of "range" below expects.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers[name] = value;
        }
        at = end + 2;
    }

    Entry entry;
    bool drop = false;
    bool hold = false;
    {
        std::lock_guard guard(mutex_);
        requests_.push_back(request);
        // An unknown path gets an empty entry here, whose present flag leads to the 404 below.
        auto& stored = entries_[request.path];
        entry = stored;
        // Drops and holds are used up under the lock, so two requests at once can't take the same
        // one. While drops remain, a hold waits for a later request.
        if (stored.drops > 0) {
            drop = true;
            --stored.drops;
        } else if (stored.holds) {
            hold = true;
            stored.holds = false;
        }
    }

    int status = 200;
    std::string extra;
    std::string body;
    if (entry.status != 0) {
        status = entry.status;
        body = reason(status) + "\n";
    } else if (!entry.present) {
        status = 404;
        body = "Not Found\n";
    } else {
        body = entry.body;
        const auto range = entry.ignoresRange ? std::nullopt : parseRange(request.header("range"));
        if (range) {
            // Also catches every range of an empty body, so size() - 1 below can't wrap around.
            if (range->from >= entry.body.size()) {
                status = 416;
                extra = "Content-Range: bytes */" + std::to_string(entry.body.size()) + "\r\n";
                body.clear();
            } else {
                // With 1000 bytes, "bytes=200-" and "bytes=200-5000" both end at 999 and send 800
                // bytes.
                const auto last = std::min(range->to.value_or(entry.body.size() - 1), entry.body.size() - 1);
                status = 206;
                extra = "Content-Range: bytes " + std::to_string(range->from) + "-" + std::to_string(last) + "/" +
                        std::to_string(entry.body.size()) + "\r\n";
                body = entry.body.substr(range->from, last - range->from + 1);
            }
        }
    }
    // Content-Length gives the full length even when the body is about to be cut, which is how a
    // client can tell that bytes are missing.
    sendAll(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nContent-Type: application/octet-stream\r\n" + extra +
                    "Connection: close\r\n\r\n");
    if (drop) {
        sendAll(fd, std::string_view(body).substr(0, std::min(entry.dropAt, body.size())));
    } else if (hold && status / 100 == 2) {
        const auto first = std::min(entry.holdAt, body.size());
        sendAll(fd, std::string_view(body).substr(0, first));
        bool released = false;
        {
            std::unique_lock lock(mutex_);
            // Counted in the table, not in the copy, and only after the first part was sent, so
            // waitUntilHolding() returns once those bytes are on their way.
            ++entries_[request.path].holding;
            changed_.notify_all();
            waitOn(changed_, lock, [&] { return stopping_ || entries_[request.path].released; });
            released = !stopping_;
        }
        // Sent without the lock, since send() can block on a slow client; when the server is
        // stopping the rest is left out.
        if (released) sendAll(fd, std::string_view(body).substr(first));
    } else if (request.method != "HEAD") {
        sendAll(fd, body);
    }
    ::shutdown(fd, SHUT_WR);
}

}  // namespace tolvane::testing
