#include "AppLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "foundation/Clock.h"
#include "foundation/Task.h"

extern char** environ;

namespace tolvane::bridge {

AppLauncher::AppLauncher(BridgeEnvironment environment, BridgeLog log, Timing timing)
    : environment_(std::move(environment)), log_(log), timing_(timing) {}

std::optional<std::filesystem::path> AppLauncher::appProgram() const {
    if (!environment_.appProgram.empty()) return std::filesystem::path(environment_.appProgram);
    if (environment_.endpointOverride) return std::nullopt;
    if (environment_.executable.empty()) return std::nullopt;
    const auto installed = environment_.executable.parent_path() / "Tolvane";
    if (::access(installed.c_str(), X_OK) == 0) return installed;
    return std::nullopt;
}

namespace {

// How long ago the file's contents last changed, when that can be read.
std::optional<Clock::WallTime> contentsChanged(const std::filesystem::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

std::optional<MCPEndpoint> AppLauncher::startAppAndWait(const EndpointReader& readEndpoint) const {
    const auto program = appProgram();
    if (!program) return std::nullopt;
    log_.line(std::string("a tool was called: starting Tolvane") + (environment_.headless ? " headless" : "") + "…");
    std::vector<std::string> arguments;
    if (environment_.headless) arguments.emplace_back("--headless");
    try {
        startDetached(*program, arguments);
    } catch (const std::system_error&) {
        // The wait below tells: no server comes, and the agent reads why.
    }
    for (int poll = 0; poll < timing_.polls; ++poll) {
        if (const auto endpoint = readEndpoint()) {
            if (isServing(*endpoint)) return endpoint;
            if (!endpoint->enabled && isAlive(endpoint->pid)) {
                const auto changed = contentsChanged(environment_.endpointFile);
                if (changed && Clock::shared()->now() - *changed < timing_.freshOff) failWith(offMessage);
            }
        }
        this_task::sleep(timing_.pause);
    }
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
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

}  // namespace tolvane::bridge
