// Runs a program that isn't a test program in the environment test programs
// keep to (TestEnvironment.h): its own HOME and folders, none of this
// computer's device services, and a lifeline that ends whatever it starts
// with it. The suite runs the benchmarks' brief runs, the fuzz corpus
// replays and the scripts' tests through it.
//
//   in-test-environment <program> [arguments...]
//
// It ends as the program ended: with its status, or by its signal; and
// before it ends, whatever the program started that still runs ends, a
// process that shed the mark and left the program's tree included (this is
// its subreaper), so that none holds the runner's output open.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "TestEnvironment.h"
#include "platform/ProcessEnd.h"

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: in-test-environment <program> [arguments...]\n");
        return 64;
    }
    try {
        tolvane::testing::enterTestEnvironment();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "in-test-environment: %s\n", error.what());
        return 70;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = -1;
    if (const int error = ::posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ); error != 0) {
        std::fprintf(stderr, "in-test-environment: cannot start %s: %s\n", argv[1], std::strerror(error));
        return 127;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    tolvane::testing::endWhatThisProcessStarted();
    const auto ended = tolvane::ProcessEnd::ofWaitStatus(status);
    if (ended.signalled()) {
        ::signal(ended.number, SIG_DFL);
        ::raise(ended.number);
    }
    return ended.exited() ? ended.number : 1;
}
