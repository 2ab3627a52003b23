#pragma once
// The one way the framework runs another program and waits for it: an
// argument vector (no shell), both outputs captured whole, optional complete
// lines passed to a callback as they arrive, optional standard input, a
// time-out that stops the child, and cancellation of the calling task.
// A non-zero status or a time-out is a result, not a failure.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::Shell {

struct Output {
    // The exit code when the child exited, the signal number when a signal
    // ended it (endedBySignal tells which).
    std::int32_t status = 0;
    std::vector<std::uint8_t> stdout;
    std::vector<std::uint8_t> stderr;
    // True only when the time-out fired while the child was still running.
    bool timedOut = false;
    // True when a signal ended the child: status is then the signal's number.
    bool endedBySignal = false;

    // The bytes as UTF-8, invalid sequences replaced by U+FFFD; not trimmed.
    std::string stdoutText() const;
    std::string stderrText() const;

    bool operator==(const Output&) const = default;
};

using LineHandler = std::function<void(const std::string& line)>;

// Runs `path` (used as given: no search of PATH) with `arguments` and waits
// for it to finish.
//  cwd:            the child's working directory; absent: ours.
//  timeout:        seconds after launch at which the child is stopped.
//  input:          written to the child's standard input, which is then
//                  closed; absent: the child inherits ours.
//  interruptFirst: stop with SIGINT, then SIGTERM 5 s later, then SIGKILL
//                  5 s after that; otherwise SIGTERM, then SIGKILL 5 s later.
//  environment:    the child's whole environment; absent: ours.
//  onLine:         called with each complete line of standard output and of
//                  standard error (without its "\n"), on the reader threads,
//                  in order and once for each line of a stream; the two
//                  streams may call it at the same time. It is called with
//                  no lock of ours held and run does not wait for it, so it
//                  may wait on the caller: the line each stream was handing
//                  over when run returned may still be in the callback (or
//                  reach it) afterwards; no later line does.
//  stdoutTo:       a descriptor (a file the caller opened) that the child's
//                  standard output is written to directly instead of being
//                  captured, so output of any size never sits in memory;
//                  Output::stdout is then empty and onLine sees only
//                  standard error. -1: captured.
//  errorsInOutput: the child's standard error goes into the same pipe as its
//                  standard output, so its lines reach onLine and
//                  Output::stdout in the order the child wrote them (a tool
//                  that reports a failure on one stream and its summary on
//                  the other reads as it happened); Output::stderr is then
//                  empty.
// Output that reaches the pipes more than 1 s after the child exited (a
// grandchild holding them open) is not waited for.
// The child runs in a process group of its own, which every stop signal
// reaches: what it started is stopped with it, also when it outlives the
// child, so a stopped child leaves nothing running. A child that ends of its
// own accord is not followed further.
// Throws std::system_error when the program cannot be started, and
// CancellationError when the calling task was cancelled (the child is
// stopped as on a time-out).
Output run(const std::string& path, const std::vector<std::string>& arguments,
           const std::optional<std::filesystem::path>& cwd, double timeout,
           const std::optional<std::vector<std::uint8_t>>& input, bool interruptFirst,
           const std::optional<std::map<std::string, std::string>>& environment, LineHandler onLine,
           int stdoutTo = -1, bool errorsInOutput = false);

// For the end of the app: every child still running is stopped as a
// cancelled run stops it, and what is left of it after 2 s is killed. The
// runs waiting on them return with the stopped child's status.
void stopEveryChild();

// This process's environment, each variable once (the first wins).
std::map<std::string, std::string> processEnvironment();

// The program `name` as a shell finds it: the first folder of `path`
// (':'-separated; the process's PATH when none is given) that holds an
// executable of that name. None when no folder does; empty folders are
// skipped. A name with a '/' is not searched for.
std::optional<std::string> programOnPath(std::string_view name, std::optional<std::string_view> path = std::nullopt);

// A signal as people name it ("SIGKILL"), its bare number read as an exit
// code otherwise; "signal <number>" for one without a name.
std::string signalName(int signal);

}  // namespace tolvane::Shell
