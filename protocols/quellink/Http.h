#pragma once
// A small HTTP/1.1 client for the few requests that leave the device world
// (the signing-server request): plain HTTP over TCP, one request per
// connection ("Connection: close"), redirects followed up to 10 times,
// fixed-length, close-delimited and chunked bodies. No TLS: an https URL is
// refused. It runs on the caller's runtime and has no time limit of its
// own; wrap send() in withTimeout where one is needed.
//
//   auto response = co_await HttpRequest::post(url, body)
//                       .header("Content-Type", "text/xml")
//                       .send();
//   if (response.status == 200) use(response.text());
//
// Protocol failures throw QuellinkError Http ("HTTP request failed: ..."),
// network failures QuellinkError Socket. Any status that is not a followed
// redirect is an answer, 4xx and 5xx included.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Async.h"

namespace tolvane::quellink {
class ReadWrite;
}

namespace tolvane::quellink::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { Get, Post };

struct HttpResponse {
    std::uint16_t status = 0;
    // In the order received, duplicates kept.
    HeaderList headers;
    std::vector<std::uint8_t> body;

    // The value of the first header of that name, ignoring ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    // The body as UTF-8, each invalid sequence replaced by U+FFFD.
    std::string text() const;
    // The body as one JSON value; throws QuellinkError Json.
    nlohmann::json json() const;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    HeaderList headers;
    std::vector<std::uint8_t> body;
    // Redirects are followed only while they stay on the first URL's host;
    // one that leads elsewhere fails with Http.
    bool sameHostOnly = false;

    static HttpRequest get(std::string url);
    static HttpRequest post(std::string url, std::vector<std::uint8_t> body = {});

    // Appends the pair as given (no check for duplicates, no change of case).
    HttpRequest header(std::string name, std::string value) &&;
    HttpRequest& header(std::string name, std::string value) &;
    // Sets sameHostOnly.
    HttpRequest stayOnHost() &&;

    // Sends the request, following redirects, and answers the final response.
    Awaitable<HttpResponse> send() &&;
};

struct ParsedUrl {
    std::string host;       // an IPv6 literal without its brackets
    std::string authority;  // as written, after the last "@"
    std::string path;       // query and fragment included
    std::uint16_t port = 0;
    bool https = false;

    bool operator==(const ParsedUrl&) const = default;
};

inline constexpr int redirectLimit = 10;

ParsedUrl parseUrl(std::string_view url);
// `location` against the URL it answered.
std::string resolveRedirect(std::string_view base, std::string_view location);
// Reads one response from a connection whose request has gone: the head,
// then the body as its headers frame it (chunked, a length, or up to the
// peer's close).
Awaitable<HttpResponse> readResponse(ReadWrite& stream);
// The status and headers of a response head (the bytes before CRLF CRLF).
std::pair<std::uint16_t, HeaderList> parseHead(std::span<const std::uint8_t> head);
// The data of a chunked body; trailers after the last chunk are ignored.
std::vector<std::uint8_t> decodeChunked(std::span<const std::uint8_t> body);
// Where `needle` (not empty) first occurs in `haystack`.
std::optional<std::size_t> findSubsequence(std::span<const std::uint8_t> haystack,
                                           std::span<const std::uint8_t> needle);

}  // namespace tolvane::quellink::http
