#include "SystemLog.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tolvane::bridge::files {

std::chrono::duration<double> syslogDuration(const nlohmann::json& request) {
    double seconds = 5;
    if (request.is_object())
        if (auto member = request.find("seconds"); member != request.end() && member->is_number())
            seconds = member->get<double>();
    // NaN can't come from JSON, so the clamp is total.
    return std::chrono::duration<double>(std::clamp(seconds, 1.0, 600.0));
}

}  // namespace tolvane::bridge::files
