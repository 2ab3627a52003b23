#pragma once
// An HTTP request as the MCP transport receives it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A request's headers, looked up by name without making a key first.
using HTTPHeaders = std::map<std::string, std::string, std::less<>>;

struct HTTPRequest {
    std::string method;
    HTTPHeaders headers;  // names as received
    std::optional<std::vector<std::uint8_t>> body;  // absent when the request had none
    std::string path;

    // The value of a header, its name matched without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The same without a copy: the value where it is kept, or null.
    const std::string* headerValue(std::string_view name) const;

    bool operator==(const HTTPRequest&) const = default;
};

// Whether a Host value ("name[:port]") names this machine's loopback:
// 127.0.0.1, localhost (any letter case) or [::1], with any port or none.
bool isLoopbackAuthority(std::string_view host);
// Whether an Origin value is an http or https origin on a loopback
// authority; "null" and every other origin are not.
bool isLoopbackOrigin(std::string_view origin);

}  // namespace tolvane
