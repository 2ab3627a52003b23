#include "headless/DetachedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
    std::map<pid_t, int> statuses;
};

DetachedEnds& detachedEnds() {
    static auto* ends = new DetachedEnds;  // reapers may outlive static destruction
    return *ends;
}

}  // namespace

std::optional<std::filesystem::path> appProgramBeside(const std::filesystem::path& executable) {
    if (executable.empty()) return std::nullopt;
    auto installed = executable.parent_path() / appProgramName;
    if (::access(installed.c_str(), X_OK) == 0) return installed;
    return std::nullopt;
}

pid_t startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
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
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A session of its own: the agent's terminal or process group ending
    // doesn't end the app. It starts with no signal blocked and SIGPIPE at
    // its default, whatever this process did with them.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ); error != 0)
        throw std::system_error(error, std::generic_category(), "start " + program.string());
    // Reaped when it ends while we still run; after our end, init does.
    std::thread([pid] {
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (ended != pid) return;
        auto& ends = detachedEnds();
        {
            std::lock_guard held(ends.lock);
            ends.statuses[pid] = status;
        }
        ends.changed.notify_all();
    }).detach();
    return pid;
}

std::optional<int> detachedEnd(pid_t pid, std::chrono::milliseconds wait) {
    auto& ends = detachedEnds();
    std::unique_lock held(ends.lock);
    ends.changed.wait_for(held, wait, [&] { return ends.statuses.contains(pid); });
    const auto found = ends.statuses.find(pid);
    if (found == ends.statuses.end()) return std::nullopt;
    return found->second;
}

}  // namespace tolvane
