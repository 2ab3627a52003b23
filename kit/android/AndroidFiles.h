#pragma once
// What an Android phone or emulator tells about its crashes, its battery and
// its storage, read through adb by the device's serial alone (no engine
// needed). The crashes come from the crash buffer of the device's log, one
// report per crash in the form of other devices' crash reports; clearing
// that buffer deletes them. Nothing is kept between calls.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devicedata/DeviceReport.h"
#include "devicedata/DeviceVitals.h"

namespace tolvane::AndroidFiles {

// One crash read from the log.
struct Crash {
    std::chrono::system_clock::time_point date;  // the time stamp of its first line
    int pid = 0;                                 // the process id of that line
    std::string process;                         // "pid " + pid until a line names the process
    std::string text;                            // its log lines, each followed by a line feed

    bool operator==(const Crash&) const = default;
};

// The zone a log's time stamps are read in and report names are written in:
// the computer's own (its local time), or a fixed offset ahead of UTC.
struct TimeZone {
    std::optional<std::chrono::seconds> offset;

    static TimeZone current() { return {}; }
    static TimeZone fixed(std::chrono::seconds aheadOfUTC) { return {aheadOfUTC}; }
};

// A crash's date as its report's name shows it, "yyyy-MM-dd-HHmmss".
using NameFormatter = std::function<std::string(std::chrono::system_clock::time_point)>;
NameFormatter nameFormatter(TimeZone zone = TimeZone::current());

using ReportAndText = std::pair<DeviceReport, std::vector<std::uint8_t>>;

// The crash buffer as reports, newest first, each with its text
// (logcat -b crash -d -v threadtime -v year, 30 s). Without adb: the
// missing-tools error; a failed or timed-out run: ADB::Failure for "logcat";
// a cancelled task ends the run.
std::vector<ReportAndText> crashReports(const std::string& serial);
// Empties the crash buffer (logcat -b crash -c, 30 s), failing as above.
void clearCrashReports(const std::string& serial);
// Battery and data partition (dumpsys battery and df, 15 s); a failed run
// fails as ADB::shell does.
DeviceVitals vitals(const std::string& serial);

// The crashes of a crash buffer printed in the threadtime format with the
// year, newest first (equal dates keep the log's order). A line that says
// "FATAL EXCEPTION" or "*** *** ***" opens a crash; lines of the same pid
// continue it, a line of another pid ends it; lines not in the format are
// skipped without ending anything.
std::vector<Crash> crashes(std::string_view logcat, TimeZone zone);
// The reports of crashes given newest first: the paths are handed out from
// the oldest, so adding newer crashes never changes an older one's path.
std::vector<ReportAndText> reports(const std::vector<Crash>& crashes);
// "/crash/<date>-<pid>", and "-2", "-3"… for the second and later crash of
// that key (counted in `counts`).
std::string reportPath(const Crash& crash, const NameFormatter& formatter, std::map<std::string, int>& counts);
// The crash's report at that path (bug type "309": a crash) and its text's bytes.
ReportAndText report(const Crash& crash, const std::string& path, const NameFormatter& formatter);
// The vitals of dumpsys battery's text and df's line for the data partition.
DeviceVitals vitals(std::string_view battery, std::string_view storage);

}  // namespace tolvane::AndroidFiles
