// The app's memory while token holders send it large request bodies, and
// after they stop. Five clients at once, each on a connection and an MCP
// session of its own, send bodies of 17 to 20 MiB (inside the 32 MiB a body
// may have); the 64 MiB that the bodies of all connections may hold at once
// lets about three in, and a client whose body is refused with 413 sends it
// again a moment later, as a client told "send it again in a moment" does.
// The server is the app's own (a headless app model with the whole tool
// table, its gate and activity log) in this process; the clients send every
// body from one shared buffer made before the run, so the figures are the
// server's.
//
// Bodies:
//   text        tools/call of type_text with one text of the body's size
//   initialize  initialize whose capabilities.experimental holds a text of
//               the body's size (the clean-up removes it)
//   mixed       the two by turns
//   numbers     initialize whose capabilities.experimental holds an array of
//               small numbers as long as the body (some ten million values)
//   objects     the same with an array of small objects, each an object
//               holding an array that holds an object (some million of them)
//
// shape/<shape>/<size>: the bodies of the table of shapes, each an
// initialize whose capabilities.experimental holds, in bodies of 3.9 MiB
// (sixteen clients, as many as the budget lets in at once, and two hundred,
// most of them refused and sending again) or 20 MiB (five clients):
//   text        one long text
//   strings     an array of one-letter strings (a million in 3.9 MiB)
//   keys        an object of small members, each key its own
// A body of more values than the server reads is refused with 413 for good
// (refused_values), not tried again. These cases fail as beside_agent does:
// a peak past 3 times idle_mb, after_mb past 1.5 times, or held_free_mb
// past 10.
//
// A long text costs its bytes and little more, whether the bodies are read
// at once or not and whatever the allocator keeps afterwards. A body of
// many small values costs its reading many times its size, in millions of
// small blocks: the bodies that reading large ones in turn, and handing the
// allocator's free memory back after them, are there for.
//
// Counters (MB of resident memory, /proc/self/status):
//   idle_mb   before the clients start
//   peak_mb   the highest while they send (VmHWM, reset at the start)
//   after_mb  two seconds after the last answer, nothing else running
//   answered, refused: bodies answered 200, and tries refused (413 or a
//             connection closed under a body that didn't fit)
//   refused_values: bodies refused for their number of values
//   held_free_mb: of after_mb, what the allocator holds free (resident
//             pages of the heap that no block in use covers), above what it
//             held before the program's first case
// A case fails when after_mb is more than 1.5 times idle_mb, or
// held_free_mb is more than 10 (half of a 20 MiB body): what reading the
// bodies took must go back to the system. The bodies of many values show
// the first even in a brief run. The second counts from the first case, so
// that what each case leaves is counted by every case after it, and it
// leaves out the benchmark's own bodies and what the app keeps in use,
// which make up most of idle_mb: a body's worth kept free by a case or two
// is seen, where against idle_mb it is not.
//
//   scripts/build-release MCPLargeBodiesBench
//   build-release/bin/MCPLargeBodiesBench --benchmark_filter=mixed
// Each case leaves what it leaves to the next: run one case per program run
// for figures of its own.
//
// beside_agent: the five clients send 20 MiB bodies for a while (12 s) by
// turns of three kinds: an initialize whose clientInfo.name is the body's
// large text, a tools/call of type_text with it, and garbage (a tools/call
// whose text never ends, read whole before it fails), while a good agent on
// a session of its own calls list_devices (which the app answers on its
// main thread) every 10 ms, before the load, under it and after it.
//   idle_p99_ms, load_p99_ms  the good agent's slowest 1% of calls before
//                             and under the load; load_max_ms its slowest
//   idle_mb, peak_mb          as above
//   after_mb                  ten seconds after the load ended
//   peak_x, after_x           peak_mb and after_mb over idle_mb
//   held_free_mb              as above
// The case fails when the peak is more than 3 times idle_mb, after_mb more
// than 1.5 times, or held_free_mb more than 10: what the app's memory must
// keep to beside large bodies.
//   build-release/bin/MCPLargeBodiesBench --benchmark_filter=beside_agent
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchAppServer.h"
#include "BenchRun.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* protocolVersion = "2025-06-18";
constexpr std::size_t mebibyte = 1 << 20;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// Resident memory now and at its highest since the last reset, in MB, and
// of it what the allocator holds free: the resident anonymous pages that no
// block in use covers (none without glibc).
struct Resident {
    double now = 0;
    double peak = 0;
    double heldFree = 0;
};

Resident resident() {
    Resident figures;
    double anonymous = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        const auto kilobytes = [&] { return std::strtod(line.c_str() + line.find(':') + 1, nullptr) / 1024; };
        if (line.rfind("VmRSS:", 0) == 0) figures.now = kilobytes();
        if (line.rfind("VmHWM:", 0) == 0) figures.peak = kilobytes();
        if (line.rfind("RssAnon:", 0) == 0) anonymous = kilobytes();
    }
#ifdef __GLIBC__
    const auto heap = ::mallinfo2();
    figures.heldFree = anonymous - static_cast<double>(heap.uordblks + heap.hblkhd) / mebibyte;
#endif
    return figures;
}

// What the allocator held free before the program's first case, from the
// idle figures of whichever case comes first.
double heldFreeAtFirst(const Resident& idle) {
    static const double first = idle.heldFree;
    return first;
}

// From now on VmHWM is the highest resident memory since now.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

enum class Kind { text, initialize, mixed, numbers, objects, strings, keys };

bool holdsValues(Kind kind) {
    return kind == Kind::numbers || kind == Kind::objects || kind == Kind::strings || kind == Kind::keys;
}

// One byte string that every body's large text is cut from, made once.
const std::string& filler() {
    static const std::string bytes = [] {
        std::string made(20 * mebibyte, ' ');
        for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<char>('a' + i % 26);
        return made;
    }();
    return bytes;
}

// How many bytes each small value of a body of many takes, with the comma
// after it; keys are "k" and seven digits, each its own.
std::size_t valueUnitSize(Kind kind) {
    switch (kind) {
    case Kind::numbers: return 2;
    case Kind::strings: return 4;
    case Kind::keys: return 13;
    default: return 18;
    }
}

// The values of a body of many, one after another as far as the largest
// body, made once for each kind.
const std::string& valuesFiller(Kind kind) {
    const auto made = [](Kind of) {
        std::string bytes;
        bytes.reserve(20 * mebibyte);
        char key[16];
        for (std::size_t n = 0; bytes.size() + valueUnitSize(of) <= 20 * mebibyte; ++n) {
            switch (of) {
            case Kind::numbers: bytes += "7,"; break;
            case Kind::strings: bytes += R"("a",)"; break;
            case Kind::keys:
                std::snprintf(key, sizeof key, "\"k%07zu\":1,", n);
                bytes += key;
                break;
            default: bytes += R"({"k":[1,{"v":2}]},)"; break;
            }
        }
        return bytes;
    };
    static const std::string numbers = made(Kind::numbers);
    static const std::string objects = made(Kind::objects);
    static const std::string strings = made(Kind::strings);
    static const std::string keys = made(Kind::keys);
    switch (kind) {
    case Kind::numbers: return numbers;
    case Kind::strings: return strings;
    case Kind::keys: return keys;
    default: return objects;
    }
}

struct Reply {
    int status = 0;
    std::string sessionId;
    std::string body;
};

// A keep-alive HTTP/1.1 connection to the server, one request at a time.
class Connection {
  public:
    explicit Connection(std::uint16_t port) : fd_(testing::connectedLoopbackSocket(port, 120)) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends the pieces as one request and reads its reply; nothing when the
    // server closed the connection before it was answered.
    std::optional<Reply> exchange(std::vector<std::string_view> pieces) {
        std::vector<iovec> left;
        for (auto piece : pieces)
            if (!piece.empty()) left.push_back({const_cast<char*>(piece.data()), piece.size()});
        std::size_t first = 0;
        while (first < left.size()) {
            msghdr message{};
            message.msg_iov = left.data() + first;
            message.msg_iovlen = left.size() - first;
            const auto sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            // Refused at its head: the answer may be there, or lost to a reset.
            if (sent <= 0) return readReply();
            auto count = static_cast<std::size_t>(sent);
            while (first < left.size() && count >= left[first].iov_len) count -= left[first++].iov_len;
            if (first < left.size()) {
                left[first].iov_base = static_cast<char*>(left[first].iov_base) + count;
                left[first].iov_len -= count;
            }
        }
        return readReply();
    }

  private:
    std::optional<Reply> readReply() {
        std::size_t headEnd;
        while ((headEnd = in_.find("\r\n\r\n")) == std::string::npos)
            if (!receive()) return std::nullopt;
        Reply reply;
        const std::string_view head(in_.data(), headEnd);
        if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) fail("not an HTTP reply");
        reply.status = std::atoi(head.data() + 9);
        std::size_t length = 0;
        for (auto at = head.find("\r\n"); at != std::string_view::npos;) {
            const auto start = at + 2;
            at = head.find("\r\n", start);
            const auto line =
                head.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            const auto name = line.substr(0, colon);
            if (is(name, "content-length"))
                std::from_chars(value.data(), value.data() + value.size(), length);
            if (is(name, "mcp-session-id")) reply.sessionId.assign(value);
        }
        const auto bodyAt = headEnd + 4;
        while (in_.size() < bodyAt + length)
            if (!receive()) return std::nullopt;
        reply.body = in_.substr(bodyAt, length);
        in_.erase(0, bodyAt + length);
        return reply;
    }

    static bool is(std::string_view name, std::string_view lowerName) {
        return name.size() == lowerName.size() &&
               ::strncasecmp(name.data(), lowerName.data(), name.size()) == 0;
    }

    bool receive() {
        char chunk[16384];
        const auto count = ::recv(fd_, chunk, sizeof chunk, 0);
        if (count <= 0) return false;
        in_.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    int fd_;
    std::string in_;
};

// The bodies of a client beside an agent: by turns.
enum class Body { name, text, garbage };

// One client: a session of its own, its bodies one after another.
class Client {
  public:
    Client(std::uint16_t port, std::string token) : port_(port), token_(std::move(token)) {}

    // Sends `count` bodies of `kind`, each of `size` bytes, else the n-th
    // (from `first`) of 17 + n % 4 MiB (of 5 MiB for values in a brief run),
    // each until it is answered or refused for its values.
    void run(Kind kind, int first, int count, std::size_t size = 0) {
        sessionId_ =
            openSession(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
                            std::string(protocolVersion) +
                            R"(","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
                        {});
        post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202);
        for (int n = first; n < first + count; ++n) {
            const bool manyValues = holdsValues(kind);
            // A brief run's bodies of values are just past the 4 MiB from
            // which bodies are read in turn: unoptimised, millions of values
            // take seconds to read.
            const auto bodySize = size != 0                            ? size
                                  : manyValues && bench::briefRun() ? 5 * mebibyte
                                                                    : (17 + n % 4) * mebibyte;
            const bool initialize = kind == Kind::initialize || (kind == Kind::mixed && n % 2 == 1);
            if (manyValues || initialize) {
                const auto prefix =
                    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                    std::string(protocolVersion) + R"(","capabilities":{"experimental":{"bench":)" +
                    (kind == Kind::keys ? "{" : manyValues ? "[" : "\"");
                const std::string suffix = std::string(kind == Kind::keys ? R"("end":0})"
                                                       : manyValues       ? "0]"
                                                                          : "\"") +
                                           R"(}},"clientInfo":{"name":"bench","version":"1"}}})";
                const auto space = bodySize - prefix.size() - suffix.size();
                const auto reply = send("POST", {}, {prefix, manyValues ? values(kind, space) : text(space), suffix});
                if (reply.status == 413) {
                    ++refusedForValues;
                    continue;
                }
                if (reply.status != 200 || reply.sessionId.empty())
                    fail("initialize answered " + std::to_string(reply.status) + ": " + reply.body.substr(0, 300));
                close(reply.sessionId);
            } else {
                const auto prefix =
                    R"({"jsonrpc":"2.0","id":)" + std::to_string(n + 1) +
                    R"(,"method":"tools/call","params":{"name":"type_text","arguments":{"text":")";
                const std::string suffix = R"("}}})";
                const auto reply =
                    send("POST", sessionId_, {prefix, text(bodySize - prefix.size() - suffix.size()), suffix});
                if (reply.status != 200 || reply.body.find(R"("result")") == std::string::npos)
                    fail("tools/call answered " + std::to_string(reply.status) + ": " +
                         reply.body.substr(0, 300));
            }
            ++answered;
        }
        close(sessionId_);
    }

    // Sends 20 MiB bodies of the three kinds by turns (from `first`) until
    // `stop`, each until it is answered.
    void runUntil(const std::atomic<bool>& stop, int first) {
        sessionId_ = openSession(initializeBody("bench"), {});
        post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202);
        for (int n = first; !stop; ++n) {
            const auto body = static_cast<Body>(n % 3);
            if (body == Body::name) {
                const auto prefix = initializeBody("");
                const auto cut = prefix.find(R"("}})");
                close(openSession(prefix.substr(0, cut), text(20 * mebibyte - prefix.size()), prefix.substr(cut)));
            } else {
                const auto prefix =
                    R"({"jsonrpc":"2.0","id":)" + std::to_string(n + 1) +
                    R"(,"method":"tools/call","params":{"name":"type_text","arguments":{"text":")";
                // Garbage: the text never ends, so the whole body is read
                // before it fails.
                const std::string suffix = body == Body::text ? R"("}}})" : "";
                const auto reply =
                    send("POST", sessionId_, {prefix, text(20 * mebibyte - prefix.size() - suffix.size()), suffix});
                const int expected = body == Body::text ? 200 : 400;
                if (reply.status != expected)
                    fail("a large body answered " + std::to_string(reply.status) + ": " + reply.body.substr(0, 300));
            }
            ++answered;
        }
        close(sessionId_);
    }

    // Calls list_devices every `pause` until `stop`: how long each call
    // took, in ms.
    std::vector<double> callUntil(const std::atomic<bool>& stop, std::chrono::milliseconds pause) {
        if (sessionId_.empty()) {
            sessionId_ = openSession(initializeBody("good-agent"), {});
            post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202);
        }
        std::vector<double> took;
        while (!stop) {
            const auto start = SteadyClock::now();
            const auto reply =
                send("POST", sessionId_,
                     {R"({"jsonrpc":"2.0","id":)" + std::to_string(++lastId_) +
                      R"(,"method":"tools/call","params":{"name":"list_devices","arguments":{}}})"});
            took.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
            if (reply.status != 200 || reply.body.find(R"("result")") == std::string::npos)
                fail("list_devices answered " + std::to_string(reply.status) + ": " + reply.body.substr(0, 300));
            std::this_thread::sleep_for(pause);
        }
        return took;
    }

    int answered = 0;
    int refused = 0;
    int refusedForValues = 0;

  private:
    static std::string initializeBody(std::string_view name) {
        return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
               std::string(protocolVersion) + R"(","capabilities":{},"clientInfo":{"version":"1","name":")" +
               std::string(name) + R"("}}})";
    }

    static std::string_view text(std::size_t size) { return std::string_view(filler()).substr(0, size); }
    // Whole values of the kind, each with its comma, in at most `size` bytes.
    static std::string_view values(Kind kind, std::size_t size) {
        return std::string_view(valuesFiller(kind)).substr(0, size - size % valueUnitSize(kind));
    }

    std::string openSession(std::string_view prefix, std::string_view middle, std::string_view suffix = {}) {
        const auto reply = send("POST", {}, {prefix, middle, suffix});
        if (reply.status != 200 || reply.sessionId.empty())
            fail("initialize answered " + std::to_string(reply.status) + ": " + reply.body.substr(0, 300));
        return reply.sessionId;
    }

    void post(std::string_view body, int status) {
        const auto reply = send("POST", sessionId_, {body});
        if (reply.status != status) fail("answered " + std::to_string(reply.status) + ": " + reply.body);
    }

    void close(const std::string& session) { send("DELETE", session, {}); }

    // Sends the request until it is let in: a body refused for want of room
    // goes again a moment later on a new connection; one refused for what it
    // holds is answered as it was.
    Reply send(std::string_view method, const std::string& session, std::vector<std::string_view> body) {
        std::size_t length = 0;
        for (auto piece : body) length += piece.size();
        std::string head(method);
        head += " /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nAuthorization: Bearer " +
                token_ + "\r\nAccept: application/json, text/event-stream";
        if (!session.empty())
            head += "\r\nMcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: " + protocolVersion;
        if (length > 0)
            head += "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length);
        head += "\r\n\r\n";
        body.insert(body.begin(), head);
        for (;;) {
            if (!connection_) connection_ = std::make_unique<Connection>(port_);
            auto reply = connection_->exchange(body);
            if (reply && (reply->status != 413 || reply->body.find("again in a moment") == std::string::npos))
                return *reply;
            ++refused;
            connection_.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::uint16_t port_;
    std::string token_;
    std::string sessionId_;
    std::int64_t lastId_ = 0;
    std::unique_ptr<Connection> connection_;
};

bench::AppServer& app() {
    static bench::AppServer* server = [] {
        auto* made = new bench::AppServer();
        bench::atEnd([made] { delete made; });
        return made;
    }();
    return *server;
}

std::string megabytes(double mb) { return std::to_string(std::lround(mb)) + " MB"; }

// Why the memory once the bodies have gone is too much: more than 1.5 times
// what it was before them. Empty when it came back.
std::string keptAfter(double after, double idle) {
    if (after <= 1.5 * idle) return {};
    return "the memory was " + megabytes(after) + " once the bodies had gone, more than 1.5 times the idle " +
           megabytes(idle);
}

// The bodies the clients had answered, and their tries refused.
void countBodies(benchmark::State& state, const std::vector<Client>& clients) {
    int answered = 0, refused = 0, refusedForValues = 0;
    for (const auto& client : clients) {
        answered += client.answered;
        refused += client.refused;
        refusedForValues += client.refusedForValues;
    }
    state.counters["answered"] = answered;
    state.counters["refused"] = refused;
    state.counters["refused_values"] = refusedForValues;
}

// Why the memory is too much: a peak more than 3 times what it was before
// the bodies, or more than 1.5 times once they have gone. Empty when
// neither.
std::string tooMuch(double peak, double after, double idle) {
    if (peak > 3 * idle)
        return "the memory peaked at " + megabytes(peak) + ", more than 3 times the idle " + megabytes(idle);
    return keptAfter(after, idle);
}

// Why the free memory the allocator holds once the bodies have gone is too
// much: `heldFree` MB more than before the first case, more than half of a
// 20 MiB body. Empty when it went back.
std::string heldAfter(double heldFree) {
    if (heldFree <= 10) return {};
    return "the allocator held " + megabytes(heldFree) +
           " more free memory once the bodies had gone than before the first case, more than half of a 20 MiB "
           "body, not given back to the system";
}

// `size`: every body's bytes, with the peak held to 3 times idle; 0 for
// the sizes and the check of the kind's own case.
void LargeBodies(benchmark::State& state, Kind kind, std::size_t size) {
    const int clients = static_cast<int>(state.range(0));
    const int bodies = bench::count(4, 1);
    const auto settle = bench::runTime(std::chrono::seconds(2), std::chrono::milliseconds(200));
    try {
        auto& server = app();
        filler();
        if (holdsValues(kind)) valuesFiller(kind);
        for (auto _ : state) {
            const auto idle = resident();
            const bool peakReset = resetPeak();
            std::vector<Client> running;
            for (int i = 0; i < clients; ++i) running.emplace_back(server.port(), server.token());
            std::vector<std::thread> threads;
            std::atomic<bool> failed{false};
            std::string failure;
            std::mutex failureLock;
            const auto start = SteadyClock::now();
            for (int i = 0; i < clients; ++i)
                threads.emplace_back([&, i] {
                    try {
                        running[static_cast<std::size_t>(i)].run(kind, i, bodies, size);
                    } catch (const std::exception& e) {
                        std::lock_guard guard(failureLock);
                        failure = e.what();
                        failed = true;
                    }
                });
            for (auto& thread : threads) thread.join();
            const auto took = std::chrono::duration<double>(SteadyClock::now() - start).count();
            if (failed) {
                state.SkipWithError(failure.c_str());
                return;
            }
            const auto during = resident();
            std::this_thread::sleep_for(settle);
            const auto after = resident();
            state.SetIterationTime(took);
            const auto peak = peakReset ? during.peak : std::max(during.now, idle.now);
            state.counters["idle_mb"] = idle.now;
            state.counters["peak_mb"] = peak;
            state.counters["after_mb"] = after.now;
            const auto heldFree = after.heldFree - heldFreeAtFirst(idle);
            state.counters["held_free_mb"] = heldFree;
            countBodies(state, running);
            if (!peakReset) state.SetLabel("no peak: /proc/self/clear_refs refused its reset");
            auto broken = size != 0 ? tooMuch(peak, after.now, idle.now) : keptAfter(after.now, idle.now);
            if (broken.empty()) broken = heldAfter(heldFree);
            if (!broken.empty()) state.SkipWithError(broken.c_str());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The slowest `share` of the times.
double percentile(std::vector<double> times, double share) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(times.size() - 1) + 0.5);
    return times[std::min(at, times.size() - 1)];
}

void BesideAgent(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const auto idleTime = bench::runTime(std::chrono::seconds(3), std::chrono::milliseconds(300));
    const auto loadTime = bench::runTime(std::chrono::seconds(12), std::chrono::seconds(1));
    const auto settle = bench::runTime(std::chrono::seconds(10), std::chrono::milliseconds(300));
    constexpr auto pause = std::chrono::milliseconds(10);
    try {
        auto& server = app();
        filler();
        for (auto _ : state) {
            Client agent(server.port(), server.token());
            std::atomic<bool> stop{false};
            // Alone first: its idle times, and the memory of the app at rest
            // with an agent at work.
            auto timer = std::thread([&] {
                std::this_thread::sleep_for(idleTime);
                stop = true;
            });
            const auto idleTimes = agent.callUntil(stop, pause);
            timer.join();
            const auto idle = resident();
            const bool peakReset = resetPeak();

            std::atomic<bool> loadOver{false};
            std::vector<Client> running;
            for (int i = 0; i < clients; ++i) running.emplace_back(server.port(), server.token());
            std::vector<std::thread> threads;
            std::mutex failureLock;
            std::string failure;
            auto failed = [&](const std::exception& e) {
                std::lock_guard guard(failureLock);
                failure = e.what();
                loadOver = true;
            };
            for (int i = 0; i < clients; ++i)
                threads.emplace_back([&, i] {
                    try {
                        running[static_cast<std::size_t>(i)].runUntil(loadOver, i);
                    } catch (const std::exception& e) {
                        failed(e);
                    }
                });
            std::vector<double> loadTimes;
            std::thread measured([&] {
                try {
                    loadTimes = agent.callUntil(loadOver, pause);
                } catch (const std::exception& e) {
                    failed(e);
                }
            });
            const auto start = SteadyClock::now();
            while (!loadOver && SteadyClock::now() - start < loadTime)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            loadOver = true;
            for (auto& thread : threads) thread.join();
            measured.join();
            const auto took = std::chrono::duration<double>(SteadyClock::now() - start).count();
            if (!failure.empty()) {
                state.SkipWithError(failure.c_str());
                return;
            }
            const auto during = resident();
            std::this_thread::sleep_for(settle);
            const auto after = resident();
            state.SetIterationTime(took);
            const auto peak = peakReset ? during.peak : std::max(during.now, idle.now);
            state.counters["idle_p99_ms"] = percentile(idleTimes, 0.99);
            state.counters["load_p99_ms"] = percentile(loadTimes, 0.99);
            state.counters["load_max_ms"] = percentile(loadTimes, 1);
            state.counters["calls"] = static_cast<double>(loadTimes.size());
            state.counters["idle_mb"] = idle.now;
            state.counters["peak_mb"] = peak;
            state.counters["after_mb"] = after.now;
            state.counters["peak_x"] = peak / idle.now;
            state.counters["after_x"] = after.now / idle.now;
            const auto heldFree = after.heldFree - heldFreeAtFirst(idle);
            state.counters["held_free_mb"] = heldFree;
            countBodies(state, running);
            if (!peakReset) state.SetLabel("no peak: /proc/self/clear_refs refused its reset");
            auto broken = tooMuch(peak, after.now, idle.now);
            if (broken.empty()) broken = heldAfter(heldFree);
            if (!broken.empty()) state.SkipWithError(broken.c_str());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

const bool registered = [] {
    for (const auto& [name, kind] : {std::pair{"text", Kind::text}, std::pair{"initialize", Kind::initialize},
                                     std::pair{"mixed", Kind::mixed}, std::pair{"numbers", Kind::numbers},
                                     std::pair{"objects", Kind::objects}})
        benchmark::RegisterBenchmark((std::string("LargeBodies/") + name).c_str(), LargeBodies, kind, 0)
            ->Arg(bench::count(5, 2))
            ->ArgName("clients")
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    const std::vector<std::int64_t> few{bench::count<std::int64_t>(5, 2)};
    // Briefly, few clients: unoptimised, each body of 3.9 MiB of keys takes
    // most of a second to read.
    const std::vector<std::int64_t> many{bench::count<std::int64_t>(16, 1), bench::count<std::int64_t>(200, 2)};
    for (const auto& [shape, kind] : {std::pair{"text", Kind::initialize}, std::pair{"strings", Kind::strings},
                                      std::pair{"keys", Kind::keys}})
        for (const auto& [sizeName, size, counts] :
             {std::tuple{"3.9MiB", static_cast<std::size_t>(3.9 * mebibyte), &many},
              std::tuple{"20MiB", 20 * mebibyte, &few}}) {
            auto* registered =
                benchmark::RegisterBenchmark((std::string("LargeBodies/shape/") + shape + "/" + sizeName).c_str(),
                                             LargeBodies, kind, size);
            for (const auto clients : *counts) registered->Arg(clients);
            registered->ArgName("clients")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
    benchmark::RegisterBenchmark("LargeBodies/beside_agent", BesideAgent)
        ->Arg(bench::count(5, 2))
        ->ArgName("clients")
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
}  // namespace tolvane
