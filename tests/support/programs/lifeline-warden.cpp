// Ends, once a test process ends, every process that carries the test's
// mark: TOLVANE_TEST_LIFELINE=<token> in the environment it started with.
//
//   lifeline-warden <token> [<folder>]
//
// With a folder (the test's own), it removes that folder too once those
// processes are gone, and first every temporary folder listed in its file
// `folders`, one path a line, as the test made them: nothing a killed test
// or a case that ended early made is left on the disk. Only a folder of
// this user named tolvane-…, not a link, is removed.
//
// The test (the program's parent) runs it as it starts and waits for it to
// exit; by then a process of its own watches the test, outside the test's
// process tree and session. So it outlives whatever ends the test — a
// SIGKILL from a test runner that kills the tree it knows, a Ctrl-C sent to
// the terminal's group — and it still finds the children that left that
// tree: daemons that forked and called setsid(), processes whose parent died
// first. The mark rides along in the environment that children inherit,
// which is why the stand-ins that start programs with an environment of
// their own carry it over.
//
// Exit status 0 once the watcher runs; anything else means the test is not
// watched.
//
//   lifeline-warden --now <token>
//
// Ends at once, while the test (its parent) still runs, every process that
// carries the test's mark and every one below the test in the process tree
// (a child started with an environment of its own, without the mark), but
// the test, itself and the warden that watches the test, which removes the
// test's folders once the test has gone: the test runs it as its tests have
// ended, so that nothing it started holds its exit or its output once it
// ends.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The pieces of the file at `path` between `separator`s, empty ones left
// out; none when it can't be read. No link is followed.
std::vector<std::string> piecesOf(const std::string& path, char separator) {
    std::vector<std::string> pieces;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return pieces;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, std::size_t(got));
    }
    ::close(fd);
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        if (end > at) pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

// Whether the environment the process started with holds `entry` exactly
// (a NUL-separated list, read from /proc).
bool carries(const char* pid, const std::string& entry) {
    const auto environment = piecesOf(std::string("/proc/") + pid + "/environ", '\0');
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
}

// A running process's parent; none for one that has ended (awaiting its
// reaper, it would be found again and again).
std::optional<long> runningParent(const char* pid) {
    const auto stat = piecesOf(std::string("/proc/") + pid + "/stat", '\0');
    if (stat.empty()) return std::nullopt;
    const auto close = stat[0].rfind(')');
    char state = 0;
    long parent = 0;
    if (close == std::string::npos || std::sscanf(stat[0].c_str() + close + 1, " %c %ld", &state, &parent) != 2 ||
        state == 'Z' || state == 'X')
        return std::nullopt;
    return parent;
}

// Whether the process is a warden watching the test of `token`, run as
// `lifeline-warden <token> [<folder>]`: it carries the test's mark (it
// started with the test's environment), but ending it would leave the
// test's folders behind.
bool watches(const char* pid, const std::string& token) {
    struct stat program, self;
    if (::stat((std::string("/proc/") + pid + "/exe").c_str(), &program) != 0 ||
        ::stat("/proc/self/exe", &self) != 0 || program.st_dev != self.st_dev || program.st_ino != self.st_ino)
        return false;
    const auto arguments = piecesOf(std::string("/proc/") + pid + "/cmdline", '\0');
    return (arguments.size() == 2 || arguments.size() == 3) && arguments[1] == token;
}

// Kills every process marked with `token` but this one and the warden that
// watches its test, and with `below` every running process below that one
// in the tree but it; the number found.
int killMarked(const std::string& token, pid_t below = 0) {
    const std::string entry = "TOLVANE_TEST_LIFELINE=" + token;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    const pid_t self = ::getpid();
    const uid_t uid = ::getuid();
    std::vector<long> marked;
    std::map<long, std::vector<long>> children;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        struct stat owner;
        if (::fstatat(::dirfd(proc), item->d_name, &owner, 0) != 0 || owner.st_uid != uid ||
            watches(item->d_name, token))
            continue;
        if (below > 0)
            if (const auto parent = runningParent(item->d_name); parent && pid != below) children[*parent].push_back(pid);
        // An ended process awaiting its reaper shows an empty environment.
        if (carries(item->d_name, entry)) marked.push_back(pid);
    }
    ::closedir(proc);
    for (std::vector<long> next{below}; !next.empty();) {
        const long at = next.back();
        next.pop_back();
        for (const long child : children[at]) {
            marked.push_back(child);
            next.push_back(child);
        }
    }
    std::sort(marked.begin(), marked.end());
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    for (const long pid : marked) ::kill(pid_t(pid), SIGKILL);
    return int(marked.size());
}

// Sweeps until a pass finds none, for a bounded time: a process being
// killed may still start another.
void sweep(const std::string& token, pid_t below, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (killMarked(token, below) > 0 && std::chrono::steady_clock::now() < deadline) {
        // A killed process shows its environment until the kernel has
        // taken it down.
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// Lets this user into every folder below `path` (a test may have taken a
// folder's permissions away), without following links.
int openUp(const char* path, const struct stat* info, int type, FTW*) {
    if (type == FTW_D || type == FTW_DNR) ::chmod(path, (info->st_mode & 07777) | S_IRWXU);
    return 0;
}

int removeOne(const char* path, const struct stat*, int type, FTW*) {
    if (type == FTW_DP || type == FTW_DNR || type == FTW_D)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

// Removes the test's folder with everything in it, if it is one: an
// absolute path to a folder (not a link) of this user named tolvane-….
void removeFolder(const char* folder) {
    struct stat info;
    const char* slash = std::strrchr(folder, '/');
    if (folder[0] != '/' || !slash || std::strncmp(slash + 1, "tolvane-", 8) != 0) return;
    if (::lstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return;
    ::nftw(folder, openUp, 16, FTW_PHYS | FTW_MOUNT);
    ::nftw(folder, removeOne, 16, FTW_PHYS | FTW_MOUNT | FTW_DEPTH);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--now") == 0 && argv[2][0] != '\0') {
        sweep(argv[2], ::getppid(), std::chrono::seconds(10));
        return 0;
    }
    if (argc < 2 || argc > 3 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: lifeline-warden <token> [<folder>] | lifeline-warden --now <token>\n");
        return 64;
    }
    // The test waits for this program, so it is alive while it is opened:
    // the descriptor names that process and no later one with its number.
    const int test = int(::syscall(SYS_pidfd_open, ::getppid(), 0));
    if (test < 0) {
        std::perror("lifeline-warden: pidfd_open");
        return 1;
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return 1;
    const pid_t watcher = ::fork();
    if (watcher < 0) return 1;
    if (watcher > 0) {
        // Exits once the watcher runs; it then belongs to init.
        ::close(ready[1]);
        char byte = 0;
        ssize_t got;
        do got = ::read(ready[0], &byte, 1);
        while (got < 0 && errno == EINTR);
        return got == 1 ? 0 : 1;
    }
    ::setsid();
    // Holds none of the test's descriptors but its own two: a runner waiting
    // for the test's output to close must not wait for the watcher.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    const unsigned low = unsigned(std::min(test, ready[1])), high = unsigned(std::max(test, ready[1]));
    ::syscall(SYS_close_range, 3U, low - 1, 0U);
    ::syscall(SYS_close_range, low + 1, high - 1, 0U);
    ::syscall(SYS_close_range, high + 1, ~0U, 0U);
    (void)!::write(ready[1], "r", 1);
    ::close(ready[1]);
    pollfd ended{test, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    // A process being killed may still start another, which carries the
    // mark too.
    sweep(argv[1], 0, std::chrono::seconds(30));
    if (argc == 3) {
        for (const auto& listed : piecesOf(std::string(argv[2]) + "/folders", '\n')) removeFolder(listed.c_str());
        removeFolder(argv[2]);
    }
    // The watcher is a fork of a program with threads (the framework's
    // alarms start at load), of which it has only its own: the exit
    // handlers and static destructors, written for the whole program, are
    // not run in it.
    ::_exit(0);
}
