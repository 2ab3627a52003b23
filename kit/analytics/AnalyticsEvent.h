#pragma once
// One usage event: a fixed name and properties of fixed words.
#include <map>
#include <string>

namespace tolvane {

struct AnalyticsEvent {
    std::string name;
    std::map<std::string, std::string> properties;
    bool operator==(const AnalyticsEvent&) const = default;
};

}  // namespace tolvane
