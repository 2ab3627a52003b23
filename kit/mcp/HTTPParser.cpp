#include "mcp/HTTPParser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <unicode/uchar.h>

#include "foundation/Text.h"

namespace tolvane {

namespace {

constexpr char headersTooLarge[] = "Headers too large";

// Within ASCII, Unicode's blanks (u_isblank) are the tab and the space, and
// its white space (text::isWhitespace) adds the line and page breaks.
bool isASCIIBlank(char c) { return c == ' ' || c == '\t'; }
bool isASCIIWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Blanks and tabs (white space other than line breaks) off both ends.
std::string trimmedBlanks(std::string_view s, bool ascii) {
    if (ascii) {
        const auto first = std::find_if_not(s.begin(), s.end(), isASCIIBlank);
        const auto last =
            std::find_if_not(s.rbegin(), std::string_view::const_reverse_iterator(first), isASCIIBlank).base();
        return std::string(first, last);
    }
    auto blank = [](auto c) { return u_isblank(static_cast<UChar32>(c)) != 0; };
    std::u32string u = text::toUTF32(s);
    auto first = std::find_if_not(u.begin(), u.end(), blank);
    if (first == u.end()) return {};
    auto last = std::find_if_not(u.rbegin(), std::u32string::reverse_iterator(first), blank).base();
    return text::fromUTF32(std::u32string(first, last));
}

bool hasWhitespace(std::string_view s, bool ascii) {
    if (ascii) return std::any_of(s.begin(), s.end(), isASCIIWhitespace);
    for (char32_t c : text::toUTF32(s))
        if (text::isWhitespace(c)) return true;
    return false;
}

// Decimal digits only, no sign, fitting a signed 64-bit integer.
std::optional<std::uint64_t> contentLength(std::string_view value) {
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
    // Only CR LF ends a line; a bare LF is part of it. A whole line in one
    // piece is read where it lies.
    if (line_.empty() && newline && take >= 2 && bytes[take - 2] == '\r') {
        endLine(bytes.first(take - 2));
        return take;
    }
    line_.insert(line_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    const std::size_t n = line_.size();
    if (newline && n >= 2 && line_[n - 2] == '\r') {
        endLine(std::span<const std::uint8_t>(line_).first(n - 2));
        line_.clear();
    }
    return take;
}

void HTTPParser::endLine(std::span<const std::uint8_t> bytes) {
    if (state_ != State::requestLine && bytes.empty()) return endHead();
    if (deferred_) {
        state_ = State::headerLine;
        return;
    }
    // The line as text: itself when it is valid UTF-8, else repaired.
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool ascii = text::isASCII(raw);
    std::string repaired;
    const std::string_view line =
        ascii || text::isValidUTF8(raw) ? raw : std::string_view(repaired = text::fromBytesLossy(raw));
    if (state_ == State::requestLine) {
        requestLine(line);
        state_ = State::headerLine;
    } else {
        headerLine(line, ascii);
    }
}

// Three words separated by blanks (several in a row count as one), the last
// one the protocol version; 1.0 and 1.1 are served alike.
void HTTPParser::requestLine(std::string_view line) {
    std::array<std::string_view, 3> words;
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t blank = std::min(line.find(' ', at), line.size());
        if (blank > at) {
            if (count == words.size()) return deferFailure(400, "Invalid request line");
            words[count++] = line.substr(at, blank - at);
        }
        at = blank + 1;
    }
    if (count != 3 || (words[2] != "HTTP/1.1" && words[2] != "HTTP/1.0"))
        return deferFailure(400, "Invalid request line");
    request_.method.assign(words[0]);
    request_.path.assign(words[1]);
    request_.version.assign(words[2]);
}

void HTTPParser::headerLine(std::string_view line, bool ascii) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return deferFailure(400, "Invalid header");
    const std::string_view name = line.substr(0, colon);
    if (name.empty() || hasWhitespace(name, ascii || text::isASCII(name))) return deferFailure(400, "Invalid header");
    std::string key = text::lowercased(name);
    // Two lengths would let two parties read two different requests.
    if (key == "content-length" && request_.headers.contains(key))
        return deferFailure(400, "Duplicate Content-Length");
    const std::string_view value = line.substr(colon + 1);
    request_.headers.insert_or_assign(std::move(key), trimmedBlanks(value, ascii || text::isASCII(value)));
}

void HTTPParser::endHead() {
    if (deferred_) {
        const auto error = *deferred_;
        fail(error.statusCode(), error.message().c_str());
    }
    if (request_.headers.contains("transfer-encoding")) fail(400, "Transfer-Encoding is not supported");
    const auto header = request_.headers.find("content-length");
    const auto length = contentLength(header == request_.headers.end() ? std::string_view("0") : header->second);
    if (!length) fail(400, "Invalid Content-Length");
    if (*length > maxBody_) fail(413, "Body too large");
    bodyLength_ = *length;
    // The body's room grows with what arrives: a head alone claims little.
    request_.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bodyLength_, 65'536)));
    state_ = bodyLength_ == 0 ? State::complete : State::body;
}

void HTTPParser::reserveBody(std::size_t atLeast) {
    if (state_ == State::body) request_.body.reserve(std::max(static_cast<std::size_t>(bodyLength_), atLeast));
}

std::size_t HTTPParser::readBody(std::span<const std::uint8_t> bytes) {
    auto& body = request_.body;
    const std::size_t length = static_cast<std::size_t>(bodyLength_);
    const std::size_t missing = length - body.size();
    const std::size_t take = std::min(missing, bytes.size());
    // Doubling as bytes arrive, as a vector grows, but never past the
    // announced length: a body holds no more room than its own size.
    if (body.capacity() - body.size() < take)
        body.reserve(std::min(length, std::max(body.capacity() * 2, body.size() + take)));
    body.insert(body.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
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
    const auto isConnection = [](const std::string& name) {
        if (!text::isASCII(name)) return text::lowercased(name) == "connection";
        constexpr std::string_view connection = "connection";
        return std::equal(name.begin(), name.end(), connection.begin(), connection.end(),
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
    };
    const bool namesConnection =
        std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return isConnection(h.first); });
    constexpr std::string_view keepAlive = "Connection: keep-alive\r\n";
    const char* reason = reasonPhrase(status);
    std::size_t size = 32 + std::strlen(reason) + (namesConnection ? 0 : keepAlive.size());
    for (const auto& [name, value] : headers) size += name.size() + value.size() + 4;
    std::vector<std::uint8_t> head;
    head.reserve(size);
    const auto append = [&](std::string_view text) { head.insert(head.end(), text.begin(), text.end()); };
    append("HTTP/1.1 ");
    append(std::to_string(status));
    append(" ");
    append(reason);
    append("\r\n");
    if (!namesConnection) append(keepAlive);
    for (const auto& [name, value] : headers) {
        append(name);
        append(": ");
        append(value);
        append("\r\n");
    }
    append("\r\n");
    return head;
}

}  // namespace tolvane
