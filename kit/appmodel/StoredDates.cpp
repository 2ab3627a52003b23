/*
 * Converts between a date map and a JSON object of seconds; writing that object to the defaults is
 * left to the caller.
 */
#include "appmodel/StoredDates.h"

#include <nlohmann/json.hpp>

#include "foundation/UserDefaults.h"

namespace tolvane {

StoredDateMap storedDates(const UserDefaults& defaults, const std::string& key) {
    StoredDateMap dates;
    const auto stored = defaults.object(key);
    if (!stored || !stored->is_object()) return dates;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (!it.value().is_number()) return {};
        // Fractions survive: 1.5 becomes 1500 ms after the epoch, cut to the clock's tick.
        dates[it.key()] = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(it.value().get<double>())));
    }
    return dates;
}

nlohmann::json storedDatesObject(const StoredDateMap& dates) {
    // A default json value is null, so an empty map needs this to give an empty object.
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [key, date] : dates) stored[key] = std::chrono::duration<double>(date.time_since_epoch()).count();
    return stored;
}

}  // namespace tolvane
