#pragma once
// Reads back the address of a New Issue page: its query as (name, value)
// pairs in order, each value percent-decoded by libcurl, an independent
// decoder.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::testing {

inline std::string percentDecoded(std::string_view encoded) {
    int length = 0;
    std::unique_ptr<char, decltype(&curl_free)> text(
        curl_easy_unescape(nullptr, encoded.data(), static_cast<int>(encoded.size()), &length), curl_free);
    return text ? std::string(text.get(), static_cast<std::size_t>(length)) : std::string();
}

// Everything after the first "?", split at every "&" and at each part's
// first "=".
inline std::vector<std::pair<std::string, std::string>> issueQuery(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> parameters;
    const auto question = url.find('?');
    if (question == std::string::npos) return parameters;
    std::size_t start = question + 1;
    while (start <= url.size()) {
        auto end = url.find('&', start);
        if (end == std::string::npos) end = url.size();
        const std::string part = url.substr(start, end - start);
        const auto equals = part.find('=');
        parameters.emplace_back(part.substr(0, equals),
                                equals == std::string::npos ? std::string() : percentDecoded(part.substr(equals + 1)));
        start = end + 1;
    }
    return parameters;
}

}  // namespace tolvane::testing
