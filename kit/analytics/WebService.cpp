/*
 * Validates the web-service address a build may name and joins request paths to it; with no entry
 * compiled in, baseAddress() gives none.
 */
#include "analytics/WebService.h"

#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace tolvane::WebService {

namespace {

// The address compiled into this build: none.
constexpr std::optional<std::string_view> buildEntry = std::nullopt;

}  // namespace

std::optional<std::string> baseAddress() { return baseAddress(buildEntry); }

std::optional<std::string> baseAddress(std::optional<std::string_view> entry) {
    if (!entry) return std::nullopt;
    // Trimming comes first, so an entry of blanks counts as none and the returned address has no
    // stray spaces.
    const std::string trimmed = text::trimmed(*entry);
    if (trimmed.empty() || trimmed.find("$(") != std::string::npos) return std::nullopt;
    static const text::Regex httpWithHost(R"((?i:https?)://[^/?#@\s:]+(:[0-9]{1,5})?(/[^?#\s]*)?)");
    if (!httpWithHost.matches(trimmed)) return std::nullopt;
    return trimmed;
}

std::string appending(const std::string& address, std::string_view path) {
    std::string joined = address;
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += path;
    return joined;
}

}  // namespace tolvane::WebService
