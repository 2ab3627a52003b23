#pragma once
// The device's crash-report store as three device tasks: "crash_list"
// (optionally asking the mover service to bring new reports in first, then
// every report file with, on request, the JSON header line of each ".ips"
// report), "crash_pull" (one report's content) and "crash_delete". The store
// is AFC over "com.apple.crashreportcopymobile" (its ".shim.remote" behind a
// tunnel).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::bridge::files {

// Paths that end in ".ips" or hold ".ips." anywhere (x.ips.synced); exact
// and case-sensitive.
bool isIps(std::string_view path);

// The report's first line (up to the first line feed, or all of it) as a
// JSON object; nothing when it is no JSON or another kind of value.
std::optional<nlohmann::json> headerLine(std::span<const std::uint8_t> bytes);

// How many connections read the headers of `candidates` reports: one for up
// to 8, then one more per 8, at most 4.
std::size_t headerConnections(std::size_t candidates);

// A header read stops at the first line feed or once this much is buffered,
// in requests of headerReadSize bytes.
inline constexpr std::size_t headerReadSize = 4096;
inline constexpr std::size_t headerReadLimit = 16384;

}  // namespace tolvane::bridge::files
