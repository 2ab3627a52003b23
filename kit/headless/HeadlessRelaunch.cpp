#include "headless/HeadlessRelaunch.h"

#include <cmath>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "platform/ProcessList.h"
#include "protocols/plist/PropertyListText.h"

namespace tolvane {

namespace {

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
constexpr std::chrono::seconds referenceDate{978'307'200};

double secondsSinceReferenceDate(Clock::WallTime date) {
    return std::chrono::duration<double>(date.time_since_epoch() - referenceDate).count();
}

Clock::WallTime dateFromReferenceSeconds(double seconds) {
    return Clock::WallTime(referenceDate) +
           std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::duration<double>(seconds));
}

// A value given in the text form of property lists, as settings keep it:
// data becomes base64 text. nullopt when the text is not one whole property
// list.
std::optional<nlohmann::json> textPropertyList(std::string_view text) {
    std::function<nlohmann::json(const PropertyList&)> convert = [&](const PropertyList& value) -> nlohmann::json {
        if (const auto* dictionary = value.dictionary()) {
            auto object = nlohmann::json::object();
            for (const auto& [key, item] : *dictionary) object[key] = convert(item);
            return object;
        }
        if (const auto* array = value.array()) {
            auto list = nlohmann::json::array();
            for (const auto& item : *array) list.push_back(convert(item));
            return list;
        }
        if (const auto* data = value.data()) return base64Encode(*data);
        return *value.string();  // the text form has no other scalars
    };
    try {
        return convert(readPropertyListText(text));
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
}

// A whole number that fits T; JSON may write it with a fraction ("42.0").
template <class T>
std::optional<T> wholeNumber(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::nullopt;
        if (i > 0 &&
            static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(i);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2^64 and 2^31 are exact doubles; the maximum of T rounds up to them.
        const double limit = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
        if (d != std::floor(d) || d < static_cast<double>(std::numeric_limits<T>::min()) || d >= limit)
            return std::nullopt;
        return static_cast<T>(d);
    }
    return std::nullopt;
}

}  // namespace

HeadlessRelaunch::HeadlessRelaunch(std::vector<std::string> args, std::optional<std::int32_t> waiter_,
                                   std::optional<ProcessStart> waiterStart_, bool runsItself_,
                                   Clock::WallTime date_)
    : waiter(waiter_), waiterStart(std::move(waiterStart_)), runsItself(runsItself_), date(date_) {
    for (auto& argument : args)
        if (!argument.starts_with("-psn_")) arguments.push_back(std::move(argument));
}

HeadlessRelaunch HeadlessRelaunch::stayQuit() {
    return HeadlessRelaunch({}, std::nullopt, std::nullopt, false, Clock::shared()->now());
}

std::optional<HeadlessRelaunch::Action> HeadlessRelaunch::action(Clock::WallTime now,
                                                                 const IsWaiting& isWaiting) const {
    if (now - date >= lifetime || date - now > std::chrono::seconds(60)) return std::nullopt;
    if (waiter)
        return isWaiting(*waiter, waiterStart, waiterStartTime) ? Action::signalWaiter(*waiter) : Action::stayQuit();
    return runsItself ? Action::runHeadless(arguments) : Action::stayQuit();
}

bool HeadlessRelaunch::isRunning(std::int32_t pid, const std::optional<ProcessStart>& start,
                                 std::optional<std::uint64_t> startTime) {
    return runningIn(ProcessList::machine())(pid, start, startTime);
}

HeadlessRelaunch::IsWaiting HeadlessRelaunch::runningIn(ProcessList processes) {
    return [processes = std::move(processes)](std::int32_t pid, const std::optional<ProcessStart>& start,
                                              std::optional<std::uint64_t> startTime) {
        const auto now = processes.start(pid);
        if (!now) return false;
        if (start) return *now == *start;
        return !startTime || processes.startTime(pid) == startTime;
    };
}

bool HeadlessRelaunch::launchedByLaunchServices(const std::map<std::string, std::string>& environment,
                                                std::string_view bundleID) {
    const auto found = environment.find("XPC_SERVICE_NAME");
    if (found == environment.end()) return false;
    const std::string prefix = "application." + std::string(bundleID) + ".";
    if (!found->second.starts_with(prefix)) return false;
    const std::string_view rest = std::string_view(found->second).substr(prefix.size());
    const std::string_view number = rest.substr(0, rest.find('.'));
    return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

std::map<std::string, nlohmann::json> HeadlessRelaunch::defaults(const std::vector<std::string>& arguments) {
    std::map<std::string, nlohmann::json> out;
    auto isKey = [](const std::string& s) {
        return s.size() >= 2 && s.starts_with("-") && !s.starts_with("--") && !s.starts_with("-psn_") &&
               s != "-v" && s != "-h";
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!isKey(arguments[i])) continue;
        if (i + 1 >= arguments.size()) break;
        if (arguments[i + 1].starts_with("-")) continue;  // dropped; the next element is read on its own
        const std::string& text = arguments[i + 1];
        out[arguments[i].substr(1)] = textPropertyList(text).value_or(nlohmann::json(text));
        ++i;
    }
    return out;
}

nlohmann::json HeadlessRelaunch::encoded() const {
    nlohmann::json j{
        {"arguments", arguments}, {"runsItself", runsItself}, {"date", secondsSinceReferenceDate(date)}};
    if (waiter) j["waiter"] = *waiter;
    if (waiterStart) {
        j["waiterBootID"] = waiterStart->bootID;
        j["waiterStartTicks"] = waiterStart->ticks;
    }
    if (waiterStartTime) j["waiterStart"] = *waiterStartTime;
    return j;
}

std::optional<HeadlessRelaunch> HeadlessRelaunch::decoded(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto arguments = j.find("arguments");
    const auto runsItself = j.find("runsItself");
    const auto date = j.find("date");
    if (arguments == j.end() || !arguments->is_array() || runsItself == j.end() ||
        !runsItself->is_boolean() || date == j.end() || !date->is_number())
        return std::nullopt;
    std::vector<std::string> args;
    for (const auto& a : *arguments) {
        if (!a.is_string()) return std::nullopt;
        args.push_back(a.get<std::string>());
    }
    std::optional<std::int32_t> waiter;
    std::optional<std::uint64_t> waiterStartTime;
    if (const auto found = j.find("waiter"); found != j.end() && !found->is_null()) {
        waiter = wholeNumber<std::int32_t>(*found);
        if (!waiter) return std::nullopt;
    }
    if (const auto found = j.find("waiterStart"); found != j.end() && !found->is_null()) {
        waiterStartTime = wholeNumber<std::uint64_t>(*found);
        if (!waiterStartTime) return std::nullopt;
    }
    // The boot and the ticks come together or not at all.
    std::optional<ProcessStart> waiterStart;
    const auto bootID = j.find("waiterBootID");
    const auto ticks = j.find("waiterStartTicks");
    const bool hasBootID = bootID != j.end() && !bootID->is_null();
    const bool hasTicks = ticks != j.end() && !ticks->is_null();
    if (hasBootID != hasTicks) return std::nullopt;
    if (hasBootID) {
        const auto startTicks = wholeNumber<std::uint64_t>(*ticks);
        if (!bootID->is_string() || bootID->get_ref<const std::string&>().empty() || !startTicks)
            return std::nullopt;
        waiterStart = ProcessStart{bootID->get<std::string>(), *startTicks};
    }
    HeadlessRelaunch record({}, waiter, std::move(waiterStart), runsItself->get<bool>(),
                            dateFromReferenceSeconds(date->get<double>()));
    record.waiterStartTime = waiterStartTime;
    record.arguments = std::move(args);  // decoding keeps every argument
    return record;
}

void HeadlessRelaunch::save(UserDefaults& defaults) const {
    std::string bytes;
    try {
        bytes = encoded().dump();
    } catch (const std::exception&) {
        return;  // nothing is stored when the record cannot be written
    }
    defaults.setData(std::string(key), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::optional<HeadlessRelaunch> HeadlessRelaunch::take(UserDefaults& defaults) {
    const auto bytes = defaults.data(std::string(key));
    if (!bytes) return std::nullopt;
    defaults.remove(std::string(key));
    const auto json = readJson(*bytes);
    if (json.is_discarded()) return std::nullopt;
    return decoded(json);
}

void HeadlessRelaunch::clear(UserDefaults& defaults) {
    if (defaults.contains(std::string(key))) defaults.remove(std::string(key));
}

}  // namespace tolvane
