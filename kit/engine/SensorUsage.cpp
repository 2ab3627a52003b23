#include "engine/SensorUsage.h"

#include <nlohmann/json.hpp>

namespace tolvane {

std::map<std::string, SensorUsage> SensorUsage::usageTable(const nlohmann::json& json) {
    std::map<std::string, SensorUsage> table;
    if (!json.is_object()) return table;
    for (const auto& item : json.items()) {
        const auto& entry = item.value();
        if (!entry.is_object()) continue;
        auto isTrue = [&entry](const char* key) {
            auto it = entry.find(key);
            return it != entry.end() && it->is_boolean() && it->get<bool>();
        };
        SensorUsage usage;
        if (isTrue("microphone")) usage.insert(microphone);
        if (isTrue("camera")) usage.insert(camera);
        table.emplace(item.key(), usage);
    }
    return table;
}

}  // namespace tolvane
