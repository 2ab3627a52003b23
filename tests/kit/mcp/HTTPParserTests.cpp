#include "mcp/HTTPParser.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/Text.h"

namespace tolvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a parser makes of a byte stream delivered in the given pieces: the
// requests it completed and the error it stopped with, if any.
struct Outcome {
    std::vector<HTTPRawRequest> requests;
    std::optional<HTTPParseError> error;
    bool operator==(const Outcome&) const = default;
};

Outcome run(const std::string& stream, const std::vector<std::size_t>& cuts, std::size_t maxHeader = 65536,
            std::size_t maxBody = 1 << 20) {
    HTTPParser parser(maxHeader, maxBody);
    Outcome outcome;
    const Bytes all = text::bytes(stream);
    std::size_t from = 0;
    auto deliver = [&](std::size_t to) {
        std::size_t at = from;
        while (true) {
            at += parser.feed(std::span(all).subspan(at, to - at));
            if (auto request = parser.takeRequest())
                outcome.requests.push_back(std::move(*request));
            else if (!parser.stoppedAtHead())
                break;
        }
        EXPECT_EQ(at, to);
        from = to;
    };
    try {
        for (std::size_t cut : cuts) deliver(cut);
        deliver(all.size());
    } catch (const HTTPParseError& e) {
        outcome.error = e;
    }
    return outcome;
}

Outcome whole(const std::string& stream, std::size_t maxHeader = 65536, std::size_t maxBody = 1 << 20) {
    return run(stream, {}, maxHeader, maxBody);
}

// Every way of cutting the stream once, and byte by byte, gives what the
// stream gives in one piece.
void expectCutIndependent(const std::string& stream, std::size_t maxHeader = 65536, std::size_t maxBody = 1 << 20) {
    const Outcome expected = whole(stream, maxHeader, maxBody);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut)
        ASSERT_EQ(run(stream, {cut}, maxHeader, maxBody), expected) << "cut at " << cut << " of " << stream;
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
    ASSERT_EQ(run(stream, everyByte, maxHeader, maxBody), expected) << "byte by byte: " << stream;
}

TEST(HTTPParser, PipelinedRequestsComeOutWholeWhereverTheBytesAreCut) {
    const std::string stream =
        "POST /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nX-A:  one \t\r\n\r\nhello"
        "GET  /health   HTTP/1.0\r\nx-a:two\r\nX-A: three\r\n\r\n"
        "PUT /bin HTTP/1.1\r\nContent-Length: 0012\r\n\r\n\r\n\r\nabcd\r\n\r\n"
        "get /\xff\xfe HTTP/1.1\r\nX-B: bare\nLF\r\r\n\r\n";
    const Outcome outcome = whole(stream);
    ASSERT_FALSE(outcome.error) << outcome.error->message() << " after " << outcome.requests.size();
    ASSERT_EQ(outcome.requests.size(), 4u);

    const auto& post = outcome.requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/mcp?x=1");
    EXPECT_EQ(post.headers, (HTTPHeaders{
                                {"host", "127.0.0.1"}, {"content-length", "5"}, {"x-a", "one"}}));
    EXPECT_EQ(text::fromBytesLossy(post.body), "hello");

    const auto& get = outcome.requests[1];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, "/health");
    EXPECT_EQ(post.version, "HTTP/1.1");
    EXPECT_EQ(get.version, "HTTP/1.0");
    EXPECT_EQ(get.headers, (HTTPHeaders{{"x-a", "three"}}));  // the later line wins
    EXPECT_TRUE(get.body.empty());

    // Leading zeros are allowed; the body may hold what looks like a head.
    EXPECT_EQ(text::fromBytesLossy(outcome.requests[2].body), "\r\n\r\nabcd\r\n\r\n");

    // The method is taken as sent; invalid UTF-8 is replaced; only CR LF
    // breaks lines.
    EXPECT_EQ(outcome.requests[3].method, "get");
    EXPECT_EQ(outcome.requests[3].path, "/\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(outcome.requests[3].headers.at("x-b"), "bare\nLF\r");

    expectCutIndependent(stream);
}

TEST(HTTPParser, ParseRequestReturnsNothingUntilTheRequestIsCompleteThenTheRest) {
    const std::string first = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz";
    const std::string stream = first + "GET /b HTTP/1.1\r\n";
    for (std::size_t n = 0; n < first.size(); ++n)
        EXPECT_FALSE(HTTPParser::parseRequest(text::bytes(stream.substr(0, n)), 65536, 1024)) << n;
    auto parsed = HTTPParser::parseRequest(text::bytes(stream), 65536, 1024);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->request.path, "/a");
    EXPECT_EQ(text::fromBytesLossy(parsed->request.body), "xyz");
    EXPECT_EQ(text::fromBytesLossy(parsed->rest), "GET /b HTTP/1.1\r\n");
}

struct Malformed {
    const char* name;
    std::string request;
    int status;
    const char* message;
};

TEST(HTTPParser, MalformedRequestsAreRefusedWithTheirStatusAndMessage) {
    const std::vector<Malformed> table = {
        {"two words", "GET /\r\n\r\n", 400, "Invalid request line"},
        {"four words", "GET / x HTTP/1.1\r\n\r\n", 400, "Invalid request line"},
        {"version in lower case", "GET / http/1.1\r\n\r\n", 400, "Invalid request line"},
        {"other version", "GET / HTTP/2.0\r\n\r\n", 400, "Invalid request line"},
        {"tab is no blank", "GET\t/ HTTP/1.1\r\n\r\n", 400, "Invalid request line"},
        {"empty head", "\r\n\r\n", 400, "Invalid request line"},
        {"blank line first", "\r\nGET / HTTP/1.1\r\n\r\n", 400, "Invalid request line"},
        {"no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400, "Invalid header"},
        {"empty name", "GET / HTTP/1.1\r\n: x\r\n\r\n", 400, "Invalid header"},
        {"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400, "Invalid header"},
        {"folded line", "GET / HTTP/1.1\r\nA: b\r\n c: d\r\n\r\n", 400, "Invalid header"},
        {"non-breaking space in name", "GET / HTTP/1.1\r\nA\xC2\xA0" "B: c\r\n\r\n", 400, "Invalid header"},
        {"bad header before bad length", "GET / HTTP/1.1\r\nContent-Length: x\r\nbad\r\n\r\n", 400, "Invalid header"},
        {"duplicate length", "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-LENGTH: 1\r\n\r\nx", 400,
         "Duplicate Content-Length"},
        {"duplicate length before bad header", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\nbad\r\n\r\n",
         400, "Duplicate Content-Length"},
        {"transfer encoding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\nx", 400,
         "Transfer-Encoding is not supported"},
        {"transfer encoding without value", "POST / HTTP/1.1\r\ntransfer-encoding:\r\n\r\n", 400,
         "Transfer-Encoding is not supported"},
        {"transfer encoding before bad length", "POST / HTTP/1.1\r\nContent-Length: -1\r\nTransfer-Encoding: x\r\n\r\n",
         400, "Transfer-Encoding is not supported"},
        {"sign", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx", 400, "Invalid Content-Length"},
        {"blank inside", "POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", 400, "Invalid Content-Length"},
        {"hexadecimal", "POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400, "Invalid Content-Length"},
        {"empty length", "POST / HTTP/1.1\r\nContent-Length:   \r\n\r\n", 400, "Invalid Content-Length"},
        {"beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n", 400,
         "Invalid Content-Length"},
        {"largest 64-bit length", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n", 413,
         "Body too large"},
        {"body above the limit", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", 413, "Body too large"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = whole(c.request, 65536, 1024);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->statusCode(), c.status);
        EXPECT_EQ(outcome.error->message(), c.message);
        EXPECT_TRUE(outcome.requests.empty());
        expectCutIndependent(c.request, 65536, 1024);
        // A good request before the bad one still comes out first.
        const Outcome after = whole("GET /ok HTTP/1.1\r\n\r\n" + c.request, 65536, 1024);
        ASSERT_EQ(after.requests.size(), 1u);
        EXPECT_EQ(after.error, outcome.error);
    }
}

TEST(HTTPParser, HeadLimitCountsEveryByteThroughTheBlankLine) {
    const std::string head = "GET / HTTP/1.1\r\nX: 123\r\n\r\n";
    const std::size_t limit = head.size();
    auto verdict = [&](const std::string& stream) { return whole(stream, limit, 0); };

    EXPECT_EQ(verdict(head).requests.size(), 1u);
    const auto tooLong = verdict("GET / HTTP/1.1\r\nX: 1234\r\n\r\n");
    ASSERT_TRUE(tooLong.error);
    EXPECT_EQ(*tooLong.error, HTTPParseError(413, "Headers too large"));

    // Without a blank line yet, `limit` bytes still wait; one more is refused.
    const std::string open(limit, 'a');
    const auto waiting = verdict(open);
    EXPECT_FALSE(waiting.error);
    EXPECT_TRUE(waiting.requests.empty());
    EXPECT_EQ(verdict(open + "a").error, HTTPParseError(413, "Headers too large"));

    // Size wins over what is wrong inside the head.
    EXPECT_EQ(verdict("BAD\r\n" + std::string(limit, 'x') + "\r\n\r\n").error,
              HTTPParseError(413, "Headers too large"));
    expectCutIndependent("BAD\r\n" + std::string(limit, 'x') + "\r\n\r\n", limit, 0);
    expectCutIndependent("GET / HTTP/1.1\r\nX: 1234\r\n\r\n", limit, 0);
}

TEST(HTTPParser, BodyLimitIsCheckedBeforeAnyBodyByteArrives) {
    const std::string atLimit = "POST / HTTP/1.1\r\nContent-Length: 16\r\n\r\n";
    HTTPParser parser(65536, 16);
    EXPECT_FALSE(parser.head());
    // The head is there to be judged before any of its body is taken.
    const auto withBody = atLimit + "bbbb";
    EXPECT_EQ(parser.feed(text::bytes(withBody)), atLimit.size());
    EXPECT_TRUE(parser.stoppedAtHead());
    ASSERT_TRUE(parser.head());
    EXPECT_EQ(parser.head()->headers.at("content-length"), "16");
    EXPECT_FALSE(parser.takeRequest());
    EXPECT_EQ(parser.feed(text::bytes("bbbb")), 4u);
    EXPECT_FALSE(parser.stoppedAtHead());
    EXPECT_FALSE(parser.takeRequest());
    EXPECT_EQ(parser.feed(text::bytes(std::string(12, 'b'))), 12u);
    auto request = parser.takeRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body.size(), 16u);

    // The head alone is enough to refuse; a refused parser stays refused.
    HTTPParser refusing(65536, 16);
    try {
        refusing.feed(text::bytes("POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n"));
        FAIL() << "accepted a body above the limit";
    } catch (const HTTPParseError& e) {
        EXPECT_EQ(e, HTTPParseError(413, "Body too large"));
    }
    EXPECT_THROW(refusing.feed(text::bytes("GET / HTTP/1.1\r\n\r\n")), HTTPParseError);
}

// A large body holds its own size and no more, whether its room grows with
// what arrives or is made at once for a length the caller has counted: room
// to spare would cost a server taking several such bodies at once as much
// again.
TEST(HTTPParser, ABodyHoldsNoMoreRoomThanItsLength) {
    const std::size_t length = 3 * 1'000'000 + 17;  // no power of two near it
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    Bytes body(length);
    for (std::size_t i = 0; i < length; ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    for (const bool reserved : {false, true}) {
        HTTPParser parser(65536, 1 << 22);
        ASSERT_EQ(parser.feed(text::bytes(head)), head.size());
        if (reserved) parser.reserveBody();
        for (std::size_t at = 0; at < length; at += 65'536)
            parser.feed(std::span(body).subspan(at, std::min<std::size_t>(65'536, length - at)));
        auto request = parser.takeRequest();
        ASSERT_TRUE(request) << reserved;
        EXPECT_EQ(request->body, body) << reserved;
        EXPECT_EQ(request->body.capacity(), length) << reserved;
    }
}

TEST(HTTPParser, HeaderNamesChangeCaseAndValuesLoseBlanksBeyondASCIIToo) {
    const auto outcome = whole(
        "GET / HTTP/1.1\r\nX-\xC3\x84: \xE3\x80\x80value\xC2\xA0\t\r\nX-B: \t v w \r\nX-C:\t\r\n\r\n");
    ASSERT_EQ(outcome.requests.size(), 1u);
    EXPECT_EQ(outcome.requests[0].headers, (HTTPHeaders{{"x-\xC3\xA4", "value"}, {"x-b", "v w"}, {"x-c", ""}}));
    EXPECT_EQ(whole("GET / HTTP/1.1\r\nA\vB: c\r\n\r\n").error, HTTPParseError(400, "Invalid header"));

    // Every ASCII byte but the line end: in a name it is refused exactly when
    // it is Unicode white space, and at either end of a value it goes
    // exactly when it is a Unicode blank, with or without a byte beyond
    // ASCII in the line.
    for (int c = 1; c < 128; ++c) {
        if (c == '\r' || c == '\n' || c == ':') continue;
        const std::string byte(1, static_cast<char>(c));
        const bool blank = u_isblank(c) != 0;
        for (const std::string& beyond : {std::string(), std::string("\xC3\xA4")}) {
            SCOPED_TRACE(::testing::Message() << "byte " << c << (beyond.empty() ? "" : " beside UTF-8"));
            const auto named = whole("GET / HTTP/1.1\r\nA" + byte + "B" + beyond + ": c\r\n\r\n");
            EXPECT_EQ(named.error.has_value(), text::isWhitespace(static_cast<char32_t>(c)));
            const auto valued = whole("GET / HTTP/1.1\r\nx: " + byte + "v" + beyond + byte + "\r\n\r\n");
            ASSERT_EQ(valued.requests.size(), 1u);
            EXPECT_EQ(valued.requests[0].headers.at("x"), (blank ? "v" + beyond : byte + "v" + beyond + byte));
        }
    }
}

TEST(HTTPParser, ResponseHeadHasStatusKeepAliveAndSortedHeaders) {
    const auto head = HTTPParser::responseHead(
        200, {{"content-type", "text/plain"}, {"Content-Type", "a"}, {"Content-Length", "3"}, {"Cache-Control", "x"}});
    EXPECT_EQ(text::fromBytesLossy(head),
              "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nCache-Control: x\r\nContent-Length: 3\r\n"
              "Content-Type: a\r\ncontent-type: text/plain\r\n\r\n");
    EXPECT_EQ(text::fromBytesLossy(HTTPParser::responseHead(429, {{"connection", "close"}})),
              "HTTP/1.1 429 Status\r\nconnection: close\r\n\r\n");

    const std::vector<std::pair<int, std::string>> reasons = {
        {200, "OK"},
        {202, "Accepted"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {413, "Content Too Large"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {201, "Status"},
        {302, "Status"},
    };
    for (const auto& [status, reason] : reasons) EXPECT_EQ(HTTPParser::reasonPhrase(status), reason) << status;
}

}  // namespace
}  // namespace tolvane
