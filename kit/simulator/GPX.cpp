#include "simulator/GPX.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include <expat.h>

#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane::GPX {

namespace {

using std::chrono::system_clock;

// Reads exactly `count` digits at `at`.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// A number in C syntax with nothing around it.
std::optional<double> number(const char* text) {
    std::string_view s(text);
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The parser's delegate: one per document.
struct Reader {
    bool isGPX = false;
    std::vector<Point> waypoints;
    std::vector<Point> route;
    std::vector<Point> track;
    std::optional<Point> current;
    std::string currentKind;
    std::string text;

    void start(const char* rawName, const char** attributes) {
        std::string name = text::lowercased(rawName);
        if (name == "gpx") isGPX = true;
        if ((name == "wpt" || name == "rtept" || name == "trkpt") && attributes && attributes[0]) {
            const char* lat = nullptr;
            const char* lon = nullptr;
            for (const char** a = attributes; a[0]; a += 2) {
                if (std::string_view(a[0]) == "lat") lat = a[1];
                if (std::string_view(a[0]) == "lon") lon = a[1];
            }
            auto latitude = lat ? number(lat) : std::nullopt;
            auto longitude = lon ? number(lon) : std::nullopt;
            if (latitude && longitude) {
                LocationCoordinate coordinate{*latitude, *longitude};
                if (coordinate.isValid())
                    current = Point{coordinate, std::nullopt};
                else
                    current.reset();
                currentKind = name;
            }
        }
        text.clear();
    }

    void end(const char* rawName) {
        std::string name = text::lowercased(rawName);
        if (name == "time") {
            if (current) current->time = internetDate(text::trimmed(text));
            return;
        }
        if (current && name == currentKind) {
            if (name == "wpt")
                waypoints.push_back(*current);
            else if (name == "rtept")
                route.push_back(*current);
            else
                track.push_back(*current);
            current.reset();
        }
    }
};

}  // namespace

std::optional<system_clock::time_point> internetDate(std::string_view s) {
    // yyyy-MM-ddTHH:mm:ss[.fraction](Z|±HH:mm)
    auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || s.size() < 20 || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                     std::chrono::day(unsigned(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::size_t at = 19;
    std::chrono::nanoseconds fraction{0};
    if (s[at] == '.') {
        std::size_t first = ++at;
        long long scale = 100'000'000;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            fraction += std::chrono::nanoseconds((s[at] - '0') * scale);
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    std::chrono::minutes offset{0};
    bool utc = at + 1 == s.size() && (s[at] == 'Z' || s[at] == 'z');
    if (!utc && at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
        auto offsetHours = digits(s, at + 1, 2), offsetMinutes = digits(s, at + 4, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        offset = std::chrono::hours(*offsetHours) + std::chrono::minutes(*offsetMinutes);
        if (s[at] == '-') offset = -offset;
    } else if (!utc) {
        return std::nullopt;
    }
    auto whole = (std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                  std::chrono::seconds(*second) - offset)
                     .time_since_epoch();
    // The clock counts nanoseconds in 64 bits, which reach only from
    // 1677-09-21 to 2262-04-11: a time outside is no time rather than a
    // wrapped one. Before 1970 a second is borrowed from the fraction, so
    // that the whole seconds stay inside the clock at both ends.
    using Ticks = system_clock::duration;
    Ticks part = fraction;
    if (whole.count() < 0 && part > Ticks::zero()) {
        whole += std::chrono::seconds(1);
        part -= std::chrono::seconds(1);
    }
    constexpr auto wholeLimit = std::chrono::duration_cast<std::chrono::seconds>(Ticks::max());
    if (whole > wholeLimit || whole < -wholeLimit) return std::nullopt;
    const Ticks base = whole;
    if (part > Ticks::zero() ? base > Ticks::max() - part : base < Ticks::min() - part) return std::nullopt;
    return system_clock::time_point(base + part);
}

std::vector<Point> points(std::string_view document) {
    Reader reader;
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), &XML_ParserFree);
    if (!parser) throw std::bad_alloc();
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            static_cast<Reader*>(data)->start(name, attributes);
        },
        [](void* data, const XML_Char* name) { static_cast<Reader*>(data)->end(name); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int length) {
        static_cast<Reader*>(data)->text.append(s, static_cast<std::size_t>(length));
    });
    bool parsed = true;
    // Expat takes at most INT_MAX bytes a call.
    constexpr std::size_t chunk = 1 << 30;
    for (std::size_t at = 0;; at += chunk) {
        std::size_t size = std::min(chunk, document.size() - at);
        bool last = at + size == document.size();
        if (XML_Parse(parser.get(), document.data() + at, static_cast<int>(size), last) != XML_STATUS_OK) {
            parsed = false;
            break;
        }
        if (last) break;
    }
    if (!parsed || !reader.isGPX) throw TolvaneError::localized("This isn't a GPX file");
    if (!reader.track.empty()) return std::move(reader.track);
    if (!reader.route.empty()) return std::move(reader.route);
    if (!reader.waypoints.empty()) return std::move(reader.waypoints);
    throw TolvaneError::localized("The GPX file has no location in it");
}

Reading route(const std::string& name, std::string_view document) {
    auto chosen = points(document);
    if (chosen.size() == 1) return {chosen.front().coordinate, std::nullopt};
    std::vector<LocationCoordinate> waypoints;
    waypoints.reserve(chosen.size());
    for (const auto& point : chosen) waypoints.push_back(point.coordinate);
    double speed = LocationRoute::defaultSpeed;
    const auto& first = chosen.front().time;
    const auto& last = chosen.back().time;
    if (first && last && *last > *first) {
        // Each time fits the clock, but their difference may not: subtract
        // as seconds in floating point.
        const auto asSeconds = [](const auto& time) {
            return std::chrono::duration<double>(time.time_since_epoch()).count();
        };
        const double seconds = asSeconds(*last) - asSeconds(*first);
        speed = std::max(LocationRoute("", waypoints, 1).length() / seconds, 0.1);
    }
    LocationCoordinate start = waypoints.front();
    return {start, LocationRoute(name, std::move(waypoints), speed)};
}

}  // namespace tolvane::GPX
