#pragma once
// The counters of one container transfer, which its progress events and
// the replies of a whole-container download or replace report.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::bridge::files {

struct Stats {
    // One text per item that was not saved, in the order they were met.
    std::vector<std::string> skipped;
    // Files moved completely.
    std::uint64_t files = 0;
    // Folders a download made locally, or a replace made sure of on the
    // device below its top-level folders.
    std::uint64_t directories = 0;
    // Symbolic links a download made: none, as links are listed as not
    // saved; the count stays in the answer for its readers.
    std::uint64_t links = 0;
    // File content moved, counted chunk by chunk.
    std::uint64_t bytes = 0;

    // {"bytes":…,"directories":…,"files":…,"links":…,"skipped":[…]}
    nlohmann::json json() const;

    bool operator==(const Stats&) const = default;
};

}  // namespace tolvane::bridge::files
