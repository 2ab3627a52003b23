#include "devicedata/DeviceReport.h"

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace tolvane {

DeviceReport::Header DeviceReport::Header::fromJSON(const nlohmann::json& object) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Header header;
    if (auto it = object.find("bug_type"); it != object.end()) {
        if (it->is_string())
            header.bugType = it->get<std::string>();
        else if (it->is_number_integer())
            header.bugType = it->dump();
        else if (it->is_number_float())
            header.bugType = formatDouble(it->get<double>());
    }
    header.process = text("app_name");
    if (!header.process) header.process = text("name");
    if (header.process && header.process->empty()) header.process.reset();
    header.bundleID = text("bundleID");
    return header;
}

}  // namespace tolvane
