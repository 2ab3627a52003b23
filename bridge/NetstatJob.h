#pragma once
// The Mac's connection table, read with netstat run as a one-off launchd
// job (never as our own child), whose output goes to a file in a private
// folder of its own. The job and the file are removed on every path: by
// NetstatJob::remove, or, when a run is dropped part-way, by the job's
// destructor, which waits for launchctl at most 10 seconds.
#include <cstdint>
#include <filesystem>
#include <string>

#include "protocols/quellink/Async.h"

namespace tolvane::bridge::coredevice {

class NetstatJob {
public:
    // Takes ownership of the launchd job `label` and of `folder` (made
    // private with mkdtemp), where the output file is `label` + ".txt".
    NetstatJob(std::string label, std::filesystem::path folder);
    ~NetstatJob();
    NetstatJob(const NetstatJob&) = delete;
    NetstatJob& operator=(const NetstatJob&) = delete;

    const std::string& label() const noexcept { return label_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    bool removed() const noexcept { return removed_; }

    // "launchctl remove <label>" (10 s, outcome ignored), then the file
    // and its folder go; the destructor does nothing more.
    quellink::Awaitable<void> remove();

private:
    void deleteFiles() noexcept;

    std::string label_;
    std::filesystem::path folder_;
    std::filesystem::path path_;
    bool removed_ = false;
};

// "com.vantorel.tolvane.netstat.<our pid>.<run>".
std::string netstatLabel(std::uint32_t run);
// The process's next run number (0 first), never shared by two runs.
std::uint32_t nextNetstatRun();

// Runs netstat as a launchd job and yields what it printed. Throws
// ToolFailure with "launchd didn't run it", "didn't finish within 5 s" or
// "its output: " and the system's text.
quellink::Awaitable<std::string> netstat();

}  // namespace tolvane::bridge::coredevice
