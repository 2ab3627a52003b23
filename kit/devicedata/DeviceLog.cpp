#include "devicedata/DeviceLog.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/Clock.h"
#include "foundation/LocalTime.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace tolvane {

std::string DeviceLogLine::text() const {
    std::string printed = time + " " + process;
    if (pid) printed += "[" + std::to_string(*pid) + "]";
    return printed + " <" + level + ">: " + message;
}

namespace {

// A line of the log tool's "ndjson" style as JSON, with its stamp; nothing
// for anything else.
std::optional<nlohmann::json> ndjsonLogObject(std::string_view line, std::string& timestamp) {
    if (!line.starts_with("{")) return std::nullopt;
    auto object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    const auto message = object.find("eventMessage");
    if (message == object.end() || !message->is_string()) return std::nullopt;
    timestamp.clear();
    if (auto it = object.find("timestamp"); it != object.end() && it->is_string()) timestamp = it->get<std::string>();
    return object;
}

DeviceLogLine lineOfLogObject(const nlohmann::json& object, const std::string& timestamp) {
    DeviceLogLine parsed;
    parsed.message = object.find("eventMessage")->get<std::string>();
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

// Digits at `at` (at most `most`), as a number; advances past them.
std::optional<int> logStampDigits(std::string_view text, std::size_t& at, std::size_t least, std::size_t most) {
    std::size_t count = 0;
    int value = 0;
    while (at + count < text.size() && count < most && text[at + count] >= '0' && text[at + count] <= '9')
        value = value * 10 + (text[at + count++] - '0');
    if (count < least) return std::nullopt;
    at += count;
    return value;
}

bool logStampSeparator(std::string_view text, std::size_t& at, char separator) {
    if (at >= text.size() || text[at] != separator) return false;
    ++at;
    return true;
}

}  // namespace

std::optional<DeviceLogLine> DeviceLogLine::parseNDJSON(std::string_view line) {
    std::string timestamp;
    const auto object = ndjsonLogObject(line, timestamp);
    if (!object) return std::nullopt;
    return lineOfLogObject(*object, timestamp);
}

std::optional<DeviceLogLine> DeviceLogLine::parseThreadtime(std::string_view line) {
    // Date, time with its fraction, the uid column when asked for, pid,
    // thread id, level letter, tag (padded), colon, message.
    static const text::Regex layout(
        R"(^\d\d-\d\d (?<time>\d\d:\d\d:\d\d\.\d+)\s+(?:(?<uid>\S+)\s+)?(?<pid>\d+)\s+\d+ (?<level>[VDIWEFS]) )"
        R"((?<tag>.*?): ?(?<message>.*)$)");
    const auto match = layout.firstMatch(line);
    if (!match) return std::nullopt;
    const auto group = [&](std::size_t n) { return match->groups[n].value_or(""); };
    DeviceLogLine parsed;
    parsed.time = group(1);
    parsed.uid = match->groups[2];
    std::int64_t pid = 0;
    const auto pidText = group(3);
    const auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    if (error == std::errc() && end == pidText.data() + pidText.size()) parsed.pid = pid;
    parsed.level = group(4);
    parsed.process = text::trimmed(group(5));
    parsed.message = group(6);
    return parsed;
}

namespace {

std::optional<std::int64_t> syslogPid(const std::optional<std::string>& group) {
    if (!group || group->empty()) return std::nullopt;
    std::int64_t pid = 0;
    const auto [end, error] = std::from_chars(group->data(), group->data() + group->size(), pid);
    if (error != std::errc() || end != group->data() + group->size()) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<DeviceLogLine> DeviceLogLine::parseSyslog(std::string_view line, const std::optional<std::string>& host) {
    // Month, day (a blank or a digit, then a digit) and time, then one blank.
    static const text::Regex stamp(R"(^\w{3} [ \d]\d (?<time>\d\d:\d\d:\d\d) )");
    // After the host: the process (blanks allowed), its library in
    // parentheses, the pid, the level and the message.
    static const text::Regex rest(
        R"(^(?<process>[^\[\]()]+?)(?:\([^)]*\))?\[(?<pid>\d+)\] <(?<level>[A-Za-z]+)>: ?(?<message>[\s\S]*)$)");
    // Any host, skipped lazily; the process is one word.
    static const text::Regex whole(
        R"(^\w{3} [ \d]\d (?<time>\d\d:\d\d:\d\d) .*? (?<process>[^\s\[\]()]+)(?:\([^)]*\))?)"
        R"(\[(?<pid>\d+)\] <(?<level>[A-Za-z]+)>: ?(?<message>[\s\S]*)$)");
    // The process, pid, level and message from the groups from `first` on.
    const auto made = [](std::string time, const text::Regex::Match& match, std::size_t first) {
        DeviceLogLine parsed;
        parsed.time = std::move(time);
        parsed.process = match.groups[first].value_or("");
        parsed.pid = syslogPid(match.groups[first + 1]);
        parsed.level = match.groups[first + 2].value_or("");
        parsed.message = match.groups[first + 3].value_or("");
        return parsed;
    };
    if (host && !host->empty())
        if (const auto head = stamp.firstMatch(line)) {
            const auto after = line.substr(head->end);
            const auto named = *host + " ";
            if (after.starts_with(named))
                if (const auto tail = rest.firstMatch(after.substr(named.size())))
                    return made(head->groups[1].value_or(""), *tail, 1);
        }
    const auto match = whole.firstMatch(line);
    if (!match) return std::nullopt;
    return made(match->groups[1].value_or(""), *match, 2);
}

std::vector<DeviceLogLine> threadtimeLines(std::string_view output) {
    std::vector<DeviceLogLine> lines;
    for (const auto line : text::nonEmptyLines(output))
        if (auto parsed = DeviceLogLine::parseThreadtime(line)) lines.push_back(std::move(*parsed));
    return lines;
}

std::optional<std::chrono::system_clock::time_point> logStampTime(std::string_view stamp) {
    using namespace std::chrono;
    std::size_t at = 0;
    const auto y = logStampDigits(stamp, at, 4, 4);
    // Beyond these years a stamp isn't a log line's, and the clock's
    // nanoseconds would overflow.
    if (!y || *y < 1970 || *y > 2200 || !logStampSeparator(stamp, at, '-')) return std::nullopt;
    const auto mo = logStampDigits(stamp, at, 2, 2);
    if (!mo || !logStampSeparator(stamp, at, '-')) return std::nullopt;
    const auto d = logStampDigits(stamp, at, 2, 2);
    if (!d || !logStampSeparator(stamp, at, ' ')) return std::nullopt;
    const auto h = logStampDigits(stamp, at, 2, 2);
    if (!h || *h > 23 || !logStampSeparator(stamp, at, ':')) return std::nullopt;
    const auto mi = logStampDigits(stamp, at, 2, 2);
    if (!mi || *mi > 59 || !logStampSeparator(stamp, at, ':')) return std::nullopt;
    const auto s = logStampDigits(stamp, at, 2, 2);
    if (!s || *s > 60) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    nanoseconds fraction{0};
    if (logStampSeparator(stamp, at, '.')) {
        const auto start = at;
        const auto digits = logStampDigits(stamp, at, 1, 9);
        if (!digits) return std::nullopt;
        std::int64_t scaled = *digits;
        for (auto n = at - start; n < 9; ++n) scaled *= 10;
        fraction = nanoseconds{scaled};
    }
    const auto clock = hours{*h} + minutes{*mi} + seconds{*s};
    if (at == stamp.size()) {
        const auto local = fromLocalTime(*y, *mo, *d, *h, *mi, *s);
        if (!local) return std::nullopt;
        return time_point_cast<system_clock::duration>(*local + fraction);
    }
    if (stamp[at] != '+' && stamp[at] != '-') return std::nullopt;
    const int sign = stamp[at++] == '-' ? -1 : 1;
    const auto zoneHours = logStampDigits(stamp, at, 2, 2);
    logStampSeparator(stamp, at, ':');
    const auto zoneMinutes = logStampDigits(stamp, at, 2, 2);
    if (!zoneHours || !zoneMinutes || at != stamp.size()) return std::nullopt;
    const auto offset = sign * (hours{*zoneHours} + minutes{*zoneMinutes});
    return time_point_cast<system_clock::duration>(sys_days{date} + clock - offset + fraction);
}

std::vector<DeviceLogLine> ndjsonLinesSince(std::string_view output, std::chrono::system_clock::time_point since) {
    // Stamps carry microseconds: a line logged in the microsecond the
    // reading started counts as after it.
    const auto from = std::chrono::floor<std::chrono::microseconds>(since);
    std::vector<DeviceLogLine> lines;
    std::string timestamp;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = output.size();
        if (const auto object = ndjsonLogObject(output.substr(start, end - start), timestamp)) {
            const auto logged = logStampTime(timestamp);
            if (!logged || *logged >= from) lines.push_back(lineOfLogObject(*object, timestamp));
        }
        start = end + 1;
    }
    return lines;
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
    : started(Clock::shared()->now()),
      begun(Clock::shared()->monotonic()),
      deviceStart(std::move(start)), request(std::move(request)) {}

void DeviceLogCapture::append(const std::vector<std::string>& relayed) const {
    if (relayed.empty()) return;
    lines.write([&](auto& held) {
        held.insert(held.end(), relayed.begin(), relayed.end());
        if (held.size() > maxLines) held.erase(held.begin(), held.end() - static_cast<std::ptrdiff_t>(maxLines));
    });
}

void DeviceLogCapture::stopFollowing() const {
    auto follower = stream.write([](auto& running) { return std::exchange(running, std::nullopt); });
    if (follower) follower->cancel();
}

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
