#include "mcp/HTTPRequest.h"

#include <algorithm>
#include <cctype>

#include "foundation/Text.h"

namespace tolvane {

std::optional<std::string> HTTPRequest::header(std::string_view name) const {
    if (const auto* value = headerValue(name)) return *value;
    return std::nullopt;
}

const std::string* HTTPRequest::headerValue(std::string_view name) const {
    // Names straight from the parser are lower case already.
    if (const auto found = headers.find(text::LowercasedView(name).view()); found != headers.end())
        return &found->second;
    const auto sameLetters = [&](const std::string& key) {
        return std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    for (const auto& [key, value] : headers)
        if (sameLetters(key)) return &value;
    return nullptr;
}

namespace {

bool isPort(std::string_view digits) {
    return !digits.empty() && digits.size() <= 5 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isLoopbackAuthority(std::string_view host) {
    std::string_view name = host;
    std::string_view rest;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        rest = host.substr(close + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        rest = host.substr(colon);
    }
    if (!rest.empty() && !(rest.front() == ':' && isPort(rest.substr(1)))) return false;
    const auto lowered = text::lowercased(name);
    return lowered == "127.0.0.1" || lowered == "localhost" || lowered == "[::1]";
}

bool isLoopbackOrigin(std::string_view origin) {
    const auto lowered = text::lowercased(origin);
    for (std::string_view scheme : {"http://", "https://"})
        if (std::string_view(lowered).starts_with(scheme)) return isLoopbackAuthority(origin.substr(scheme.size()));
    return false;
}

}  // namespace tolvane
