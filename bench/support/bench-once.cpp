// Runs a benchmark program or script once, briefly, as CI's test of it
// (bench/CMakeLists.txt), and fails unless it ends with status 0 having
// ended everything it started:
//
//   bench-once [--full] [--limit <seconds>] [--grace <seconds>] <program> [arguments...]
//
// The benchmark runs with TOLVANE_BENCH_BRIEF=1 (bench/BenchRun.h) in a
// process group of its own, marked with a lifeline of this program's
// (TOLVANE_TEST_LIFELINE), which it keeps and every process it starts
// inherits; and this program is the subreaper of whatever leaves the
// benchmark's tree. Once the benchmark has ended, every process still
// alive that carries the mark, or that came to this program as an orphan,
// is left behind: after a grace for one that is on its way out (15 s), each
// is named, killed, and the run fails. A benchmark still running after the
// limit (100 s; the test runner's own is 120) is killed and fails the run.
// A lifeline warden watches this program as well, so a runner that kills
// it leaves nothing behind either. --full runs the benchmark as its figures
// are taken, not briefly, with the same checks (and a limit to suit).
//
//   build-release/bin/bench-once --full --limit 600 build-release/bin/CanvasBench
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* lifelineVariable = "TOLVANE_TEST_LIFELINE";

void nap() {
    const timespec wait{0, 20'000'000};
    ::nanosleep(&wait, nullptr);
}

std::string readWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether the environment the process started with holds `entry` exactly.
bool carries(const std::string& pid, const std::string& entry) {
    const auto text = readWhole("/proc/" + pid + "/environ");
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\0', at);
        const auto length = (end == std::string::npos ? text.size() : end) - at;
        if (text.compare(at, length, entry) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

struct Process {
    pid_t pid;
    std::string name;  // its command line
};

// Processes of this user, not yet ended, that carry the mark or whose
// parent is this program, but for `except`.
std::vector<Process> leftOver(const std::string& mark, pid_t except) {
    std::vector<Process> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const pid_t self = ::getpid();
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self || pid == except) continue;
        struct stat owner;
        if (::fstatat(::dirfd(proc), item->d_name, &owner, 0) != 0 || owner.st_uid != ::getuid()) continue;
        const auto stat = readWhole(std::string("/proc/") + item->d_name + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z' || state == 'X')
            continue;
        if (parent != self && !carries(item->d_name, mark)) continue;
        auto command = readWhole(std::string("/proc/") + item->d_name + "/cmdline");
        for (auto& c : command)
            if (c == '\0') c = ' ';
        found.push_back({pid_t(pid), command});
    }
    ::closedir(proc);
    return found;
}

// Reaps whatever of this program's children has ended; the benchmark's
// status once it has.
void reap(pid_t benchmark, std::optional<int>& status) {
    for (;;) {
        int ended = 0;
        const pid_t pid = ::waitpid(-1, &ended, WNOHANG);
        if (pid <= 0) return;
        if (pid == benchmark) status = ended;
    }
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
    return "wait status " + std::to_string(status);
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench-once [--full] [--limit <seconds>] [--grace <seconds>] <program> [arguments...]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    auto limit = std::chrono::seconds(100);
    // Time for a process the benchmark ended, but did not wait for, to go.
    auto grace = std::chrono::seconds(15);
    bool brief = true;
    while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
        const std::string option = argv[first++];
        if (option == "--full") {
            brief = false;
            continue;
        }
        if (first >= argc) return usage();
        const auto seconds = std::chrono::seconds(std::atoi(argv[first++]));
        if (option == "--limit" && seconds.count() > 0)
            limit = seconds;
        else if (option == "--grace" && seconds.count() > 0)
            grace = seconds;
        else
            return usage();
    }
    if (first >= argc) return usage();

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string token = "bench-once." + std::to_string(::getpid()) + "." + std::to_string(now.tv_sec) + "." +
                              std::to_string(now.tv_nsec);
    const std::string mark = std::string(lifelineVariable) + "=" + token;

    // This program's own warden, started before the mark is set so that
    // the watcher it leaves carries none and is no orphan of this program.
    ::unsetenv(lifelineVariable);
    {
        const auto warden = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lifeline-warden").string();
        std::string name = "lifeline-warden";
        char* wardenArgv[] = {name.data(), const_cast<char*>(token.c_str()), nullptr};
        pid_t pid = -1;
        if (const int failed = ::posix_spawn(&pid, warden.c_str(), nullptr, nullptr, wardenArgv, environ); failed) {
            std::fprintf(stderr, "bench-once: cannot start %s: %s\n", warden.c_str(), std::strerror(failed));
            return 1;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench-once: %s did not start watching (%s)\n", warden.c_str(),
                         describe(status).c_str());
            return 1;
        }
    }
    ::setenv(lifelineVariable, token.c_str(), 1);
    if (brief)
        ::setenv("TOLVANE_BENCH_BRIEF", "1", 1);
    else
        ::unsetenv("TOLVANE_BENCH_BRIEF");
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("bench-once: PR_SET_CHILD_SUBREAPER");
        return 1;
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t benchmark = -1;
    const int failed = ::posix_spawnp(&benchmark, argv[first], nullptr, &attributes, argv + first, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed) {
        std::fprintf(stderr, "bench-once: cannot start %s: %s\n", argv[first], std::strerror(failed));
        return 1;
    }

    const auto started = Clock::now();
    std::optional<int> status;
    bool killed = false;
    while (!status) {
        reap(benchmark, status);
        if (status) break;
        if (!killed && Clock::now() - started > limit) {
            std::fprintf(stderr, "bench-once: %s still running after %lld s: killed\n", argv[first],
                         static_cast<long long>(limit.count()));
            ::kill(-benchmark, SIGKILL);
            ::kill(benchmark, SIGKILL);
            killed = true;
        }
        nap();
    }
    const double took = std::chrono::duration<double>(Clock::now() - started).count();

    // What outlives the benchmark, once those on their way out have gone.
    std::vector<Process> left = leftOver(mark, benchmark);
    for (const auto deadline = Clock::now() + grace; !left.empty() && Clock::now() < deadline;) {
        nap();
        reap(benchmark, status);
        left = leftOver(mark, benchmark);
    }
    for (const auto& process : left) {
        std::fprintf(stderr, "bench-once: left running: %d %s\n", int(process.pid), process.name.c_str());
        ::kill(process.pid, SIGKILL);
    }
    // Reaps those that were this program's.
    for (const auto deadline = Clock::now() + grace; !left.empty() && Clock::now() < deadline;) {
        reap(benchmark, status);
        if (leftOver(mark, benchmark).empty()) break;
        nap();
    }

    const bool clean = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    std::fprintf(stderr, "bench-once: %s ended with %s after %.1f s%s\n", argv[first], describe(*status).c_str(),
                 took, left.empty() ? "" : ", leaving processes running");
    return clean && left.empty() ? 0 : 1;
}
