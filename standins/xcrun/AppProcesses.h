#pragma once
// Simulator apps as real processes: each runs the program inside its
// installed app folder, in a session of its own, detached from the command
// that launched it. A process is known by its id and its start time, so that
// an id the system has handed on to another process is never signalled.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::standin {

struct AppProcess {
    long pid = 0;
    unsigned long long started = 0;  // the kernel's start time, in clock ticks
};

// The start time of a live process (not a zombie), or nothing.
std::optional<unsigned long long> processStartTime(long pid);
bool isAlive(const AppProcess& process);

// The variable a test process marks its children with: a process started
// while it is set carries it, even one given an environment of its own.
inline constexpr const char* testLifelineVariable = "TOLVANE_TEST_LIFELINE";
// The variable that keeps a process's look at the machine's processes to
// those of a mark (see ProcessList::machine), carried along with the mark.
inline constexpr const char* processScopeVariable = "TOLVANE_PROCESS_SCOPE";

// Starts `executable` with `arguments` (argv[1...]) and exactly `environment`
// (plus the test's mark and scope, when this process has them);
// its standard input reads nothing and its outputs go to the given files (or
// nowhere), made with `outputMode` less the umask when they are new: the
// files a caller names as the umask says, a simulator's own 0600. Throws
// std::system_error when it can't be started.
AppProcess startApp(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment,
                    const std::filesystem::path& workingDirectory,
                    const std::optional<std::filesystem::path>& stdoutFile = std::nullopt,
                    const std::optional<std::filesystem::path>& stderrFile = std::nullopt, unsigned outputMode = 0644);

// Terminates the process and waits until it has gone (killing it after 5 s).
void stopApp(const AppProcess& process);

// The stub program that stands in for an app that brings none: beside this
// program, or $TOLVANE_SIM_APP.
std::filesystem::path stubAppProgram();

}  // namespace tolvane::standin
