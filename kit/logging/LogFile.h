#pragma once
// This launch's log file, "Tolvane.log", with the files of the four launches
// before it beside it as "Tolvane.1.log" (the latest) to "Tolvane.4.log".
// The file opens with the launch header and is capped: a line that would
// take it past the cap first cuts it to the header, a marker line and its
// newer half. Every file operation runs in order on the queue
// "tolvane.log-file"; callers never wait for the disk except in contents()
// and flush().
//
// A line that cannot be written is not lost silently: the failure is
// reported once (not once per line) and, as soon as the file can be written
// again (say its folder was removed and comes back), writing resumes with a
// line that says how many lines are missing there and why.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Arrivals.h"
#include "foundation/StoredFile.h"

namespace tolvane {

class DispatchQueue;

class LogFile {
public:
    static constexpr std::int64_t defaultMaxBytes = 10'485'760;  // 10 MiB
    static constexpr int earlierLaunches = 4;

    // Receives the description of a failure to write the file, once per run
    // of failures, on the file's queue.
    using FailureReporter = std::function<void(const std::string& description)>;

    // Creates the folder, moves the earlier launches' files up one number
    // (the oldest is deleted) and starts "Tolvane.log" with the header and a
    // line feed. Throws TolvaneError when the folder or the file cannot be
    // made.
    LogFile(std::filesystem::path directory, std::string header, std::int64_t maxBytes = defaultMaxBytes,
            FailureReporter reportFailure = {});
    ~LogFile();  // writes what is queued first
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& header() const { return header_; }
    std::int64_t maxBytes() const { return maxBytes_; }

    // "Tolvane.log" for launch 0 (this one), "Tolvane.<n>.log" for launch n.
    static std::string fileName(int launch);
    std::filesystem::path url(int launch) const { return directory_ / fileName(launch); }

    // Queues one line (a line feed is added).
    void append(std::string line);
    // The text of one launch's file once every line queued before has been
    // written; nullopt when it cannot be read.
    std::optional<std::string> contents(int launch);
    // A log file's text as it is shown (the diagnostics' copy, the
    // command line's last lines): through StoredFile, so that a FIFO, a
    // link or a folder in its place is refused at once, naming it; of a
    // file longer than `limit` (a file holds its cap and may end in one
    // line longer than half of it) only the newest lines, from a line start.
    static StoredFile shown(const std::filesystem::path& file, std::size_t limit = 2 * defaultMaxBytes);
    // Returns when every line queued before is in the file.
    void flush();

private:
    struct State;
    std::filesystem::path directory_;
    std::string header_;
    std::int64_t maxBytes_;
    std::unique_ptr<State> state_;          // touched only on the queue
    // Lines appended and not yet taken by the queue, in order.
    Arrivals<std::string> pending_;
    std::unique_ptr<DispatchQueue> queue_;  // last: drained and joined first
};

// A byte count the way file sizes are shown: decimal units, "10.5 MB".
std::string fileByteCountText(std::int64_t bytes);

}  // namespace tolvane
