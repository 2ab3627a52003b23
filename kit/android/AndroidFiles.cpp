#include "android/AndroidFiles.h"

#include <charconv>
#include <ctime>
#include <limits>

#include <date/date.h>
#include <fmt/format.h>

#include "android/ADB.h"
#include "foundation/LocalTime.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "platform/Shell.h"

namespace tolvane::AndroidFiles {

namespace {

using std::chrono::system_clock;

constexpr double logcatTimeout = 30;
constexpr double vitalsTimeout = 15;

// A decimal integer as the platform reads one: an optional sign, then
// digits only.
template <class Number>
std::optional<Number> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+')) return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "yyyy-MM-dd HH:mm:ss.SSS" in the zone.
std::optional<system_clock::time_point> logDate(std::string_view stamp, TimeZone zone) {
    if (stamp.size() != 23 || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != ' ' || stamp[13] != ':' ||
        stamp[16] != ':' || stamp[19] != '.')
        return std::nullopt;
    using text::fixedDigits;
    const auto y = fixedDigits(stamp, 0, 4), mo = fixedDigits(stamp, 5, 2), d = fixedDigits(stamp, 8, 2);
    const auto h = fixedDigits(stamp, 11, 2), mi = fixedDigits(stamp, 14, 2), s = fixedDigits(stamp, 17, 2);
    const auto ms = fixedDigits(stamp, 20, 3);
    if (!y || !mo || !d || !h || !mi || !s || !ms || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const date::year_month_day day{date::year{*y}, date::month(unsigned(*mo)), date::day(unsigned(*d))};
    if (!day.ok()) return std::nullopt;
    const auto millis = std::chrono::milliseconds(*ms);
    if (zone.offset) {
        const auto clock = std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*s);
        return std::chrono::time_point_cast<system_clock::duration>(date::sys_days(day) + clock - *zone.offset + millis);
    }
    const auto local = fromLocalTime(*y, *mo, *d, *h, *mi, *s);
    if (!local) return std::nullopt;
    return *local + millis;
}

// The line split at blanks into at most six fields, empty ones dropped: the
// sixth is the rest of the line.
std::vector<std::string_view> sixFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (fields.size() < 5) {
        const auto blank = line.find(' ', start);
        if (blank == std::string_view::npos) break;
        if (blank > start) fields.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    if (start < line.size()) fields.push_back(line.substr(start));
    return fields;
}

// Everything after the first ": ".
std::string_view message(std::string_view line) {
    const auto colon = line.find(": ");
    return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2);
}

// The process a crash line names, if it names one.
std::optional<std::string> namedProcess(std::string_view said) {
    if (said.starts_with("Process: ")) {
        const auto pieces = text::nonEmptyPieces(said.substr(9), ',');
        if (!pieces.empty()) return std::string(pieces.front());
    }
    const auto open = said.find(">>> ");
    const auto close = said.find(" <<<");
    if (open != std::string_view::npos && close != std::string_view::npos && close >= open + 4)
        return std::string(said.substr(open + 4, close - open - 4));
    return std::nullopt;
}

}  // namespace

NameFormatter nameFormatter(TimeZone zone) {
    return [zone](system_clock::time_point date) {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
        if (zone.offset) {
            const auto shifted = seconds + *zone.offset;
            const auto day = date::floor<date::days>(shifted);
            const date::year_month_day ymd{day};
            const date::hh_mm_ss<std::chrono::seconds> clock{shifted - day};
            return fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                               clock.hours().count(), clock.minutes().count(), clock.seconds().count());
        }
        const std::time_t whole = system_clock::to_time_t(seconds);
        std::tm local{};
        localtime_r(&whole, &local);
        return fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                           local.tm_hour, local.tm_min, local.tm_sec);
    };
}

std::vector<Crash> crashes(std::string_view logcat, TimeZone zone) {
    std::vector<Crash> found;
    std::optional<Crash> current;
    auto finish = [&] {
        if (current) found.push_back(std::move(*current));
        current.reset();
    };
    for (const auto line : text::nonEmptyLines(logcat)) {
        const auto fields = sixFields(line);
        if (fields.size() < 6) continue;
        const auto date = logDate(std::string(fields[0]) + " " + std::string(fields[1]), zone);
        if (!date) continue;
        const auto pid = decimal<int>(fields[2]);
        if (!pid) continue;
        const auto said = message(line);
        if (said.starts_with("FATAL EXCEPTION") || said.starts_with("*** *** ***")) {
            finish();
            current = Crash{*date, *pid, "pid " + std::to_string(*pid), ""};
        } else if (!current || current->pid != *pid) {
            finish();
            continue;
        }
        current->text.append(line).push_back('\n');
        if (auto process = namedProcess(said)) current->process = std::move(*process);
    }
    finish();
    std::stable_sort(found.begin(), found.end(), [](const Crash& a, const Crash& b) { return a.date > b.date; });
    return found;
}

std::string reportPath(const Crash& crash, const NameFormatter& formatter, std::map<std::string, int>& counts) {
    const auto key = "/crash/" + formatter(crash.date) + "-" + std::to_string(crash.pid);
    const int count = ++counts[key];
    return count == 1 ? key : key + "-" + std::to_string(count);
}

ReportAndText report(const Crash& crash, const std::string& path, const NameFormatter& formatter) {
    DeviceReport report;
    report.path = path;
    report.name = crash.process + "-" + formatter(crash.date) + ".txt";
    report.size = std::int64_t(crash.text.size());
    report.modified = crash.date;
    DeviceReport::Header header;
    header.bugType = "309";
    header.process = crash.process;
    // An app's process is its package, with ":name" for its other processes.
    const auto pieces = text::nonEmptyPieces(crash.process, ':');
    if (!pieces.empty() && pieces.front().find('.') != std::string_view::npos) header.bundleID = std::string(pieces.front());
    report.header = std::move(header);
    return {std::move(report), text::bytes(crash.text)};
}

std::vector<ReportAndText> reports(const std::vector<Crash>& crashes) {
    const auto formatter = nameFormatter();
    std::map<std::string, int> counts;
    std::vector<std::string> paths(crashes.size());
    for (std::size_t i = crashes.size(); i-- > 0;) paths[i] = reportPath(crashes[i], formatter, counts);
    std::vector<ReportAndText> out;
    out.reserve(crashes.size());
    for (std::size_t i = 0; i < crashes.size(); ++i) out.push_back(report(crashes[i], paths[i], formatter));
    return out;
}

DeviceVitals vitals(std::string_view battery, std::string_view storage) {
    std::map<std::string, std::string, std::less<>> values;
    for (const auto line : text::nonEmptyLines(battery)) {
        // At the first ":", empty pieces dropped: a line that begins with
        // one splits at the next.
        std::vector<std::string_view> pieces;
        std::size_t start = 0;
        while (pieces.empty()) {
            const auto colon = line.find(':', start);
            if (colon == std::string_view::npos) break;
            if (colon > start) pieces.push_back(line.substr(start, colon - start));
            start = colon + 1;
        }
        if (start < line.size()) pieces.push_back(line.substr(start));
        if (pieces.size() == 2) values[text::trimmed(pieces[0])] = text::trimmed(pieces[1]);
    }
    auto value = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
    auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
        const auto text = value(key);
        return text ? decimal<std::int64_t>(*text) : std::nullopt;
    };

    DeviceVitals vitals;
    vitals.batteryLevel = integer("level");
    if (const auto status = integer("status")) vitals.isCharging = *status == 2;  // BATTERY_STATUS_CHARGING
    for (const char* key : {"AC powered", "USB powered", "Wireless powered", "Dock powered"}) {
        const auto powered = value(key);
        if (!powered) continue;
        vitals.isPluggedIn = vitals.isPluggedIn.value_or(false) || *powered == "true";
    }
    if (const auto tenths = integer("temperature"); tenths && *tenths > 0) vitals.batteryTemperature = double(*tenths) / 10.0;
    vitals.batteryCycles = value("cycle count") ? integer("cycle count") : integer("Cycle count");

    // df's fields, between runs of white space and line breaks.
    std::vector<std::string> fields;
    std::u32string field;
    for (const char32_t c : text::toUTF32(storage) + U" ") {
        if (!text::isWhitespace(c)) {
            field += c;
        } else if (!field.empty()) {
            fields.push_back(text::fromUTF32(field));
            field.clear();
        }
    }
    if (fields.size() >= 4) {
        constexpr auto most = std::numeric_limits<std::int64_t>::max() / 1024;
        const auto total = decimal<std::int64_t>(fields[1]), available = decimal<std::int64_t>(fields[3]);
        // A block count whose bytes don't fit is no count.
        auto fits = [&](std::int64_t blocks) { return blocks <= most && blocks >= -most; };
        if (total && available && fits(*total) && fits(*available)) {
            vitals.storageCapacity = *total * 1024;
            vitals.storageAvailable = *available * 1024;
        }
    }
    return vitals;
}

namespace {

Shell::Output runLogcat(const std::string& serial, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "logcat");
    auto output = ADB::run(arguments, serial, AndroidSDK::locate(), logcatTimeout);
    this_task::checkCancellation();
    return output;
}

}  // namespace

std::vector<ReportAndText> crashReports(const std::string& serial) {
    const auto output = runLogcat(serial, {"-b", "crash", "-d", "-v", "threadtime", "-v", "year"});
    return reports(crashes(output.stdoutText(), TimeZone::current()));
}

void clearCrashReports(const std::string& serial) { runLogcat(serial, {"-b", "crash", "-c"}); }

DeviceVitals vitals(const std::string& serial) {
    const auto reply = ADB::shell(serial, "dumpsys battery; echo ---; df -k /data | tail -1", AndroidSDK::locate(), vitalsTimeout);
    // The battery's text before the first "---", df's line after the last.
    const auto first = reply.find("---");
    if (first == std::string::npos) return vitals(reply, reply);
    return vitals(std::string_view(reply).substr(0, first), std::string_view(reply).substr(reply.rfind("---") + 3));
}

}  // namespace tolvane::AndroidFiles
