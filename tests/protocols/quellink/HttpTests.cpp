#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "HeldPort.h"
#include "ScriptedStream.h"
#include "protocols/quellink/Http.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ReadWrite.h"
#include "Deadlines.h"

namespace tolvane::quellink::http {
namespace {

using ByteList = std::vector<std::uint8_t>;

ByteList bytesOf(std::string_view text) { return {text.begin(), text.end()}; }
std::string textOf(const ByteList& bytes) { return {bytes.begin(), bytes.end()}; }

// Runs one operation on a runtime of its own, as a one-shot call does.
template <class T>
T runToEnd(Awaitable<T> operation) {
    asio::io_context io;
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e, T value) {
        if (e)
            failure = e;
        else
            result = std::move(value);
    });
    // A bound, never waited out: a hang fails the test.
    io.run_for(std::chrono::seconds(60));
    if (!io.stopped()) throw std::runtime_error("the operation did not finish within its limit");
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

template <class F>
QuellinkError failureOf(F&& f) {
    try {
        f();
    } catch (const QuellinkError& e) {
        return e;
    }
    ADD_FAILURE() << "no failure";
    return QuellinkError(QuellinkError::Kind::InternalError, "none");
}

// An HTTP server on loopback that answers each connection in turn with a
// scripted reply (raw bytes, sent as they are, then the connection closes)
// and keeps every request exactly as it came.
class ScriptedHttpServer {
public:
    using Responder = std::function<std::string(std::size_t index, const std::string& request)>;
    // A reply of this text is never sent: the connection stays open, silent,
    // until the client goes.
    static constexpr const char* silence = "<silence>";

    explicit ScriptedHttpServer(Responder responder, bool ipv6 = false) : responder_(std::move(responder)) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length;
        if (ipv6) {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        } else {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, 16) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return;
        }
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        thread_ = tolvane::testing::EndingThread([this] { serve(); });
    }

    ~ScriptedHttpServer() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    bool listening() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (std::size_t index = 0;; ++index) {
            int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            auto request = readRequest(connection);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            auto reply = responder_(index, request);
            const bool silent = reply == silence;
            if (silent) reply.clear();
            for (std::size_t sent = 0; sent < reply.size();) {
                auto n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            if (!silent) ::shutdown(connection, SHUT_WR);
            // Wait for the client to hang up, so that it reads every byte.
            char drain[512];
            while (::recv(connection, drain, sizeof drain, 0) > 0) {
            }
            ::close(connection);
        }
    }

    // The head, and as much body as its Content-Length says; whatever came
    // before the client went quiet or closed.
    static std::string readRequest(int connection) {
        std::string request;
        char buffer[4096];
        for (;;) {
            auto head = request.find("\r\n\r\n");
            if (head != std::string::npos) {
                std::size_t length = 0;
                auto lower = request.substr(0, head);
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
                    length = std::stoul(lower.substr(at + 17));
                }
                if (request.size() >= head + 4 + length) return request;
            }
            auto n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) return request;
            request.append(buffer, static_cast<std::size_t>(n));
        }
    }

    Responder responder_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    tolvane::testing::EndingThread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

std::string okReply(std::string_view body) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
}

// ---- URLs ----

TEST(HttpUrl, ParsesHostPortAndPath) {
    struct Case {
        const char* url;
        ParsedUrl parsed;
    };
    const Case cases[] = {
        {"http://example.test", {"example.test", "example.test", "/", 80, false}},
        {"https://example.test:8443/a?b", {"example.test", "example.test:8443", "/a?b", 8443, true}},
        {"http://example.test?x=1", {"example.test", "example.test", "/?x=1", 80, false}},
        {"http://example.test#top", {"example.test", "example.test", "/#top", 80, false}},
        {"http://user:secret@example.test:81/p", {"example.test", "example.test:81", "/p", 81, false}},
        {"http://a@b@example.test/", {"example.test", "example.test", "/", 80, false}},
        {"http://[::1]:8080/x", {"::1", "[::1]:8080", "/x", 8080, false}},
        {"https://[fe80::1]/", {"fe80::1", "[fe80::1]", "/", 443, true}},
        {"http://[::1]junk/", {"::1", "[::1]junk", "/", 80, false}},
        {"http://host:+90/", {"host", "host:+90", "/", 90, false}},
        {"http://host:0", {"host", "host:0", "/", 0, false}},
        {"http://host:65535", {"host", "host:65535", "/", 65535, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(parseUrl(c.url), c.parsed);
    }
}

TEST(HttpUrl, RefusesWhatIsNoPlainUrl) {
    struct Case {
        const char* url;
        const char* reason;
    };
    const Case cases[] = {
        {"HTTP://host/", "scheme must be http or https"},
        {"ftp://host/", "scheme must be http or https"},
        {"http:/host", "scheme must be http or https"},
        {"http:///path", "missing host"},
        {"http://", "missing host"},
        {"http://user@/", "missing host"},
        {"http://:80/", "missing host"},
        {"http://[]:80/", "missing host"},
        {"http://[::1/", "unterminated IPv6 literal"},
        {"http://host:/", "invalid port"},
        {"http://host:70000/", "invalid port"},
        {"http://host:8a/", "invalid port"},
        {"http://host:-1/", "invalid port"},
        {"http://host:+/", "invalid port"},
        {"http://[::1]:/", "invalid port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto error = failureOf([&] { parseUrl(c.url); });
        EXPECT_EQ(error.kind(), QuellinkError::Kind::Http);
        EXPECT_EQ(std::string(error.what()), fmt::format("HTTP request failed: invalid URL `{}`: {}", c.url, c.reason));
    }
}

TEST(HttpUrl, RedirectLocationsResolveAgainstTheirBase) {
    struct Case {
        const char* base;
        const char* location;
        const char* resolved;
    };
    const Case cases[] = {
        {"http://h/dir/a?q", "b", "http://h/dir/b"},
        {"http://h/dir/a", "/root", "http://h/root"},
        {"https://u@h:9/x", "/y", "https://h:9/y"},
        {"http://h", "c", "http://h/c"},
        {"http://h/a", "https://other/z", "https://other/z"},
        {"http://h/a", "http://other", "http://other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(resolveRedirect(c.base, c.location), c.resolved);
    }
    EXPECT_EQ(failureOf([] { resolveRedirect("nope", "b"); }).kind(), QuellinkError::Kind::Http);
}

// ---- bodies and heads ----

TEST(HttpBody, ChunkedBodiesDecode) {
    struct Case {
        const char* name;
        const char* body;
        const char* decoded;  // null: malformed
    };
    const Case cases[] = {
        {"one chunk", "4\r\nWiki\r\n0\r\n\r\n", "Wiki"},
        {"two chunks, upper-case hex", "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", "abc0123456789"},
        {"extension", "4;name=value\r\nWiki\r\n0\r\n\r\n", "Wiki"},
        {"blanks around the size", " 4 \r\nWiki\r\n0\r\n", "Wiki"},
        {"plus sign", "+4\r\nWiki\r\n0\r\n", "Wiki"},
        {"trailers ignored", "1\r\nx\r\n0\r\nTrailer: y\r\n\r\n", "x"},
        {"no final chunk", "4\r\nWiki\r\n", nullptr},
        {"empty", "", nullptr},
        {"no line end", "4", nullptr},
        {"not hex", "g\r\nx\r\n0\r\n", nullptr},
        {"empty size", "\r\nx\r\n0\r\n", nullptr},
        {"chunk longer than the body", "10\r\nshort\r\n0\r\n", nullptr},
        {"no CRLF after the data", "2\r\nabX\r\n0\r\n", nullptr},
        {"size beyond 64 bits", "10000000000000000\r\nx\r\n0\r\n", nullptr},
        {"largest size", "ffffffffffffffff\r\nx\r\n0\r\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = bytesOf(c.body);
        if (c.decoded) {
            EXPECT_EQ(textOf(decodeChunked(body)), c.decoded);
        } else {
            auto error = failureOf([&] { decodeChunked(body); });
            EXPECT_STREQ(error.what(), "HTTP request failed: malformed chunked HTTP body");
        }
    }
    ByteList notText{0xFF, '\r', '\n', 'x', '\r', '\n', '0', '\r', '\n'};
    EXPECT_EQ(failureOf([&] { decodeChunked(notText); }).kind(), QuellinkError::Kind::Http);
}

TEST(HttpBody, HeadsGiveStatusAndHeadersInOrder) {
    auto [status, headers] = parseHead(bytesOf("HTTP/1.1 204 No Content\r\nA:  1 \r\nnoise\r\n\r\nB: x: y\r\nA: 2"));
    EXPECT_EQ(status, 204);
    EXPECT_EQ(headers, (HeaderList{{"A", "1"}, {"B", "x: y"}, {"A", "2"}}));

    for (const char* line : {"HTTP/1.1", "HTTP/1.1 abc", "HTTP/1.1 70000 Big", ""}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(std::string(failureOf([&] { parseHead(bytesOf(line)); }).what()),
                  std::string("HTTP request failed: malformed HTTP status line: ") + line);
    }
    ByteList invalid{'H', 'T', 'T', 'P', ' ', '2', '0', '0', '\r', '\n', 'X', ':', 0xC3};
    EXPECT_STREQ(failureOf([&] { parseHead(invalid); }).what(), "HTTP request failed: non-UTF-8 HTTP header block");

    EXPECT_EQ(findSubsequence(bytesOf("abcabd"), bytesOf("abd")), 3u);
    EXPECT_EQ(findSubsequence(bytesOf("ab"), bytesOf("abc")), std::nullopt);
    EXPECT_EQ(findSubsequence(bytesOf("ab"), ByteList{}), std::nullopt);
}

// The response's bytes handed out `step` at a time, then the end.
HttpResponse readTrickled(const std::string& bytes, std::size_t step) {
    auto [stream, script] = testing::ScriptedStream::make();
    for (std::size_t at = 0; at < bytes.size(); at += step) script->add(bytesOf(std::string_view(bytes).substr(at, step)));
    return runToEnd(readResponse(*stream));
}

TEST(HttpBody, ResponsesReadTheSameHoweverTheBytesArrive) {
    const std::string fixed = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA";
    const std::string chunked = "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, CHUNKED\r\ncontent-length: 99\r\n\r\n"
                                "3\r\nabc\r\n0\r\n\r\n";
    const std::string closing = "HTTP/1.1 500 Oops\r\nContent-Length: not a number\r\n\r\nall of it";
    for (std::size_t step = 1; step <= fixed.size(); ++step) {
        SCOPED_TRACE(step);
        auto first = readTrickled(fixed, step);
        EXPECT_EQ(first.status, 200);
        EXPECT_EQ(textOf(first.body), "hello");
        EXPECT_EQ(textOf(readTrickled(chunked, step).body), "abc");
        auto third = readTrickled(closing, step);
        EXPECT_EQ(third.status, 500);
        EXPECT_EQ(textOf(third.body), "all of it");
    }
    // The blank line split across reads is still found.
    const std::string head = "HTTP/1.1 200 OK\r\n\r\nbody";
    for (std::size_t step = 1; step < 8; ++step) {
        EXPECT_EQ(textOf(readTrickled(head, step).body), "body");
    }
}

// ---- whole requests against a server ----

TEST(HttpClient, SendsTheHeadItIsToldAndNoMore) {
    ScriptedHttpServer server([](std::size_t, const std::string&) { return okReply("fine"); });
    ASSERT_TRUE(server.listening());
    auto host = fmt::format("127.0.0.1:{}", server.port());

    auto got = runToEnd(HttpRequest::get(server.url("/path?q=1")).header("X-One", "a").header("x-one", "b").send());
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.text(), "fine");
    runToEnd(HttpRequest::post(server.url("/empty")).send());
    runToEnd(HttpRequest::post(server.url("/own"), bytesOf("xyz")).header("content-LENGTH", "3").send());
    {
        log::LogCapture log;
        runToEnd(HttpRequest::post(fmt::format("http://someone:secret@{}/in", host), bytesOf("<plist/>"))
                     .header("Content-Type", "text/xml")
                     .send());
        EXPECT_EQ(log.texts(log::Level::debug), std::vector<std::string>{fmt::format("POST http://{}/in (8 body bytes)", host)});
    }

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) EXPECT_EQ(request.find("secret"), std::string::npos);
    EXPECT_EQ(requests[0], fmt::format("GET /path?q=1 HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n"
                                       "X-One: a\r\nx-one: b\r\n\r\n",
                                       host));
    EXPECT_EQ(requests[1], fmt::format("POST /empty HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n"
                                       "Content-Length: 0\r\n\r\n",
                                       host));
    EXPECT_EQ(requests[2], fmt::format("POST /own HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n"
                                       "content-LENGTH: 3\r\n\r\nxyz",
                                       host));
    EXPECT_EQ(requests[3], fmt::format("POST /in HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n"
                                       "Content-Length: 8\r\nContent-Type: text/xml\r\n\r\n<plist/>",
                                       host));
}

TEST(HttpClient, ReachesAnIpv6LiteralAndNamesItAsWritten) {
    ScriptedHttpServer server([](std::size_t, const std::string&) { return okReply(""); }, true);
    if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback here";
    auto url = fmt::format("http://[::1]:{}/six", server.port());
    EXPECT_EQ(runToEnd(HttpRequest::get(url).send()).status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find(fmt::format("\r\nHost: [::1]:{}\r\n", server.port())), std::string::npos);
}

TEST(HttpClient, ANameIsResolvedAndItsAddressesTriedInTurn) {
    // localhost may name ::1 before 127.0.0.1; the server listens on the
    // latter only, so an IPv6 address first is refused and the next one used.
    ScriptedHttpServer server([](std::size_t, const std::string&) { return okReply("by name"); });
    ASSERT_TRUE(server.listening());
    auto url = fmt::format("http://localhost:{}/named", server.port());
    HttpResponse response;
    try {
        response = runToEnd(HttpRequest::get(url).send());
    } catch (const QuellinkError& e) {
        if (e.kind() == QuellinkError::Kind::Socket && e.debugText().find("ConnectionRefused") == std::string::npos)
            GTEST_SKIP() << "localhost does not resolve here: " << e.debugText();
        throw;
    }
    EXPECT_EQ(response.text(), "by name");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find(fmt::format("\r\nHost: localhost:{}\r\n", server.port())), std::string::npos);
}

TEST(HttpClient, FollowsRedirectsAsTheirStatusSays) {
    ScriptedHttpServer server([](std::size_t index, const std::string&) -> std::string {
        switch (index) {
            case 0: return "HTTP/1.1 302 Found\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n";
            case 1: return "HTTP/1.1 307 Temporary\r\nLOCATION: third\r\n\r\n";
            default: return okReply("end");
        }
    });
    ASSERT_TRUE(server.listening());
    auto host = fmt::format("127.0.0.1:{}", server.port());

    // 302 turns the POST into a GET without body or its type; the GET that
    // follows a 307 stays a GET.
    log::LogCapture log;
    auto first = runToEnd(HttpRequest::post(server.url("/dir/first"), bytesOf("data"))
                              .header("Content-Type", "text/plain")
                              .header("X-Keep", "1")
                              .send());
    EXPECT_EQ(first.text(), "end");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1], fmt::format("GET /second HTTP/1.1\r\nHost: {}\r\nConnection: close\r\nX-Keep: 1\r\n\r\n", host));
    EXPECT_EQ(requests[2], fmt::format("GET /third HTTP/1.1\r\nHost: {}\r\nConnection: close\r\nX-Keep: 1\r\n\r\n", host));
    EXPECT_TRUE(log.contains(log::Level::debug, fmt::format("following 307 redirect to http://{}/third", host)));

    // 307 and 308 repeat the POST with its body and headers.
    ScriptedHttpServer keeper([](std::size_t index, const std::string&) -> std::string {
        if (index == 0) return "HTTP/1.1 308 Permanent\r\nlocation: /again\r\n\r\n";
        return okReply("kept");
    });
    ASSERT_TRUE(keeper.listening());
    runToEnd(HttpRequest::post(keeper.url("/"), bytesOf("data")).header("Content-Type", "text/plain").send());
    ASSERT_EQ(keeper.requests().size(), 2u);
    EXPECT_EQ(keeper.requests()[1], fmt::format("POST /again HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n"
                                                "Content-Length: 4\r\nContent-Type: text/plain\r\n\r\ndata",
                                                keeper.port()));

    // A redirect status without a location is an answer like any other.
    ScriptedHttpServer bare([](std::size_t, const std::string&) { return std::string("HTTP/1.1 301 Moved\r\n\r\n"); });
    ASSERT_TRUE(bare.listening());
    EXPECT_EQ(runToEnd(HttpRequest::get(bare.url()).send()).status, 301);
}

TEST(HttpClient, TenRedirectsAreFollowedAndAnEleventhIsNot) {
    auto chain = [](std::size_t hops) {
        return [hops](std::size_t index, const std::string&) -> std::string {
            if (index < hops) return fmt::format("HTTP/1.1 303 See Other\r\nLocation: /hop{}\r\n\r\n", index + 1);
            return okReply("arrived");
        };
    };
    ScriptedHttpServer ten(chain(10));
    ASSERT_TRUE(ten.listening());
    EXPECT_EQ(runToEnd(HttpRequest::get(ten.url()).send()).text(), "arrived");
    EXPECT_EQ(ten.requests().size(), 11u);

    ScriptedHttpServer eleven(chain(11));
    ASSERT_TRUE(eleven.listening());
    auto error = failureOf([&] { runToEnd(HttpRequest::get(eleven.url()).send()); });
    EXPECT_STREQ(error.what(), "HTTP request failed: too many redirects (>10)");
    EXPECT_EQ(eleven.requests().size(), 11u);
}

TEST(HttpClient, BodiesAreFramedByTheirHeaders) {
    struct Case {
        const char* name;
        std::string reply;
        std::uint16_t status;
        std::string body;
    };
    const Case cases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", 200, "Wiki"},
        {"chunked wins over a length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
                                       "4\r\nWiki\r\n0\r\n\r\n",
         200, "Wiki"},
        {"length beyond what came", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", 200, "abcd"},
        {"bytes beyond the length", "HTTP/1.1 200 OK\r\nContent-Length:  3 \r\n\r\nabcdef", 200, "abc"},
        {"up to the close", "HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\nno such thing", 404, "no such thing"},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nall", 200, "all"},
        {"server error", "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", 503, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](std::size_t, const std::string&) { return c.reply; });
        ASSERT_TRUE(server.listening());
        auto response = runToEnd(HttpRequest::get(server.url()).send());
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(textOf(response.body), c.body);
    }
}

TEST(HttpClient, BrokenAnswersAndUnreachableServersFail) {
    ScriptedHttpServer early([](std::size_t, const std::string&) { return std::string("HTTP/1.1 200 OK\r\nA: b\r\n"); });
    ASSERT_TRUE(early.listening());
    EXPECT_STREQ(failureOf([&] { runToEnd(HttpRequest::get(early.url()).send()); }).what(),
                 "HTTP request failed: connection closed before HTTP headers were complete");

    ScriptedHttpServer unfinished([](std::size_t, const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n");
    });
    ASSERT_TRUE(unfinished.listening());
    EXPECT_STREQ(failureOf([&] { runToEnd(HttpRequest::get(unfinished.url()).send()); }).what(),
                 "HTTP request failed: malformed chunked HTTP body");

    testing::HeldPort nobody;
    auto refused = failureOf([&] { runToEnd(HttpRequest::get(fmt::format("http://127.0.0.1:{}/", nobody.port())).send()); });
    EXPECT_EQ(refused.kind(), QuellinkError::Kind::Socket);
    EXPECT_NE(refused.debugText().find("ConnectionRefused"), std::string::npos) << refused.debugText();
}

TEST(HttpClient, AnHttpsUrlIsRefusedWithoutSendingAByte) {
    ScriptedHttpServer server([](std::size_t, const std::string&) { return okReply("never"); });
    ASSERT_TRUE(server.listening());
    auto error = failureOf([&] {
        runToEnd(HttpRequest::post(fmt::format("https://127.0.0.1:{}/", server.port()), bytesOf("secret")).send());
    });
    EXPECT_EQ(error.kind(), QuellinkError::Kind::Http);
    EXPECT_NE(std::string(error.what()).find("https URL requested"), std::string::npos) << error.what();
    // The server saw the connection come and go empty.
    for (auto& request : server.requests()) EXPECT_EQ(request, "");
}

TEST(HttpClient, ATimeLimitAroundARequestEndsItWhenTheServerKeepsSilent) {
    ScriptedHttpServer server([](std::size_t, const std::string&) { return std::string(ScriptedHttpServer::silence); });
    ASSERT_TRUE(server.listening());
    auto url = server.url("/slow");
    auto outcome = runToEnd([](std::string url) -> Awaitable<std::optional<HttpResponse>> {
        co_return co_await withTimeout(HttpRequest::get(std::move(url)).send(), std::chrono::milliseconds(50));
    }(url));
    // Wherever the request was when the limit ran out (connecting, writing,
    // waiting for the answer), it ended there and closed its connection.
    EXPECT_FALSE(outcome.has_value());
}

TEST(HttpResponse, HeadersTextAndJson) {
    HttpResponse response{200, {{"Content-Type", "a"}, {"content-type", "b"}}, bytesOf(" {\"k\": [1, 2]}\n")};
    EXPECT_EQ(response.header("CONTENT-TYPE"), "a");
    EXPECT_EQ(response.header("content-typ"), std::nullopt);
    EXPECT_EQ(response.json(), nlohmann::json({{"k", {1, 2}}}));

    response.body = bytesOf("{} trailing");
    auto error = failureOf([&] { response.json(); });
    EXPECT_EQ(error.kind(), QuellinkError::Kind::Json);
    EXPECT_STREQ(error.what(), "JSON serialization failed");

    response.body = {'o', 'k', 0xFF, '!'};
    EXPECT_EQ(response.text(), "ok\xEF\xBF\xBD!");
}

}  // namespace
}  // namespace tolvane::quellink::http
