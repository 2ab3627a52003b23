#include "devicedata/DeviceReport.h"

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace tolvane {

DeviceReport::Header DeviceReport::Header::fromJSON(const nlohmann::json& object) {
    Header header;
    if (auto it = object.find("bug_type"); it != object.end()) {
        if (it->is_string())
            header.bugType = it->get<std::string>();
        else if (it->is_number_integer())
            header.bugType = it->dump();
        else if (it->is_number_float())
            header.bugType = formatDouble(it->get<double>());
    }
    header.process = jsonmember::filledText(object, "app_name");
    if (!header.process) header.process = jsonmember::filledText(object, "name");
    header.bundleID = jsonmember::text(object, "bundleID");
    return header;
}

DeviceReport::Kind DeviceReport::kind() const {
    if (header && header->bugType) return kind(header->bugType);
    return kindOfFile(name);
}

std::string DeviceReport::process() const {
    if (header && header->process) return *header->process;
    return processOfFile(name);
}

std::optional<std::string> DeviceReport::bundleID() const {
    return header ? header->bundleID : std::nullopt;
}

DeviceReport::Kind DeviceReport::kind(const std::optional<std::string>& bugType) {
    if (!bugType) return Kind::diagnostic;
    if (*bugType == "109" || *bugType == "308" || *bugType == "309") return Kind::crash;
    if (*bugType == "288") return Kind::spin;
    return Kind::diagnostic;
}

DeviceReport::Kind DeviceReport::kindOfFile(const std::string& fileName) {
    const auto name = text::lowercased(fileName);
    auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    if (has(".spin") || has(".hang") || name.starts_with("stacks") || has("_hang")) return Kind::spin;
    if (name.ends_with(".ips") || has(".ips.") || name.ends_with(".crash")) {
        static constexpr const char* markers[] = {"_resource",  "jetsamevent",        "excresource",
                                                  "panic",      "watchdog",           "lowbattery",
                                                  "sirisearchfeedback", "applicationnotresponding", "analytics",
                                                  "sfa-",       "xp_amp_",            "proactive_event_tracker"};
        for (const char* marker : markers)
            if (has(marker)) return Kind::diagnostic;
        return Kind::crash;
    }
    return Kind::log;
}

std::string DeviceReport::processOfFile(const std::string& name) {
    static const text::Regex dateStamp(R"([-_]\d{4}-\d{2}-\d{2}-\d{6}.*$)");
    std::string stem = name.substr(0, name.find('.'));
    if (auto match = dateStamp.firstMatch(stem)) stem = stem.substr(0, match->begin);
    constexpr std::string_view userFault = "ExcUserFault_";
    if (stem.starts_with(userFault)) stem = stem.substr(userFault.size());
    return stem.empty() ? name : stem;
}

const char* DeviceReport::singular(Kind kind) {
    switch (kind) {
        case Kind::crash: return "crash";
        case Kind::spin: return "spin";
        case Kind::log: return "log";
        case Kind::diagnostic: return "diagnostic";
    }
    return "diagnostic";
}

}  // namespace tolvane
