#include "headless/DetachedProcess.h"
#include "foundation/ThreadStart.h"
#include "platform/ProcessEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace tolvane {

namespace {

// The ends of the children started here, as their reapers saw them.
struct DetachedEnds {
    std::mutex lock;
    std::condition_variable changed;
    std::map<pid_t, DetachedEnding> endings;
};

DetachedEnds& detachedEnds() {
    static auto* ends = new DetachedEnds;  // reapers may outlive static destruction
    return *ends;
}

constexpr std::size_t keptBytes = 4096;

// The last of a child's output: more than keptBytes once it was cut, so
// that wholeLines() knows its first line may be a part.
void keep(std::string& tail, std::string_view more) {
    tail.append(more);
    if (tail.size() > 2 * keptBytes) tail.erase(0, tail.size() - keptBytes - 1);
}

// At most keptBytes of it, from the start of a line.

std::string wholeLines(std::string tail) {
    if (tail.size() <= keptBytes) return tail;
    tail.erase(0, tail.size() - keptBytes);
    if (const auto newline = tail.find('\n'); newline != std::string::npos) tail.erase(0, newline + 1);
    return tail;
}

// Reads what the pipe (non-blocking) holds now; false once it has closed.
bool readAvailable(int fd, std::string& tail) {
    char chunk[4096];
    for (;;) {
        const auto count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) {
            keep(tail, std::string_view(chunk, static_cast<std::size_t>(count)));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
}

// Whether the child has ended, left for waitpid to reap.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reads the child's output until the child has ended: what it wrote before
// it ended is all in the pipe then. Without a pidfd (an older kernel) its
// end is looked for four times a second.
void readUntilEnded(pid_t pid, int output, bool& open, std::string& tail) {
    // syscall: glibc 2.36 declares pidfd_open without C linkage for C++.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    while (!(ended < 0 && hasEnded(pid))) {
        pollfd watched[2] = {{ended, POLLIN, 0}, {open ? output : -1, POLLIN, 0}};
        if (::poll(watched, 2, ended < 0 ? 250 : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents != 0) open = readAvailable(output, tail);
        if (watched[0].revents != 0) break;
    }
    if (ended >= 0) ::close(ended);
}

// The child's reaper: it notes how the child ended and, with its output
// kept, the last of that output, then goes on reading what the child's own
// children may still write there, until the pipe closes.
void reap(pid_t pid, int output) {
    std::string tail;
    bool open = output >= 0;
    if (open) readUntilEnded(pid, output, open, tail);
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (open) open = readAvailable(output, tail);
    if (reaped == pid) {
        auto& ends = detachedEnds();
        {
            std::lock_guard held(ends.lock);
            ends.endings[pid] = DetachedEnding{status, wholeLines(tail)};
        }
        ends.changed.notify_all();
    }
    while (open) {
        pollfd readable{output, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0 && errno != EINTR) break;
        tail.clear();
        open = readAvailable(output, tail);
    }
    if (output >= 0) ::close(output);
}

}  // namespace

std::optional<std::filesystem::path> appProgramBeside(const std::filesystem::path& executable) {
    if (executable.empty()) return std::nullopt;
    auto installed = executable.parent_path() / appProgramName;
    if (::access(installed.c_str(), X_OK) == 0) return installed;
    return std::nullopt;
}

pid_t startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    DetachedOutput output) {
    int pipe[2] = {-1, -1};
    if (output == DetachedOutput::kept) {
        if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
        // The child inherits the ignored signal (exec keeps it): the pipe
        // outlives our reading it.
        static std::once_flag once;
        std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    struct Release {
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attributes;
        ~Release() {
            posix_spawn_file_actions_destroy(actions);
            posix_spawnattr_destroy(attributes);
        }
    } release{&actions, &attributes};
    // Our standard streams belong to the agent: the app gets none of them.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipe[1] >= 0) {
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A session of its own: the agent's terminal or process group ending
    // doesn't end the app. It starts with no signal blocked and SIGPIPE at
    // its default (ignored when its output is our pipe), whatever this
    // process did with them.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    if (pipe[1] < 0) sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    if (pipe[1] >= 0) ::close(pipe[1]);
    if (error != 0) {
        if (pipe[0] >= 0) ::close(pipe[0]);
        throw std::system_error(error, std::generic_category(), "start " + program.string());
    }
    // Reaped when it ends while we still run; after our end, init does.
    startDetachedThreadSoon([pid, fd = pipe[0]] { reap(pid, fd); });
    return pid;
}

std::optional<DetachedEnding> detachedEnding(pid_t pid, std::chrono::milliseconds wait) {
    auto& ends = detachedEnds();
    std::unique_lock held(ends.lock);
    ends.changed.wait_for(held, wait, [&] { return ends.endings.contains(pid); });
    const auto found = ends.endings.find(pid);
    if (found == ends.endings.end()) return std::nullopt;
    return found->second;
}

std::optional<int> detachedEnd(pid_t pid, std::chrono::milliseconds wait) {
    const auto ending = detachedEnding(pid, wait);
    if (!ending) return std::nullopt;
    return ending->status;
}

std::string endedHow(int status) {
    return ProcessEnd::ofWaitStatus(status).described(" (exit status {})", " (signal {})");
}

}  // namespace tolvane
