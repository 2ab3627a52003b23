#include "mcp/HTTPParser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/core.h>
#include <unicode/uchar.h>

#include "foundation/Text.h"

namespace tolvane {

namespace {

constexpr char headersTooLarge[] = "Headers too large";

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Blanks and tabs (white space other than line breaks) off both ends.
std::string trimmedBlanks(const std::string& s) {
    auto blank = [](auto c) { return u_isblank(static_cast<UChar32>(c)) != 0; };
    if (isASCII(s)) {
        const auto first = std::find_if_not(s.begin(), s.end(), blank);
        const auto last = std::find_if_not(s.rbegin(), std::string::const_reverse_iterator(first), blank).base();
        return std::string(first, last);
    }
    std::u32string u = text::toUTF32(s);
    auto first = std::find_if_not(u.begin(), u.end(), blank);
    if (first == u.end()) return {};
    auto last = std::find_if_not(u.rbegin(), std::u32string::reverse_iterator(first), blank).base();
    return text::fromUTF32(std::u32string(first, last));
}

bool hasWhitespace(const std::string& s) {
    if (isASCII(s))
        return std::any_of(s.begin(), s.end(), [](char c) { return text::isWhitespace(static_cast<char32_t>(c)); });
    for (char32_t c : text::toUTF32(s))
        if (text::isWhitespace(c)) return true;
    return false;
}

// Decimal digits only, no sign, fitting a signed 64-bit integer.
std::optional<std::uint64_t> contentLength(const std::string& value) {
    if (value.empty()) return std::nullopt;
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (limit - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

HTTPParser::HTTPParser(std::size_t maxHeader, std::size_t maxBody) : maxHeader_(maxHeader), maxBody_(maxBody) {}

std::size_t HTTPParser::feed(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    stoppedAtHead_ = false;
    while (used < bytes.size()) {
        switch (state_) {
        case State::requestLine:
        case State::headerLine:
            used += readHead(bytes.subspan(used));
            if (state_ == State::body || state_ == State::complete) {
                stoppedAtHead_ = true;
                return used;
            }
            break;
        case State::body:
            used += readBody(bytes.subspan(used));
            break;
        case State::complete:
            return used;
        case State::failed:
            throw *failure_;
        }
    }
    if (state_ == State::failed) throw *failure_;
    return used;
}

// Head bytes up to the end of the current line (or all of them); the size
// limit counts every byte through the blank line, so a head that outgrows it
// is refused at once, whatever else is wrong with it.
std::size_t HTTPParser::readHead(std::span<const std::uint8_t> bytes) {
    const auto* newline = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), '\n', bytes.size()));
    const std::size_t take = newline ? static_cast<std::size_t>(newline - bytes.data()) + 1 : bytes.size();
    if (take > maxHeader_ - std::min(headBytes_, maxHeader_)) fail(413, headersTooLarge);
    headBytes_ += take;
    line_.insert(line_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    // Only CR LF ends a line; a bare LF is part of it.
    const std::size_t n = line_.size();
    if (newline && n >= 2 && line_[n - 2] == '\r') {
        line_.resize(n - 2);
        endLine();
        line_.clear();
    }
    return take;
}

void HTTPParser::endLine() {
    if (state_ == State::requestLine) {
        if (!deferred_) requestLine(text::fromBytesLossy(line_));
        state_ = State::headerLine;
    } else if (line_.empty()) {
        endHead();
    } else if (!deferred_) {
        headerLine(text::fromBytesLossy(line_));
    }
}

// Three words separated by blanks (several in a row count as one), the last
// one the protocol version; 1.0 and 1.1 are served alike.
void HTTPParser::requestLine(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t blank = std::min(line.find(' ', at), line.size());
        if (blank > at) words.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    if (words.size() != 3 || (words[2] != "HTTP/1.1" && words[2] != "HTTP/1.0"))
        return deferFailure(400, "Invalid request line");
    request_.method = std::move(words[0]);
    request_.path = std::move(words[1]);
    request_.version = std::move(words[2]);
}

void HTTPParser::headerLine(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return deferFailure(400, "Invalid header");
    const std::string name = line.substr(0, colon);
    if (name.empty() || hasWhitespace(name)) return deferFailure(400, "Invalid header");
    std::string key = text::lowercased(name);
    // Two lengths would let two parties read two different requests.
    if (key == "content-length" && request_.headers.count(key))
        return deferFailure(400, "Duplicate Content-Length");
    request_.headers[std::move(key)] = trimmedBlanks(line.substr(colon + 1));
}

void HTTPParser::endHead() {
    if (deferred_) {
        const auto error = *deferred_;
        fail(error.statusCode(), error.message().c_str());
    }
    if (request_.headers.count("transfer-encoding")) fail(400, "Transfer-Encoding is not supported");
    const auto header = request_.headers.find("content-length");
    const auto length = contentLength(header == request_.headers.end() ? "0" : header->second);
    if (!length) fail(400, "Invalid Content-Length");
    if (*length > maxBody_) fail(413, "Body too large");
    bodyLength_ = *length;
    // The body's room grows with what arrives: a head alone claims little.
    request_.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bodyLength_, 65'536)));
    state_ = bodyLength_ == 0 ? State::complete : State::body;
}

std::size_t HTTPParser::readBody(std::span<const std::uint8_t> bytes) {
    const std::size_t missing = static_cast<std::size_t>(bodyLength_) - request_.body.size();
    const std::size_t take = std::min(missing, bytes.size());
    request_.body.insert(request_.body.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (take == missing) state_ = State::complete;
    return take;
}

void HTTPParser::deferFailure(int status, const char* message) {
    if (!deferred_) deferred_.emplace(status, message);
}

void HTTPParser::fail(int status, const char* message) {
    state_ = State::failed;
    failure_.emplace(status, message);
    throw *failure_;
}

const HTTPRawRequest* HTTPParser::head() const {
    return state_ == State::body || state_ == State::complete ? &request_ : nullptr;
}

HTTPRawRequest HTTPParser::takeHead() {
    HTTPRawRequest head;
    if (!this->head()) return head;
    head.method = std::move(request_.method);
    head.path = std::move(request_.path);
    head.version = request_.version;
    head.headers = std::move(request_.headers);
    request_.headers.clear();
    return head;
}

std::optional<HTTPRawRequest> HTTPParser::takeRequest() {
    if (state_ != State::complete) return std::nullopt;
    HTTPRawRequest request = std::move(request_);
    request_ = HTTPRawRequest();
    state_ = State::requestLine;
    headBytes_ = 0;
    bodyLength_ = 0;
    line_.clear();
    deferred_.reset();
    stoppedAtHead_ = false;
    return request;
}

std::optional<HTTPParser::Parsed> HTTPParser::parseRequest(std::span<const std::uint8_t> buffer,
                                                           std::size_t maxHeader, std::size_t maxBody) {
    HTTPParser parser(maxHeader, maxBody);
    std::size_t used = parser.feed(buffer);
    if (parser.stoppedAtHead()) used += parser.feed(buffer.subspan(used));
    auto request = parser.takeRequest();
    if (!request) return std::nullopt;
    return Parsed{std::move(*request), std::vector<std::uint8_t>(buffer.begin() + static_cast<std::ptrdiff_t>(used),
                                                                 buffer.end())};
}

const char* HTTPParser::reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::vector<std::uint8_t> HTTPParser::responseHead(int status, const std::map<std::string, std::string>& headers) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reasonPhrase(status));
    const bool namesConnection = std::any_of(headers.begin(), headers.end(),
                                             [](const auto& h) { return text::lowercased(h.first) == "connection"; });
    if (!namesConnection) head += "Connection: keep-alive\r\n";
    for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
    head += "\r\n";
    return std::vector<std::uint8_t>(head.begin(), head.end());
}

}  // namespace tolvane
