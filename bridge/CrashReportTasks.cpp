#include "CrashReportTasks.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tolvane::bridge::files {

using Json = nlohmann::json;

bool isIps(std::string_view path) { return path.ends_with(".ips") || path.find(".ips.") != std::string_view::npos; }

std::optional<Json> headerLine(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0x0A});
    Json parsed = Json::parse(bytes.begin(), end, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::size_t headerConnections(std::size_t candidates) {
    if (candidates <= 8) return 1;
    return std::min<std::size_t>(4, (candidates + 7) / 8);
}

}  // namespace tolvane::bridge::files
