#include "CrashReportTasks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "FileTrees.h"
#include "StepFailure.h"
#include "TaskHandle.h"
#include "foundation/Text.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/AfcFileDescriptor.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge::files {

using Json = nlohmann::json;
using quellink::Awaitable;
using quellink::afc::AfcClient;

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

namespace {

constexpr const char* copyService = "com.apple.crashreportcopymobile";
constexpr const char* moverService = "com.apple.crashreportmover";
constexpr auto flushLimit = std::chrono::seconds(10);

// Seconds since 1970 with millisecond resolution, truncated.
double epochSeconds(const quellink::afc::FileInfo::Time& time) {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count()) /
           1000.0;
}

std::string hexList(std::span<const std::uint8_t> bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        if (i) text += ", ";
        text += digits;
    }
    return text + "]";
}

Awaitable<void> flushOnce(const Link& link) {
    quellink::Quellink mover = co_await Svc(link).open(moverService);
    // "ping" and its NUL, as the device ends its word.
    const std::vector<std::uint8_t> answer = co_await mover.readRaw(5);
    quellink::log::debug("Flush reports response: " + Json(text::fromBytesLossy(answer)).dump());
    static constexpr std::uint8_t ping[] = {'p', 'i', 'n', 'g', 0};
    if (!std::equal(answer.begin(), answer.end(), std::begin(ping), std::end(ping))) {
        quellink::log::warning("crashreportmover sent wrong bytes: " + hexList(answer));
        throw quellink::QuellinkError::crashReportMoverBadResponse(answer);
    }
}

// A failure of a step on the store, with the step's words and the library's
// diagnostic form; called from the handler of that failure.
[[noreturn]] void storeFailure(const std::string& step, const std::string& path) {
    throw TaskFailure(step + " " + path + ": " + libraryDiagnostic(std::current_exception()));
}

// One connection's share of the headers.
Awaitable<void> readHeadersOn(AfcClient& connection, std::vector<std::string> paths, Task& task,
                              std::map<std::string, Json>& found) {
    for (const auto& path : paths) {
        if (task.cancelled()) co_return;
        if (auto header = co_await readHeader(connection, path)) found.emplace(path, std::move(*header));
    }
}

// An extra connection for header reading; one that fails is just not there.
Awaitable<void> openExtra(const Link& link, std::optional<AfcClient>& slot) {
    try {
        slot.emplace(co_await crashReports(link));
    } catch (const std::exception&) {
    }
}

Awaitable<Reply> crashListOn(Task& task, const Link& link, bool flush, bool headers,
                             const std::set<std::string>& known) {
    if (flush) {
        try {
            co_await quellink::withTimeout(flushOnce(link), flushLimit);
        } catch (const std::exception&) {
            // The listing goes on whatever the mover did.
        }
    }
    AfcClient store = co_await crashReports(link);
    std::vector<Json> entries = co_await listReports(store);
    if (!headers) co_return Reply{Json{{"reports", std::move(entries)}}, {}};

    std::vector<std::string> candidates;
    for (const auto& entry : entries) {
        const auto& path = entry["path"].get_ref<const std::string&>();
        if (!known.count(path) && isIps(path)) candidates.push_back(path);
    }
    const std::size_t wanted = headerConnections(candidates.size());
    std::vector<std::optional<AfcClient>> extra(wanted - 1);
    {
        auto executor = co_await asio::this_coro::executor;
        std::vector<TaskHandle> opening;
        for (auto& slot : extra) opening.push_back(TaskHandle::spawn(executor, openExtra(link, slot)));
        for (auto& handle : opening) co_await handle.join();
    }
    std::vector<AfcClient*> connections{&store};
    for (auto& slot : extra)
        if (slot) connections.push_back(&*slot);
    auto found = co_await readHeaders(std::move(connections), std::move(candidates), task);
    if (task.cancelled()) throw TaskFailure("cancelled");
    for (auto& entry : entries)
        if (auto header = found.find(entry["path"].get<std::string>()); header != found.end())
            entry["header"] = std::move(header->second);
    co_return Reply{Json{{"reports", std::move(entries)}}, {}};
}

Awaitable<Reply> crashPullOn(const Link& link, const std::string& path) {
    AfcClient store = co_await crashReports(link);
    std::optional<quellink::afc::FileDescriptor> file;
    try {
        file.emplace(co_await store.open(path, quellink::afc::openForReading));
    } catch (...) {
        storeFailure("open", path);
    }
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> failure;
    try {
        bytes = co_await file->read();
    } catch (...) {
        failure = "read " + path + ": " + libraryDiagnostic(std::current_exception());
    }
    try {
        co_await std::move(*file).close();
    } catch (const std::exception&) {
    }
    if (failure) throw TaskFailure(*failure);
    co_return Reply{Json{{"path", path}, {"size", bytes.size()}}, std::move(bytes)};
}

Awaitable<Reply> crashDeleteOn(const Link& link, const std::vector<std::string>& paths) {
    AfcClient store = co_await crashReports(link);
    for (const auto& path : paths) {
        try {
            co_await store.remove(path);
        } catch (...) {
            storeFailure("delete", path);
        }
    }
    co_return Reply{Json{{"deleted", paths}}, {}};
}

}  // namespace

Awaitable<AfcClient> crashReports(const Link& link) {
    std::string failure;
    try {
        co_return AfcClient(co_await Svc(link).open(copyService));
    } catch (...) {
        failure = "crash reports: " + lockdownError(std::current_exception());
    }
    throw TaskFailure(failure);
}

Awaitable<void> flushReports(const Link& link) { co_await flushOnce(link); }

Awaitable<std::vector<Json>> listReports(AfcClient& store) {
    std::vector<Json> entries;
    std::vector<std::string> stack{"/"};
    while (!stack.empty()) {
        const std::string directory = stack.back();
        stack.pop_back();
        std::vector<std::string> names;
        try {
            names = co_await store.listDir(directory);
        } catch (...) {
            storeFailure("list", directory);
        }
        for (const auto& name : names) {
            if (name == "." || name == "..") continue;
            const std::string path = directory == "/" ? "/" + name : directory + "/" + name;
            std::optional<quellink::afc::FileInfo> info;
            try {
                info = co_await store.getFileInfo(path);
            } catch (const std::exception&) {
                continue;
            }
            if (info->stIfmt == "S_IFDIR") {
                stack.push_back(path);
            } else if (info->stIfmt == "S_IFREG") {
                entries.push_back(Json{{"path", path},
                                       {"name", name},
                                       {"size", info->stSize},
                                       {"modified", epochSeconds(info->stMtime)},
                                       {"created", epochSeconds(info->stBirthtime)}});
            }
        }
    }
    co_return entries;
}

Awaitable<std::optional<Json>> readHeader(AfcClient& store, std::string path) {
    std::optional<quellink::afc::FileDescriptor> file;
    try {
        file.emplace(co_await store.open(path, quellink::afc::openForReading));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    std::vector<std::uint8_t> buffer;
    while (buffer.size() < headerReadLimit &&
           std::find(buffer.begin(), buffer.end(), std::uint8_t{0x0A}) == buffer.end()) {
        std::vector<std::uint8_t> piece;
        try {
            piece = co_await file->readN(headerReadSize);
        } catch (const std::exception&) {
            break;
        }
        if (piece.empty()) break;
        buffer.insert(buffer.end(), piece.begin(), piece.end());
    }
    try {
        co_await std::move(*file).close();
    } catch (const std::exception&) {
    }
    co_return headerLine(buffer);
}

Awaitable<std::map<std::string, Json>> readHeaders(std::vector<AfcClient*> connections,
                                                   std::vector<std::string> candidates, Task& task) {
    const std::size_t count = connections.size();
    std::vector<std::vector<std::string>> shares(count);
    for (std::size_t i = 0; i < candidates.size(); ++i) shares[i % count].push_back(std::move(candidates[i]));
    std::vector<std::map<std::string, Json>> found(count);
    auto executor = co_await asio::this_coro::executor;
    std::vector<TaskHandle> readers;
    for (std::size_t i = 0; i < count; ++i)
        readers.push_back(TaskHandle::spawn(executor, readHeadersOn(*connections[i], std::move(shares[i]), task, found[i])));
    for (auto& reader : readers) co_await reader.join();
    std::map<std::string, Json> all;
    for (auto& part : found) all.merge(part);
    co_return all;
}

namespace {

// Only a JSON boolean counts; anything else falls back to `otherwise`.
bool flag(const Json& request, const char* key, bool otherwise) {
    if (auto member = request.find(key); member != request.end() && member->is_boolean()) return member->get<bool>();
    return otherwise;
}

}  // namespace

Awaitable<Reply> crashList(Task& task, const Links& links, const Json& request) {
    const bool flush = flag(request, "flush", true);
    const bool headers = flag(request, "headers", false);
    std::set<std::string> known;
    if (auto member = request.find("known"); member != request.end() && member->is_array())
        for (const auto& path : *member)
            if (path.is_string()) known.insert(path.get<std::string>());
    co_return co_await withLink(links, [&task, flush, headers, &known](const Link& link) {
        return crashListOn(task, link, flush, headers, known);
    });
}

Awaitable<Reply> crashPull(Task&, const Links& links, const Json& request) {
    const std::string path = cleanDevicePath(requiredString(request, "path"));
    co_return co_await withLink(links, [&path](const Link& link) { return crashPullOn(link, path); });
}

Awaitable<Reply> crashDelete(Task&, const Links& links, const Json& request) {
    auto member = request.find("paths");
    if (member == request.end() || !member->is_array()) throw TaskFailure("missing 'paths'");
    std::vector<std::string> paths;
    for (const auto& path : *member)
        if (path.is_string()) paths.push_back(cleanDevicePath(path.get<std::string>()));
    co_return co_await withLink(links, [&paths](const Link& link) { return crashDeleteOn(link, paths); });
}

}  // namespace tolvane::bridge::files
