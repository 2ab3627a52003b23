#pragma once
// The project build folders of Xcode builds inside the builds folder: their
// last use, marking one used, retiring the ones no longer wanted (moved
// aside under a hidden name first, so a listing never sees half a folder),
// deleting the retired ones, and the space they take. A plain value over the
// folder: every operation reads the folder anew, and none throws.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Clock.h"

namespace tolvane {

class BuildCache {
public:
    struct Entry {
        std::filesystem::path url;
        std::optional<std::string> project;  // the workspace or project it was built from
        Clock::WallTime lastUsed;
        bool operator==(const Entry&) const = default;
    };
    struct Usage {
        std::int64_t projects = 0;
        std::int64_t bytes = 0;
        bool operator==(const Usage&) const = default;
    };

    explicit BuildCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }
    double maxAge = 604800;  // seconds: seven days
    int maxEntries = 3;

    // The project build folders, newest use first.
    std::vector<Entry> entries() const;
    // Retires the folders whose project is gone, that are too old, or that
    // pass the count, sparing `keeping`; the number moved aside.
    int retireExpired(Clock::WallTime now, const std::optional<std::filesystem::path>& keeping) const;
    int retireAll(const std::optional<std::filesystem::path>& keeping) const;
    // Deletes the folders moved aside.
    void purge() const;
    Usage usage() const;
    bool moveAside(const std::filesystem::path& folder) const;

    static std::string format(std::int64_t bytes);
    // Creates the folder (with its parents) and dates it.
    static void markUsed(const std::filesystem::path& folder, Clock::WallTime date);

private:
    std::filesystem::path folder_;
};

}  // namespace tolvane
