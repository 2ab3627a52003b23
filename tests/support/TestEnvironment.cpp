#include "TestEnvironment.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "HeldPort.h"
#include "TestSupport.h"
#include "platform/ProcessEnd.h"

extern char** environ;

namespace tolvane::testing {
namespace {

std::string& ownToken() {
    static std::string token;
    return token;
}

// Runs the lifeline warden with `arguments` and waits for it; throws when it
// can't be started or fails.
void runWarden(std::vector<std::string> arguments) {
    const auto warden = binPath("lifeline-warden").string();
    arguments.insert(arguments.begin(), "lifeline-warden");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, warden.c_str(), nullptr, nullptr, argv.data(), environ); error != 0)
        throw std::runtime_error("cannot start " + warden + ": " + std::strerror(error));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (const auto ended = ProcessEnd::ofWaitStatus(status); !ended.exited() || ended.number != 0)
        throw std::runtime_error(warden + " failed" + ended.described(" (exit status {})", " (signal {})"));
}

// The environment the test and everything it starts keep to, as
// tests/support/lifeline/test-environment says (the node scenarios read the
// same file): the machine's processes, fonts, device services and the
// user's own files are not the test's. A value's {own} is a folder of this
// process's own (the answer), {adb} a port that turns every client away and
// {source} the source tree.
std::filesystem::path setTestEnvironment() {
    // Not a TempDir: the warden removes it once this process has gone,
    // after the folders it lists, which a TempDir that could not be removed
    // here (a child wrote on into it) leaves to it.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path own = pattern;
    for (const char* folder : {"run", "avd", "home", "config", "data", "state", "cache"}) {
        std::filesystem::create_directories(own / folder);
        std::filesystem::permissions(own / folder, std::filesystem::perms::owner_all);
    }
    const auto& adb = HeldPort::turnedAwayForTheProcess();
    std::string source = sourcePath("").string();
    while (source.size() > 1 && source.back() == '/') source.pop_back();
    const std::pair<std::string, std::string> places[] = {
        {"{own}", own.string()}, {"{adb}", adb.text()}, {"{source}", source}};
    std::ifstream file(sourcePath("tests/support/lifeline/test-environment"));
    if (!file) throw std::runtime_error("can't read tests/support/lifeline/test-environment");
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            ::unsetenv(line.c_str());
            continue;
        }
        std::string value = line.substr(equals + 1);
        for (const auto& [place, text] : places)
            for (auto at = value.find(place); at != std::string::npos; at = value.find(place, at + text.size()))
                value.replace(at, place.size(), text);
        ::setenv(line.substr(0, equals).c_str(), value.c_str(), 1);
    }
    return own;
}

}  // namespace

// The mark is a token of this process's own; the warden kills whatever
// carries it once this process has gone. This process started without the
// mark, so only it sees itself in a look kept to the mark: a listener a
// program it starts must find is held by a child.
void enterTestEnvironment() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The number alone could come again once this process has gone.
    const std::string token =
        std::to_string(::getpid()) + "." + std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec);
    ::setenv("TOLVANE_TEST_LIFELINE", token.c_str(), 1);
    // The warden also removes the process's own folder and the temporary
    // folders it lists.
    const auto own = setTestEnvironment().string();
    try {
        runWarden({token, own});
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string(error.what()) + ": this process is not watched");
    }
    ownToken() = token;
}

void endWhatThisProcessStarted() {
    if (ownToken().empty()) return;
    try {
        runWarden({"--now", ownToken()});
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "%s: what this process started may still run\n", error.what());
    }
}

}  // namespace tolvane::testing
