/*
 * Starts a child with posix_spawn, its outputs redirected to files, and follows it through signals
 * and /proc until it is reaped. waitForEnd is where a finished child is reaped and its end stored
 * in end_; signal, pause and the destructor look at end_ before they use the pid, since a reaped
 * pid may belong to another process. The free functions at the end find processes by working
 * directory instead, so they also reach ones this class never started.
 */
#include "ChildProcess.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/ProcessEnd.h"

extern char** environ;

namespace tolvane::testing {

namespace {
// Shared by every child of this test program, so two children given the same folder write to
// different files, such as child-0.out and child-1.out.
std::atomic<int> counter{0};
}

ChildProcess::ChildProcess(const std::filesystem::path& path, const std::vector<std::string>& arguments,
                           const std::filesystem::path& outputFolder,
                           const std::optional<std::filesystem::path>& input) {
    const auto n = std::to_string(counter++);
    out_ = outputFolder / ("child-" + n + ".out");
    err_ = outputFolder / ("child-" + n + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input->c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // posix_spawn takes an array of mutable char pointers closed by a null one; the copies own
    // those characters until the call returns.
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number rather than setting errno, so the exception is built
    // from the result.
    if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + path.string());
}

ChildProcess::~ChildProcess() {
    if (end_ || pid_ <= 0) return;
    // SIGKILL also ends a child that pause() left stopped, so the blocking waitpid after it
    // returns.
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
}

void ChildProcess::signal(int signal) const {
    if (end_) return;
    // Recorded before it is sent, for signalFromOutside to tell the test's own signals from
    // others.
    sent_.insert(signal);
    kill(pid_, signal);
}

std::optional<int> ChildProcess::signalFromOutside() {
    // A zero timeout makes this a look at the child's state rather than a wait; it may reap the
    // child.
    const auto end = waitForEnd(std::chrono::milliseconds(0));
    if (!end || end->exited || sent_.contains(end->code)) return std::nullopt;
    return end->code;
}

namespace {

// The state letter of /proc/<pid>/task/<tid>/stat ('T' once stopped), or
// none when the thread is gone.
std::optional<char> threadState(const std::filesystem::path& stat) {
    const int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    const std::string line(buffer, std::size_t(got));
    // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one counts: in "12 (a) b) T 1" the state is two characters after it, T.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    return line[close + 2];
}

}  // namespace

bool ChildProcess::pause(std::chrono::milliseconds timeout) const {
    if (end_) return false;
    kill(pid_, SIGSTOP);
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
    return waitUntil(
        [&] {
            std::error_code error;
            bool any = false;
            for (std::filesystem::directory_iterator task(tasks, error), end; !error && task != end;
                 task.increment(error)) {
                const auto state = threadState(task->path() / "stat");
                // A thread that went between the listing and the read has no state and holds
                // nothing up. Both T (stopped by a signal) and t (stopped by a tracer) count as
                // stopped.
                if (state && *state != 'T' && *state != 't') return false;
                any = true;
            }
            // An empty or failed listing proves nothing, so the look is repeated until the
            // timeout.
            return any && !error;
        },
        timeout);
}

std::optional<ChildProcess::End> ChildProcess::waitForEnd(std::chrono::milliseconds timeout) {
    if (end_) return end_;
    waitUntil(
        [&] {
            int status = 0;
            // WNOHANG gives 0 while the child runs, so only its own pid means that status was
            // filled in.
            if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
            const auto ended = ProcessEnd::ofWaitStatus(status);
            end_ = ended.signalled() ? killedBy(ended.number) : exitedWith(ended.number);
            return true;
        },
        timeout);
    return end_;
}

std::ostream& operator<<(std::ostream& out, const ChildProcess::End& end) {
    if (end.exited) return out << "exited with " << end.code;
    return out << "ended by signal " << end.code << " (" << strsignal(end.code) << ")";
}

std::string ChildProcess::standardOutput() const {
    return readFile(out_);
}
std::string ChildProcess::standardError() const {
    return readFile(err_);
}

std::vector<pid_t> processesWorkingIn(const std::filesystem::path& folder) {
    std::error_code ec;
    // The cwd links in /proc hold resolved paths, so a folder reached through a symlink would
    // match none of them. A folder that doesn't exist gives an empty list.
    const auto wanted = std::filesystem::canonical(folder, ec);
    std::vector<pid_t> found;
    if (ec) return found;
    for (std::filesystem::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The test program may work in the folder itself, and killProcessesWorkingIn must not kill
        // it.
        if (std::stol(name) == ::getpid()) continue;
        std::error_code unreadable;
        // An ended process has no working directory left to read.
        const auto cwd = std::filesystem::read_symlink(entry->path() / "cwd", unreadable);
        if (!unreadable && cwd == wanted) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

void killProcessesWorkingIn(const std::filesystem::path& folder) {
    for (const pid_t pid : processesWorkingIn(folder)) ::kill(pid, SIGKILL);
}

}  // namespace tolvane::testing
