#pragma once
// What wait_for saw, for the command-line tool: the text found (or the one
// that went), whether it went, and how long the wait took.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct CLIWaitResult {
    std::string text;
    bool gone = false;
    std::int64_t waitedMs = 0;

    bool operator==(const CLIWaitResult&) const = default;

    // The JSON the command-line tool reads: sorted keys, slashes as they are.
    std::string encoded() const;
};

// "gone", "text", "waitedMs".
void to_json(nlohmann::json& j, const CLIWaitResult& result);

}  // namespace tolvane
