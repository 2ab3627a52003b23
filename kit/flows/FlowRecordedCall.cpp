#include "flows/FlowRecordedCall.h"

#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

// The JSON date form: seconds since 2001-01-01 00:00:00 UTC, fractions kept.
constexpr std::chrono::seconds referenceDate{978'307'200};

double referenceSeconds(Clock::WallTime date) {
    return std::chrono::duration<double>(date.time_since_epoch() - referenceDate).count();
}

// A date the clock cannot hold is no date: refused, rather than left to an
// overflowing conversion. The bound keeps roughly 250 years either side.
constexpr double dateLimitSeconds = 8e9;

Clock::WallTime dateFromReferenceSeconds(double seconds) {
    if (!(std::fabs(seconds) < dateLimitSeconds))
        throw nlohmann::json::out_of_range::create(406, "date out of range", nullptr);
    return Clock::WallTime(referenceDate) +
           std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::duration<double>(seconds));
}

// A number, and only a number: nlohmann would read a Boolean as 0 or 1.
double numberAt(const nlohmann::json& value) {
    if (!value.is_number()) throw nlohmann::json::type_error::create(302, "type must be number", &value);
    return value.get<double>();
}

template <class T>
void putIfPresent(nlohmann::json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

// Absent and null both read as absent; any other value must have the type.
std::optional<std::string> optionalText(const nlohmann::json& j, const char* key) {
    const auto found = j.find(key);
    if (found == j.end() || found->is_null()) return std::nullopt;
    return found->get_ref<const std::string&>();
}

std::optional<double> optionalNumber(const nlohmann::json& j, const char* key) {
    const auto found = j.find(key);
    if (found == j.end() || found->is_null()) return std::nullopt;
    return numberAt(*found);
}

}  // namespace

void to_json(nlohmann::json& j, const FlowRecordedCall::Element& element) {
    j = nlohmann::json::object();
    j["type"] = element.type;
    putIfPresent(j, "label", element.label);
    putIfPresent(j, "identifier", element.identifier);
    putIfPresent(j, "x", element.x);
    putIfPresent(j, "y", element.y);
}

void from_json(const nlohmann::json& j, FlowRecordedCall::Element& element) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "type must be object", &j);
    element.type = j.at("type").get_ref<const std::string&>();
    element.label = optionalText(j, "label");
    element.identifier = optionalText(j, "identifier");
    element.x = optionalNumber(j, "x");
    element.y = optionalNumber(j, "y");
}

void to_json(nlohmann::json& j, const FlowRecordedCall& call) {
    j = nlohmann::json::object();
    j["date"] = referenceSeconds(call.date);
    j["tool"] = call.tool;
    j["arguments"] = call.arguments;
    j["secrets"] = call.secrets;
    putIfPresent(j, "agent", call.agent);
    putIfPresent(j, "deviceName", call.deviceName);
    putIfPresent(j, "deviceUDID", call.deviceUDID);
    j["failed"] = call.failed;
    j["isBatch"] = call.isBatch;
    putIfPresent(j, "element", call.element);
    putIfPresent(j, "argumentsTooLong", call.argumentsTooLong);
    if (!call.hidden.empty()) j["hidden"] = call.hidden;
    putIfPresent(j, "deviceNameShared", call.deviceNameShared);
}

void from_json(const nlohmann::json& j, FlowRecordedCall& call) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "type must be object", &j);
    // at() fails on a missing key, get_ref() and get<bool>() on a value of
    // another type.
    call.date = dateFromReferenceSeconds(numberAt(j.at("date")));
    call.tool = j.at("tool").get_ref<const std::string&>();
    call.arguments = j.at("arguments").get_ref<const std::string&>();
    call.secrets = j.at("secrets").get<std::vector<std::string>>();
    call.agent = optionalText(j, "agent");
    call.deviceName = optionalText(j, "deviceName");
    call.deviceUDID = optionalText(j, "deviceUDID");
    call.failed = j.at("failed").get<bool>();
    call.isBatch = j.at("isBatch").get<bool>();
    call.element.reset();
    if (const auto element = j.find("element"); element != j.end() && !element->is_null())
        call.element = element->get<FlowRecordedCall::Element>();
    call.argumentsTooLong.reset();
    if (const auto tooLong = j.find("argumentsTooLong"); tooLong != j.end() && !tooLong->is_null())
        call.argumentsTooLong = tooLong->get<bool>();
    call.hidden.clear();
    if (const auto hidden = j.find("hidden"); hidden != j.end() && !hidden->is_null())
        call.hidden = hidden->get<std::vector<std::string>>();
    call.deviceNameShared.reset();
    if (const auto shared = j.find("deviceNameShared"); shared != j.end() && !shared->is_null())
        call.deviceNameShared = shared->get<bool>();
}

}  // namespace tolvane
