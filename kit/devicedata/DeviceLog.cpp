#include "devicedata/DeviceLog.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"

namespace tolvane {

std::string DeviceLogLine::text() const {
    std::string printed = time + " " + process;
    if (pid) printed += "[" + std::to_string(*pid) + "]";
    return printed + " <" + level + ">: " + message;
}

std::optional<DeviceLogLine> DeviceLogLine::parseNDJSON(std::string_view line) {
    if (!line.starts_with("{")) return std::nullopt;
    const auto object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    const auto message = object.find("eventMessage");
    if (message == object.end() || !message->is_string()) return std::nullopt;
    DeviceLogLine parsed;
    parsed.message = message->get<std::string>();
    std::string timestamp;
    if (auto it = object.find("timestamp"); it != object.end() && it->is_string()) timestamp = it->get<std::string>();
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= timestamp.size();) {
        auto end = timestamp.find(' ', start);
        if (end == std::string::npos) end = timestamp.size();
        if (end > start) parts.push_back(timestamp.substr(start, end - start));
        start = end + 1;
    }
    parsed.time = parts.size() >= 2 ? text::prefixGraphemes(parts[1], 12) : timestamp;
    if (auto it = object.find("processImagePath"); it != object.end() && it->is_string()) {
        const auto path = it->get<std::string>();
        auto end = path.find_last_not_of('/');
        if (end != std::string::npos) {
            const auto trimmedPath = path.substr(0, end + 1);
            parsed.process = trimmedPath.substr(trimmedPath.rfind('/') + 1);
        }
    }
    if (auto it = object.find("processID"); it != object.end() && it->is_number()) {
        if (it->is_number_integer())
            parsed.pid = it->get<std::int64_t>();
        else if (const double value = it->get<double>(); value > -9.2e18 && value < 9.2e18)
            parsed.pid = static_cast<std::int64_t>(value);
    }
    if (auto it = object.find("messageType"); it != object.end() && it->is_string())
        parsed.level = it->get<std::string>();
    else
        parsed.level = "Default";
    return parsed;
}

DeviceLogFilter::DeviceLogFilter(const std::set<std::string>& names, std::set<std::int64_t> pidSet,
                                 std::set<std::string> uidSet, const std::optional<std::string>& text)
    : pids(std::move(pidSet)), uids(std::move(uidSet)) {
    for (const auto& name : names) processes.insert(text::lowercased(name));
    if (text && !text->empty()) contains = text;
}

bool DeviceLogFilter::isEmpty() const { return processes.empty() && pids.empty() && uids.empty() && !contains; }

bool DeviceLogFilter::keeps(const DeviceLogLine& line) const {
    if (!processes.empty() || !pids.empty() || !uids.empty()) {
        const bool named = processes.contains(text::lowercased(line.process)) || (line.pid && pids.contains(*line.pid)) ||
                           (line.uid && uids.contains(*line.uid));
        if (!named) return false;
    }
    if (contains)
        return text::containsCaseInsensitive(line.message, *contains) ||
               text::containsCaseInsensitive(line.process, *contains);
    return true;
}

DeviceLogCapture::DeviceLogCapture(DeviceLogRequest request, std::optional<std::string> start)
    : started(std::chrono::system_clock::now()), deviceStart(std::move(start)), request(std::move(request)) {}

std::optional<std::string> logPredicate(const std::set<std::string>& processes, const std::set<std::int64_t>& pids) {
    std::vector<std::string> clauses;
    for (const auto& name : processes) {
        std::string quoted;
        for (char c : name) {
            if (c == '\\' || c == '"') quoted += '\\';
            quoted += c;
        }
        clauses.push_back("process ==[c] \"" + quoted + "\"");
    }
    for (auto pid : pids) clauses.push_back("processID == " + std::to_string(pid));
    if (clauses.empty()) return std::nullopt;
    std::string predicate;
    for (std::size_t i = 0; i < clauses.size(); ++i) predicate += (i ? " OR " : "") + clauses[i];
    return predicate;
}

DeviceLogResult filteredLog(std::vector<DeviceLogLine> lines, const DeviceLogFilter& filter, std::int64_t limit) {
    DeviceLogResult result;
    result.read = static_cast<std::int64_t>(lines.size());
    if (!filter.isEmpty())
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const DeviceLogLine& line) { return !filter.keeps(line); }),
                    lines.end());
    result.matched = static_cast<std::int64_t>(lines.size());
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
    if (lines.size() > keep) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(keep));
    result.lines = std::move(lines);
    return result;
}

}  // namespace tolvane
