#pragma once
// Starting the app in the background as a process of its own, for the
// programs beside it (the stdio bridge, tolvane-cli) that open it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The app's program in an install prefix: <prefix>/bin/Tolvane.
inline constexpr std::string_view appProgramName = "Tolvane";

// The app installed beside a program of ours (in the same folder), when
// it is there and may be run.
std::optional<std::filesystem::path> appProgramBeside(const std::filesystem::path& executable);

// Where a detached process's standard output and error go.
enum class DetachedOutput {
    discarded,  // the null device
    // One pipe for both, which this process reads for as long as it runs
    // (so the process never waits on it), keeping the last lines for
    // detachedEnding(). The process starts with SIGPIPE ignored: once this
    // one has ended, what it writes there fails and doesn't end it.
    kept,
};

// Starts `program` with `arguments` (not counting the program itself) as a
// process of its own that outlives this one: a new session, standard input
// on /dev/null, its output as `output` says, no other descriptor of ours,
// signals at their defaults, our environment. No shell sees the arguments.
// Throws std::system_error (with the errno of the failed start) when it
// can't start.
pid_t startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    DetachedOutput output = DetachedOutput::discarded);

// How a process startDetached started has ended, once it ended while this
// process ran.
struct DetachedEnding {
    int status = 0;          // as waitpid gives it
    std::string lastOutput;  // its output's last lines until then (kept output only): at most 4 KiB, whole lines
};
// Its ending; waits up to `wait` for it. None while it runs, or for any
// other process.
std::optional<DetachedEnding> detachedEnding(pid_t pid, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
// The same, as waitpid's status alone.
std::optional<int> detachedEnd(pid_t pid, std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// How a process ended, as a clause: " (exit status 64)", " (signal 9)";
// empty for any other status.
std::string endedHow(int status);

}  // namespace tolvane
