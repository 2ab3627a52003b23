#include "Http.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "DebugText.h"
#include "IoError.h"
#include "Log.h"
#include "QuellinkError.h"
#include "ReadWrite.h"
#include "foundation/Json.h"
#include "foundation/Text.h"

namespace tolvane::quellink::http {

namespace {

[[noreturn]] void httpFailure(std::string text) { throw QuellinkError(QuellinkError::Kind::Http, std::move(text)); }

bool httpIsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view httpTrim(std::string_view text) {
    while (!text.empty() && httpIsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && httpIsSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool httpNameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const std::string* httpFirstHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (httpNameEquals(key, name)) return &value;
    return nullptr;
}

// Digits of the base only, after an optional "+", fitting the type.
template <class T>
std::optional<T> httpNumber(std::string_view text, int base) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view httpView(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr std::array<std::uint8_t, 2> crlf{'\r', '\n'};
constexpr std::array<std::uint8_t, 4> headEnd{'\r', '\n', '\r', '\n'};

}  // namespace

// ---- URLs ----

ParsedUrl parseUrl(std::string_view url) {
    auto invalid = [&](const char* reason) { httpFailure(fmt::format("invalid URL `{}`: {}", url, reason)); };
    ParsedUrl out;
    std::string_view rest;
    if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else if (url.starts_with("https://")) {
        rest = url.substr(8);
        out.https = true;
    } else {
        invalid("scheme must be http or https");
    }
    auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    auto authority = rest.substr(0, authorityEnd);
    if (authority.empty()) invalid("missing host");
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.authority = std::string(authority);

    std::optional<std::string_view> port;
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) invalid("unterminated IPv6 literal");
        out.host = std::string(authority.substr(1, close - 1));
        if (out.host.empty()) invalid("missing host");
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        out.host = std::string(authority.substr(0, colon));
        port = authority.substr(colon + 1);
    } else {
        out.host = std::string(authority);
    }
    if (out.host.empty()) invalid("missing host");
    if (port) {
        auto number = httpNumber<std::uint16_t>(*port, 10);
        if (!number) invalid("invalid port");
        out.port = *number;
    } else {
        out.port = out.https ? 443 : 80;
    }

    auto path = rest.substr(authorityEnd);
    out.path = path.starts_with("/") ? std::string(path) : "/" + std::string(path);
    return out;
}

std::string resolveRedirect(std::string_view base, std::string_view location) {
    if (location.starts_with("http://") || location.starts_with("https://")) return std::string(location);
    auto parsed = parseUrl(base);
    std::string prefix = std::string(parsed.https ? "https" : "http") + "://" + parsed.authority;
    if (location.starts_with("/")) return prefix + std::string(location);
    auto slash = parsed.path.rfind('/');
    auto directory = slash == std::string::npos ? std::string("/") : parsed.path.substr(0, slash + 1);
    return prefix + directory + std::string(location);
}

// ---- response parsing ----

std::optional<std::size_t> findSubsequence(std::span<const std::uint8_t> haystack,
                                           std::span<const std::uint8_t> needle) {
    if (needle.empty() || needle.size() > haystack.size()) return std::nullopt;
    auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    if (found == haystack.end()) return std::nullopt;
    return static_cast<std::size_t>(found - haystack.begin());
}

std::pair<std::uint16_t, HeaderList> parseHead(std::span<const std::uint8_t> head) {
    auto text = httpView(head);
    if (!text::isValidUTF8(text)) httpFailure("non-UTF-8 HTTP header block");
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        auto end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    auto statusLine = lines.front();
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < statusLine.size();) {
        while (i < statusLine.size() && httpIsSpace(statusLine[i])) ++i;
        auto start = i;
        while (i < statusLine.size() && !httpIsSpace(statusLine[i])) ++i;
        if (i > start) words.push_back(statusLine.substr(start, i - start));
    }
    std::optional<std::uint16_t> status;
    if (words.size() >= 2) status = httpNumber<std::uint16_t>(words[1], 10);
    if (!status) httpFailure("malformed HTTP status line: " + std::string(statusLine));

    HeaderList headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        headers.emplace_back(std::string(httpTrim(lines[i].substr(0, colon))),
                             std::string(httpTrim(lines[i].substr(colon + 1))));
    }
    return {*status, std::move(headers)};
}

std::vector<std::uint8_t> decodeChunked(std::span<const std::uint8_t> body) {
    auto malformed = [] { httpFailure("malformed chunked HTTP body"); };
    std::vector<std::uint8_t> out;
    std::size_t pos = 0;
    while (body.size() - pos > 1) {
        auto lineEnd = findSubsequence(body.subspan(pos), crlf);
        if (!lineEnd) malformed();
        auto line = httpView(body.subspan(pos, *lineEnd));
        if (!text::isValidUTF8(line)) malformed();
        line = httpTrim(line.substr(0, line.find(';')));
        auto size = httpNumber<std::uint64_t>(line, 16);
        if (!size) malformed();
        pos += *lineEnd + 2;
        if (*size == 0) return out;
        auto left = body.size() - pos;
        if (left < 2 || *size > left - 2) malformed();
        out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(pos),
                   body.begin() + static_cast<std::ptrdiff_t>(pos + *size));
        pos += *size;
        if (body[pos] != '\r' || body[pos + 1] != '\n') malformed();
        pos += 2;
    }
    malformed();
    return out;
}

// ---- the exchange ----

namespace {

// The read side of one exchange: a growing buffer fed from the stream.
class HttpResponseReader {
public:
    explicit HttpResponseReader(ReadWrite& stream) : stream_(stream) {}

    Awaitable<HttpResponse> read() {
        std::size_t searched = 0;
        std::optional<std::size_t> marker;
        for (;;) {
            marker = findSubsequence(std::span(buffer_).subspan(searched), headEnd);
            if (marker) break;
            // The marker may straddle what came before and what comes next.
            searched = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
            bool more = co_await readMore();
            if (!more) httpFailure("connection closed before HTTP headers were complete");
        }
        auto headSize = searched + *marker;
        auto bodyStart = headSize + headEnd.size();
        auto [status, headers] = parseHead(std::span(buffer_).first(headSize));

        HttpResponse response;
        response.status = status;
        auto* encoding = httpFirstHeader(headers, "transfer-encoding");
        auto* length = httpFirstHeader(headers, "content-length");
        std::optional<std::uint64_t> declared;
        if (length) declared = httpNumber<std::uint64_t>(httpTrim(*length), 10);
        if (encoding && text::containsASCIIFolded(*encoding, "chunked")) {
            co_await readToEnd();
            response.body = decodeChunked(std::span(buffer_).subspan(bodyStart));
        } else if (declared) {
            while (buffer_.size() - bodyStart < *declared) {
                bool more = co_await readMore();
                if (!more) break;
            }
            auto have = std::min<std::uint64_t>(buffer_.size() - bodyStart, *declared);
            response.body.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(bodyStart),
                                 buffer_.begin() + static_cast<std::ptrdiff_t>(bodyStart + have));
        } else {
            co_await readToEnd();
            response.body.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(bodyStart), buffer_.end());
        }
        response.headers = std::move(headers);
        co_return response;
    }

private:
    // One read of at most 16 KiB onto the buffer; false once the peer has closed.
    Awaitable<bool> readMore() {
        scratch_.fill(0);
        std::size_t n = 0;
        try {
            n = co_await stream_.read(scratch_);
        } catch (const IoError& e) {
            throw QuellinkError::socket(e);
        }
        buffer_.insert(buffer_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n));
        co_return n > 0;
    }

    Awaitable<void> readToEnd() {
        for (;;) {
            bool more = co_await readMore();
            if (!more) co_return;
        }
    }

    ReadWrite& stream_;
    std::vector<std::uint8_t> buffer_;
    std::array<std::uint8_t, 16384> scratch_{};
};

}  // namespace

Awaitable<HttpResponse> readResponse(ReadWrite& stream) {
    HttpResponseReader reader(stream);
    co_return co_await reader.read();
}

namespace {

// The URL as the log shows it: without the user information, which may
// hold a password and is never sent either.
std::string httpUrlForLog(const ParsedUrl& url) {
    return std::string(url.https ? "https://" : "http://") + url.authority + url.path;
}

void pushHeader(std::vector<std::uint8_t>& out, std::string_view name, std::string_view value) {
    auto append = [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
    append(name);
    append(": ");
    append(value);
    append("\r\n");
}

Awaitable<OwnedStream> connectTo(const ParsedUrl& url) {
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    // The resolver's operations take no cancellation of their own: a
    // cancelled request (a time limit that ran out) cancels the resolver.
    auto slot = (co_await asio::this_coro::cancellation_state).slot();
    if (slot.is_connected()) slot.assign([&resolver](asio::cancellation_type) { resolver.cancel(); });
    std::error_code error;
    auto results = co_await resolver.async_resolve(url.host, std::to_string(url.port),
                                                   asio::redirect_error(asio::use_awaitable, error));
    if (slot.is_connected()) slot.clear();
    if (error) {
        // The system's look-up failures are no errno: they say what failed.
        if (error.category() == asio::error::get_netdb_category() ||
            error.category() == asio::error::get_addrinfo_category())
            throw IoError(IoError::Kind::Other, "failed to lookup address information: " + error.message());
        throw IoError::fromErrorCode(error);
    }
    std::optional<IoError> last;
    for (const auto& entry : results) {
        try {
            co_return co_await SocketStream::connectTcp(entry.endpoint().address().to_string(), url.port);
        } catch (const IoError& e) {
            last = e;
        }
    }
    if (last) throw *last;
    throw IoError(IoError::Kind::InvalidInput, "could not resolve to any addresses");
}

Awaitable<HttpResponse> sendOnce(HttpMethod method, const std::string& url, const HeaderList& headers,
                                 const std::vector<std::uint8_t>& body) {
    auto parsed = parseUrl(url);
    const char* methodText = method == HttpMethod::Post ? "POST" : "GET";
    if (log::enabled(log::Level::debug)) {
        log::debug(fmt::format("{} {} ({} body bytes)", methodText, httpUrlForLog(parsed), body.size()));
    }
    try {
        auto connection = co_await connectTo(parsed);
        if (parsed.https) {
            // Nothing is sent: the connection closes as it goes.
            httpFailure("https URL requested, but this HTTP client has no TLS back end; it is built for plain "
                        "http only (use an http URL)");
        }
        std::vector<std::uint8_t> request;
        auto append = [&](std::string_view s) { request.insert(request.end(), s.begin(), s.end()); };
        append(methodText);
        append(" ");
        append(parsed.path);
        append(" HTTP/1.1\r\n");
        pushHeader(request, "Host", parsed.authority);
        pushHeader(request, "Connection", "close");
        if (!httpFirstHeader(headers, "content-length") && (!body.empty() || method == HttpMethod::Post)) {
            pushHeader(request, "Content-Length", std::to_string(body.size()));
        }
        for (const auto& [name, value] : headers) pushHeader(request, name, value);
        append("\r\n");
        request.insert(request.end(), body.begin(), body.end());
        co_await writeAll(*connection, request);
        co_await connection->flush();
        co_return co_await readResponse(*connection);
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
}

bool isRedirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Awaitable<HttpResponse> HttpRequest::send() && {
    auto currentMethod = method;
    auto currentUrl = std::move(url);
    auto currentHeaders = std::move(headers);
    auto currentBody = std::move(body);
    const std::string firstHost = sameHostOnly ? parseUrl(currentUrl).host : std::string();
    for (int attempt = 0;; ++attempt) {
        auto response = co_await sendOnce(currentMethod, currentUrl, currentHeaders, currentBody);
        auto location = isRedirect(response.status) ? response.header("location") : std::nullopt;
        if (!location) co_return response;
        if (attempt == redirectLimit) httpFailure(fmt::format("too many redirects (>{})", redirectLimit));
        auto next = resolveRedirect(currentUrl, *location);
        if (sameHostOnly) {
            auto nextHost = parseUrl(next).host;
            if (!httpNameEquals(nextHost, firstHost))
                httpFailure(fmt::format("{} redirect to {} refused: this request goes only to {}", response.status,
                                        nextHost, firstHost));
        }
        if (log::enabled(log::Level::debug)) {
            log::debug(fmt::format("following {} redirect to {}", response.status, httpUrlForLog(parseUrl(next))));
        }
        currentUrl = std::move(next);
        if (response.status == 301 || response.status == 302 || response.status == 303) {
            currentMethod = HttpMethod::Get;
            currentBody.clear();
            std::erase_if(currentHeaders, [](const auto& header) {
                return httpNameEquals(header.first, "content-type") || httpNameEquals(header.first, "content-length");
            });
        }
    }
}

HttpRequest HttpRequest::get(std::string url) { return HttpRequest{HttpMethod::Get, std::move(url), {}, {}, false}; }

HttpRequest HttpRequest::post(std::string url, std::vector<std::uint8_t> body) {
    return HttpRequest{HttpMethod::Post, std::move(url), {}, std::move(body), false};
}

HttpRequest HttpRequest::stayOnHost() && {
    sameHostOnly = true;
    return std::move(*this);
}

HttpRequest HttpRequest::header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

HttpRequest& HttpRequest::header(std::string name, std::string value) & {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// ---- responses ----

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    if (auto* value = httpFirstHeader(headers, name)) return *value;
    return std::nullopt;
}

std::string HttpResponse::text() const { return text::fromBytesLossy(body); }

nlohmann::json HttpResponse::json() const {
    try {
        return readJson(body, true);
    } catch (const nlohmann::json::exception& e) {
        throw QuellinkError::lowerLayer(QuellinkError::Kind::Json, "Error(" + debugQuoted(e.what()) + ")", e.what());
    }
}

}  // namespace tolvane::quellink::http
