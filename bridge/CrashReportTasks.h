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

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "FileLinks.h"
#include "FileTasks.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink::afc {
class AfcClient;
}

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

// The store on the link: AFC over the crash-report service; TaskFailure
// "crash reports: …" when it can't be opened.
quellink::Awaitable<quellink::afc::AfcClient> crashReports(const Link& link);
// Asks the mover to bring new reports into the store: its answer must be
// "ping". Throws the library's error; the caller ignores every failure.
quellink::Awaitable<void> flushReports(const Link& link);
// Every regular file of the store, directories walked last-found first;
// TaskFailure "list <dir>: …" when a directory can't be listed.
quellink::Awaitable<std::vector<nlohmann::json>> listReports(quellink::afc::AfcClient& store);
// The header of each candidate, candidate i read on connection i mod n, the
// connections at once; stops taking candidates once the task is cancelled.
quellink::Awaitable<std::map<std::string, nlohmann::json>> readHeaders(
    std::vector<quellink::afc::AfcClient*> connections, std::vector<std::string> candidates, Task& task);
// The file's first line as a header, or nothing (also when it can't be read).
quellink::Awaitable<std::optional<nlohmann::json>> readHeader(quellink::afc::AfcClient& store, std::string path);

// "crash_list", "crash_pull" and "crash_delete", each on every link in turn.
quellink::Awaitable<Reply> crashList(Task& task, const Links& links, const nlohmann::json& request);
quellink::Awaitable<Reply> crashPull(Task& task, const Links& links, const nlohmann::json& request);
quellink::Awaitable<Reply> crashDelete(Task& task, const Links& links, const nlohmann::json& request);

}  // namespace tolvane::bridge::files
