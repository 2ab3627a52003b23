// The HTTP/1.1 client's readers of what a server sends: the response head,
// a chunked body, and a redirect's location resolved against a URL. They
// fail only with the library's error, and a decoded body is never larger
// than its bytes.
#include <algorithm>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "protocols/quellink/Http.h"
#include "protocols/quellink/QuellinkError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    using namespace tolvane::quellink;
    using namespace tolvane::quellink::http;
    std::span<const std::uint8_t> bytes(data, size);
    const std::uint8_t marker[] = {'\r', '\n', '\r', '\n'};
    auto split = findSubsequence(bytes, marker).value_or(size);
    fuzz::check(split <= size, "the marker lies within the bytes");

    try {
        auto [status, headers] = parseHead(bytes.first(split));
        (void)status;
        for (const auto& [name, value] : headers) {
            fuzz::check(name.size() + value.size() <= split, "headers come from the head");
        }
    } catch (const QuellinkError&) {
    }
    try {
        auto body = decodeChunked(bytes.subspan(std::min(size, split + 4)));
        fuzz::check(body.size() <= size, "a chunked body is no larger than its bytes");
    } catch (const QuellinkError&) {
    }

    std::string text(reinterpret_cast<const char*>(data), size);
    auto newline = text.find('\n');
    auto base = text.substr(0, newline);
    auto location = newline == std::string::npos ? std::string() : text.substr(newline + 1);
    try {
        auto parsed = parseUrl(base);
        fuzz::check(parsed.path.starts_with("/") && !parsed.host.empty(), "a parsed URL has a host and a path");
        auto resolved = resolveRedirect(base, location);
        fuzz::check(resolved.starts_with("http://") || resolved.starts_with("https://"), "a redirect stays http");
    } catch (const QuellinkError&) {
    }
    return 0;
}
