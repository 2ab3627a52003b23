// Every process a test starts, and every one those start in turn, ends with
// the test however the test ends: the test marks its environment, which its
// children inherit, and the lifeline warden (tests/support/programs) kills
// whatever carries the mark once the test process has gone — a SIGKILL from
// a runner's time-out included, which no handler here would see. Daemons
// that leave the test's process tree (the adb server that `adb start-server`
// forks, the virtual device that the stand-in `xcrun simctl boot` leaves
// running) are found all the same. The mark also keeps the test's look at
// the machine's processes and listening sockets, and its programs', to the
// processes that carry it, and this computer's fonts, adb server, emulators
// and usbmuxd from the test (test-environment, beside this file, says how).
//
// Linked into every test program as an object of its own, since nothing
// names it. It holds the programs' main too.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "HeldPort.h"
#include "TestSupport.h"
#include "logging/Redactor.h"

extern char** environ;

namespace tolvane::testing {
namespace {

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
    auto* adb = new HeldPort;  // turned away for the rest of the process
    adb->turnAwayConnections();
    std::string source = sourcePath("").string();
    while (source.size() > 1 && source.back() == '/') source.pop_back();
    const std::pair<std::string, std::string> places[] = {
        {"{own}", own.string()}, {"{adb}", adb->text()}, {"{source}", source}};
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

// The test marks its environment with a token of its own, which its
// children inherit, and the warden kills whatever carries it once this
// process has gone. This process started without the mark, so only it sees
// itself in a look kept to the mark: a listener a program it starts must
// find is held by a child.
class TestLifeline : public ::testing::Environment {
    void SetUp() override {
        // A death test's child that runs this program again keeps its
        // parent's environment and mark: the folders it shares with the
        // test are where the test finds them, and it goes with the test.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The number alone could come again once this process has gone.
        const std::string token = std::to_string(::getpid()) + "." + std::to_string(now.tv_sec) + "." +
                                  std::to_string(now.tv_nsec);
        ::setenv("TOLVANE_TEST_LIFELINE", token.c_str(), 1);
        // The warden also removes the process's own folder and the
        // temporary folders it lists.
        std::string own = setTestEnvironment().string();
        const auto warden = binPath("lifeline-warden").string();
        std::string name = "lifeline-warden";
        char* argv[] = {name.data(), const_cast<char*>(token.c_str()), own.data(), nullptr};
        pid_t pid = -1;
        if (const int error = ::posix_spawn(&pid, warden.c_str(), nullptr, nullptr, argv, environ); error != 0) {
            ADD_FAILURE() << "cannot start " << warden << ": " << std::strerror(error);
            return;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ADD_FAILURE() << warden << " did not start watching this test (status " << status << ")";
    }
};

[[maybe_unused]] const auto* const lifeline = ::testing::AddGlobalTestEnvironment(new TestLifeline);

// No test reads the log through the names earlier tests taught its
// redaction: every device a registry lists has its names and identifiers
// replaced by its tag in every later line, for the rest of the process, so
// a device named "AUTO" in one test turned another's "auto-reconnect" into
// a tag. Each test starts from the list the process started with, before
// its fixture is made.
class FreshRedaction : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { Redactor::resetListForTesting(); }
};

}  // namespace
}  // namespace tolvane::testing

// The framework's tasks run on detached threads, and a test may end while a
// session it started is still on its way (loading the decoder libraries, say).
// Ending the process without running its static destructors and library
// finalisers keeps such a thread from meeting a half torn-down process: a
// dlopen then runs GLib's type set-up a second time and aborts. The thread
// sanitiser reports its findings in those finalisers, so its builds end the
// usual way. The temporary folders that statics hold go all the same.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new tolvane::testing::FreshRedaction);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return status;
#else
    std::fflush(nullptr);
    tolvane::testing::removeTempDirsStillHeld();
    std::_Exit(status);
#endif
}
