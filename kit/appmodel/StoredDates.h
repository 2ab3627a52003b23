#pragma once
// Dictionaries from a text to a date in the user defaults, each date as its
// seconds since 1970.
#include <chrono>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

class UserDefaults;

using StoredDateMap = std::map<std::string, std::chrono::system_clock::time_point>;

// The dictionary under `key`; empty when the entry is missing, isn't a
// dictionary, or holds any value that isn't a date.
StoredDateMap storedDates(const UserDefaults& defaults, const std::string& key);
// The stored form of the dictionary, as storedDates reads it.
nlohmann::json storedDatesObject(const StoredDateMap& dates);

}  // namespace tolvane
