#pragma once
// A program the test starts as a real child: standard output and error go
// to files, signals can be sent to it, and its end is awaited with a deadline.
// A child still running when the object goes is killed and reaped.
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tolvane::testing {

class ChildProcess {
  public:
    // How the child ended.
    struct End {
        bool exited = false;  // else ended by a signal
        int code = 0;         // the exit status or the signal number
        bool operator==(const End&) const = default;
    };

    // Starts `path` with `arguments` (the first is the name the child sees);
    // its outputs land in `outputFolder`. Its standard input is the test's,
    // or the file `input` when given. Throws when it cannot start.
    ChildProcess(const std::filesystem::path& path, const std::vector<std::string>& arguments,
                 const std::filesystem::path& outputFolder,
                 const std::optional<std::filesystem::path>& input = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `signal`; a signal sent so counts as the test's own.
    void signal(int signal) const;
    // The signal that ended the child when nobody sent it through signal()
    // (the kernel short of memory, another program), as far as it ended.
    std::optional<int> signalFromOutside();
    // Stops the child (SIGSTOP) and waits until every one of its threads has
    // stopped: the signal reaches each thread on its own, so a busy child
    // can still answer for a moment after it was sent. False when some thread
    // still runs after `timeout`.
    bool pause(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // How it ended, or nullopt when it still runs after `timeout`.
    std::optional<End> waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::string standardOutput() const;
    std::string standardError() const;

    static End exitedWith(int code) { return {true, code}; }
    static End killedBy(int signal) { return {false, signal}; }

  private:
    pid_t pid_ = -1;
    std::optional<End> end_;
    mutable std::set<int> sent_;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

std::ostream& operator<<(std::ostream& out, const ChildProcess::End& end);

// The processes of ours still working in `folder` (their working directory
// is it), by the system's own list: a build's wrapper and every worker it
// started, wherever they moved in the process tree. Ended ones waiting to be
// reaped are not counted.
std::vector<pid_t> processesWorkingIn(const std::filesystem::path& folder);

// Kills what `processesWorkingIn(folder)` finds, so that a test that failed
// leaves nothing behind.
void killProcessesWorkingIn(const std::filesystem::path& folder);

}  // namespace tolvane::testing
