// Every process a test starts, and every one those start in turn, ends with
// the test however the test ends: the test marks its environment, which its
// children inherit, and the lifeline warden (tests/support/programs) kills
// whatever carries the mark once the test process has gone — a SIGKILL from
// a runner's time-out included, which no handler here would see. Daemons
// that leave the test's process tree (the adb server that `adb start-server`
// forks, the virtual device that the stand-in `xcrun simctl boot` leaves
// running) are found all the same.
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
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

extern char** environ;

namespace tolvane::testing {
namespace {

class TestLifeline : public ::testing::Environment {
    void SetUp() override {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The number alone could come again once this process has gone.
        const std::string token = std::to_string(::getpid()) + "." + std::to_string(now.tv_sec) + "." +
                                  std::to_string(now.tv_nsec);
        ::setenv("TOLVANE_TEST_LIFELINE", token.c_str(), 1);
        const auto warden = binPath("lifeline-warden").string();
        std::string name = "lifeline-warden";
        char* argv[] = {name.data(), const_cast<char*>(token.c_str()), nullptr};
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

}  // namespace
}  // namespace tolvane::testing

// The framework's tasks run on detached threads, and a test may end while a
// session it started is still on its way (loading the decoder libraries, say).
// Ending the process without running its static destructors and library
// finalisers keeps such a thread from meeting a half torn-down process: a
// dlopen then runs GLib's type set-up a second time and aborts. The thread
// sanitiser reports its findings in those finalisers, so its builds end the
// usual way.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return status;
#else
    std::fflush(nullptr);
    std::_Exit(status);
#endif
}
