#include "PlistJson.h"

#include <algorithm>
#include <cmath>

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane::bridge::json {

namespace {

// "2024-03-05T07:08:09Z", with ".5" or ".000000001" before the Z when the
// nanoseconds are not zero. Years outside 0 to 9999 keep the same shape
// with as many digits as they need (and a minus sign before 0); a date
// beyond the calendar's years (about 32,767 either side of year 0), which
// no reader lets in, becomes its whole seconds since 1970 as a number.
nlohmann::json plistJsonDate(const PlistDate& value) {
    using namespace std::chrono;
    constexpr auto firstDay = date::sys_days(date::year::min() / 1 / 1).time_since_epoch().count();
    constexpr auto lastDay = date::sys_days(date::year::max() / 12 / 31).time_since_epoch().count();
    const auto dayNumber = value.seconds >= 0 ? value.seconds / 86400 : -((-(value.seconds + 1)) / 86400) - 1;
    if (dayNumber < firstDay || dayNumber > lastDay) return value.seconds;
    const sys_seconds instant{seconds(value.seconds)};
    const auto day = floor<days>(instant);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<seconds> time{instant - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  time.hours().count(), time.minutes().count(), time.seconds().count());
    if (value.nanoseconds != 0) {
        auto fraction = fmt::format("{:09}", value.nanoseconds);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += "." + fraction;
    }
    return nlohmann::json(out + "Z");
}

}  // namespace

nlohmann::json fromPlist(const PropertyList& value) {
    switch (value.kind()) {
        case PropertyList::Kind::array: {
            auto out = nlohmann::json::array();
            for (const auto& element : *value.array()) out.push_back(fromPlist(element));
            return out;
        }
        case PropertyList::Kind::dictionary: {
            // The object sorts its keys by their bytes, whatever the order here.
            auto out = nlohmann::json::object();
            for (const auto& [key, element] : *value.dictionary()) out[key] = fromPlist(element);
            return out;
        }
        case PropertyList::Kind::boolean: return *value.boolean();
        case PropertyList::Kind::data: return {{"$bytes", static_cast<std::uint64_t>(value.data()->size())}};
        case PropertyList::Kind::date: return plistJsonDate(*value.date());
        case PropertyList::Kind::real: {
            double v = *value.real();
            if (!std::isfinite(v)) return nullptr;
            return v;
        }
        case PropertyList::Kind::integer: {
            const auto& integer = *value.integer();
            if (integer.isNegative()) return *integer.int64();
            return *integer.uint64();
        }
        case PropertyList::Kind::string: return *value.string();
        case PropertyList::Kind::uid: return value.uid()->value;
    }
    return nullptr;
}

PlistDictionary dict(std::vector<std::pair<std::string, PropertyList>> pairs) {
    PlistDictionary out;
    for (auto& [key, value] : pairs) out.set(std::move(key), std::move(value));
    return out;
}

}  // namespace tolvane::bridge::json
