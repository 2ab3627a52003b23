#include "platform/LoopbackURL.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <optional>

#include <fmt/format.h>

namespace tolvane {

namespace {

struct FreeCurlURL {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlURLHandle = std::unique_ptr<CURLU, FreeCurlURL>;

// The URL as libcurl reads it; nothing when it doesn't.
CurlURLHandle curlParsedURL(const std::string& url) {
    CurlURLHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
    return handle;
}

// One part of it; nothing when the URL has none.
std::optional<std::string> urlPart(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string value(text ? text : "");
    curl_free(text);
    return value;
}

std::string lowercaseHost(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::string LoopbackURL::url() const { return fmt::format("http://{}:{}{}", host, port, path); }

std::optional<LoopbackURL> LoopbackURL::parse(const std::string& url) {
    const auto handle = curlParsedURL(url);
    if (!handle) return std::nullopt;
    if (urlPart(handle.get(), CURLUPART_SCHEME) != "http") return std::nullopt;
    // "http://127.0.0.1:1@elsewhere/" names 127.0.0.1 only as a user name.
    if (urlPart(handle.get(), CURLUPART_USER) || urlPart(handle.get(), CURLUPART_PASSWORD)) return std::nullopt;
    const auto host = urlPart(handle.get(), CURLUPART_HOST);
    if (!host) return std::nullopt;
    const auto name = lowercaseHost(*host);
    if (name != "127.0.0.1" && name != "[::1]" && name != "localhost") return std::nullopt;
    const auto port = urlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) return std::nullopt;
    LoopbackURL loopback;
    loopback.host = name;
    loopback.port = static_cast<std::uint16_t>(std::stoul(*port));
    loopback.path = urlPart(handle.get(), CURLUPART_PATH).value_or("/");
    if (loopback.path.empty()) loopback.path = "/";
    return loopback;
}

bool staysOnThisComputer(const std::string& url) {
    const auto handle = curlParsedURL(url);
    if (!handle) return false;
    const auto host = urlPart(handle.get(), CURLUPART_HOST);
    if (!host) return false;
    const auto name = lowercaseHost(*host);
    if (name == "localhost" || name == "[::1]") return true;
    in_addr address{};
    return ::inet_pton(AF_INET, name.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace tolvane
