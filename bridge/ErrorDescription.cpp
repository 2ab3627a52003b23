#include "ErrorDescription.h"

namespace tolvane::bridge::requests {

namespace {

// The value after `key`: a library error's debug text holds the device's
// dictionary with its texts as String("...") or, nested one level deeper
// in quotes, String(\"...\").
std::optional<std::string> valueAfter(std::string_view text, std::string_view key) {
    auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    constexpr std::string_view longMarker = "String(\\\"";
    constexpr std::string_view shortMarker = "String(\"";
    auto start = text.find(longMarker, at);
    if (start != std::string_view::npos) {
        start += longMarker.size();
    } else {
        start = text.find(shortMarker, at);
        if (start == std::string_view::npos) return std::nullopt;
        start += shortMarker.size();
    }
    auto end = text.find("\\\")", start);
    if (end == std::string_view::npos) end = text.find("\")", start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(start, end - start));
}

}  // namespace

std::optional<std::string> errorDescription(std::string_view text) {
    if (auto found = valueAfter(text, "NSLocalizedDescription")) return found;
    return valueAfter(text, "NSDebugDescription");
}

}  // namespace tolvane::bridge::requests
