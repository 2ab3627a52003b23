#pragma once
// The server side of the system's own small HTTP/1.1 server: a strict request
// parser fed bytes as they arrive, and the writer of response heads.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/HTTPRequest.h"

namespace tolvane {

// One parsed request.
struct HTTPRawRequest {
    std::string method;  // first word of the request line, as sent
    std::string path;    // second word, as sent (query included)
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    // Names in lower case, values without blanks and tabs at either end; a
    // repeated name keeps its later value.
    HTTPHeaders headers;
    std::vector<std::uint8_t> body;  // exactly Content-Length bytes, with no room to spare

    bool operator==(const HTTPRawRequest&) const = default;
};

// A request the server refuses; answered with this status and message, then
// the connection closes.
class HTTPParseError : public std::exception {
public:
    HTTPParseError(int statusCode, std::string message) : statusCode_(statusCode), message_(std::move(message)) {}
    int statusCode() const { return statusCode_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const HTTPParseError& other) const {
        return statusCode_ == other.statusCode_ && message_ == other.message_;
    }

private:
    int statusCode_;
    std::string message_;
};

// Cuts requests out of a byte stream, one at a time. Bytes go in as they
// arrive, in pieces of any size; the parser keeps what it has seen of the
// current request, so nothing is scanned twice. A head may be at most
// `maxHeader` bytes (request line through the blank line); a Content-Length
// above `maxBody` is refused as soon as the head is complete, before any body
// byte is read. Errors in the head are reported only once the whole head is
// there (or has grown too large), so the verdict does not depend on how the
// bytes were cut.
class HTTPParser {
public:
    HTTPParser(std::size_t maxHeader, std::size_t maxBody);

    // Consumes bytes up to the end of the request they complete, or up to
    // the end of a head they complete (so the head can be judged before its
    // body is taken), or all of them; returns how many it took. Throws
    // HTTPParseError; after that the parser refuses everything with the same
    // error.
    std::size_t feed(std::span<const std::uint8_t> bytes);
    // The method, path and headers of the current request once its head is
    // complete (its body may still be arriving); nothing before.
    const HTTPRawRequest* head() const;
    // The Content-Length of the current request once its head is complete.
    std::uint64_t bodyLength() const { return bodyLength_; }
    // True when the last feed() stopped because it completed a head.
    bool stoppedAtHead() const { return stoppedAtHead_; }
    // Makes room for the whole body the current head announced at once, for
    // a caller that counts its bytes against a budget of its own: the body
    // then arrives with no growing and no copying. Room of `atLeast` bytes
    // when that is more, for a caller that wants room the allocator maps
    // apart (LargeBlocks.h), where room no byte reached costs nothing.
    // Without it the room grows with what arrives, never past the announced
    // length.
    void reserveBody(std::size_t atLeast = 0);
    // Moves the completed head (method, path, headers) out, for a caller that
    // keeps it while the body arrives; the request takeRequest() returns then
    // carries only its body.
    HTTPRawRequest takeHead();
    // The completed request, if feed() finished one; the parser then starts
    // on the next request.
    std::optional<HTTPRawRequest> takeRequest();

    struct Parsed {
        HTTPRawRequest request;
        std::vector<std::uint8_t> rest;  // the bytes after the request
    };
    // The first request in `buffer`, or nothing while it is incomplete.
    static std::optional<Parsed> parseRequest(std::span<const std::uint8_t> buffer, std::size_t maxHeader,
                                              std::size_t maxBody);
    // "HTTP/1.1 <status> <reason>", then "Connection: keep-alive" unless a
    // header names the connection itself, then the headers sorted by name
    // (byte order), then the blank line.
    static std::vector<std::uint8_t> responseHead(int status, const std::map<std::string, std::string>& headers);
    // The reason phrase of a status; "Status" for one without an entry.
    static const char* reasonPhrase(int status);

private:
    enum class State { requestLine, headerLine, body, complete, failed };

    std::size_t readHead(std::span<const std::uint8_t> bytes);
    std::size_t readBody(std::span<const std::uint8_t> bytes);
    void endLine(std::span<const std::uint8_t> line);
    void requestLine(std::string_view line);
    void headerLine(std::string_view line, bool ascii);
    void endHead();
    void fail(int status, const char* message);
    void deferFailure(int status, const char* message);

    std::size_t maxHeader_;
    std::size_t maxBody_;
    State state_ = State::requestLine;
    std::size_t headBytes_ = 0;      // bytes of the current head seen so far
    std::vector<std::uint8_t> line_;  // the line being read, without its CR LF
    std::optional<HTTPParseError> deferred_;  // the first fault in the head, told at its end
    std::optional<HTTPParseError> failure_;
    std::uint64_t bodyLength_ = 0;
    bool stoppedAtHead_ = false;
    HTTPRawRequest request_;
};

}  // namespace tolvane
