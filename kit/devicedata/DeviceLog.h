#pragma once
// A device's log as the tools read it: one parsed line, the filter that
// picks lines, and a capture that remembers where a reading of the log
// starts. Simulator lines come from the simulator's log tool in its NDJSON
// style.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/Task.h"

namespace tolvane {

struct DeviceLogLine {
    std::string time;
    std::string process;
    std::optional<std::int64_t> pid;
    std::string level;
    std::string message;
    std::optional<std::string> uid;

    bool operator==(const DeviceLogLine&) const = default;

    // "<time> <process>[<pid>] <<level>>: <message>", without "[<pid>]"
    // when there is none.
    std::string text() const;
    // One line of the log tool's "ndjson" style; none for anything else.
    static std::optional<DeviceLogLine> parseNDJSON(std::string_view line);
    // One line a real device's system-log relay gives ("May  3 10:00:01
    // <host> <process>(<library>)[<pid>] <<level>>: <message>"). Given the
    // device's host name, a process name may hold blanks; without it (or
    // when the line names another host) the process is the last word before
    // the pid. None for anything else.
    static std::optional<DeviceLogLine> parseSyslog(std::string_view line, const std::optional<std::string>& host);
    // One line of Android's logcat in its "threadtime" layout, with or
    // without the uid column; none for anything else (the "--------- beginning
    // of" lines among them).
    static std::optional<DeviceLogLine> parseThreadtime(std::string_view line);
};

struct DeviceLogFilter {
    std::set<std::string> processes;  // lower case
    std::set<std::int64_t> pids;
    std::set<std::string> uids;
    std::optional<std::string> contains;  // never empty

    DeviceLogFilter() = default;
    DeviceLogFilter(const std::set<std::string>& processes, std::set<std::int64_t> pids, std::set<std::string> uids,
                    const std::optional<std::string>& contains);
    bool operator==(const DeviceLogFilter&) const = default;

    bool isEmpty() const;
    // A line of one of the processes, pids or uids (any, when none is
    // named) whose message or process holds the text, ignoring case.
    bool keeps(const DeviceLogLine& line) const;
};

struct DeviceLogRequest {
    std::optional<std::string> process;
    std::optional<std::string> contains;
    std::optional<std::int64_t> maxLines;
    bool operator==(const DeviceLogRequest&) const = default;
};

struct DeviceLogResult {
    std::vector<DeviceLogLine> lines;  // oldest first
    std::int64_t matched = 0;
    std::int64_t read = 0;
    double seconds = 0;
    std::optional<std::string> stoppedEarly;
};

// Where a reading of a device's log starts, and what it was started for.
// A simulator's or Android device's capture holds no lines: reading asks
// the device for everything logged since `started`. A real device's holds
// the raw lines its follower relayed, the newest `maxLines`.
class DeviceLogCapture {
public:
    static constexpr std::size_t maxLines = 200'000;

    // `started` is now on the process clock, `begun` its monotonic reading.
    explicit DeviceLogCapture(DeviceLogRequest request, std::optional<std::string> deviceStart = std::nullopt);

    // Appends relayed lines, dropping the oldest beyond maxLines.
    void append(const std::vector<std::string>& relayed) const;
    // Ends the follower, if one runs (taken out under the lock, cancelled
    // after it).
    void stopFollowing() const;

    // For the device's own log, which is stamped with the wall clock.
    const std::chrono::system_clock::time_point started;
    // For how long the reading runs, which no setting of the wall clock
    // changes.
    const std::chrono::steady_clock::time_point begun;
    const std::optional<std::string> deviceStart;
    const DeviceLogRequest request;
    // The three below are shared state under their own locks.
    mutable Protected<std::vector<std::string>> lines;
    // Why a real device's follower stopped early.
    mutable Protected<std::optional<std::string>> failure;
    // A real device's follower, while it runs.
    mutable Protected<std::optional<Task<>>> stream;
};

// The predicate of the simulator's log command for the names and pids:
// "process ==[c] "<name>"" and "processID == <pid>" clauses joined with
// " OR "; none without a clause.
std::optional<std::string> logPredicate(const std::set<std::string>& processes, const std::set<std::int64_t>& pids);

// The lines that pass the filter, and the newest `limit` (at least one) of
// them.
DeviceLogResult filteredLog(std::vector<DeviceLogLine> lines, const DeviceLogFilter& filter, std::int64_t limit);

// When a line of the log tool was logged, from its stamp
// "yyyy-MM-dd HH:mm:ss.SSSSSS+zzzz" (without a zone, this computer's local
// time); none for a stamp that isn't one.
std::optional<std::chrono::system_clock::time_point> logStampTime(std::string_view stamp);

// The lines of logcat's "threadtime" output that read as log lines, in order.
std::vector<DeviceLogLine> threadtimeLines(std::string_view output);

// The lines of the log tool's "ndjson" output logged at or after `since`:
// the tool starts at a whole second, so the lines of that second from before
// `since` are dropped here. A line whose stamp can't be read is kept.
std::vector<DeviceLogLine> ndjsonLinesSince(std::string_view output, std::chrono::system_clock::time_point since);

}  // namespace tolvane
