// How a child ended, read from what waitpid gave for real children: an exit
// with its status, an end by a signal, and a stop, which is no end; the exit
// codes a shell and the platform's termination status read from each, and
// the end in a caller's words.
#include "platform/ProcessEnd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tolvane {
namespace {

// waitpid's status for a child that exits with `code` or raises `signal`;
// one that stops is seen stopped (WUNTRACED), then ended and reaped.
int waitStatusOf(int code, int signal) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (signal != 0) {
            // Whatever the test program ignores or blocks, the signal has its way.
            ::signal(signal, SIG_DFL);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signal);
            ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
            ::raise(signal);
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (WIFSTOPPED(status)) {
        ::kill(child, SIGKILL);
        int ended = 0;
        while (::waitpid(child, &ended, 0) < 0 && errno == EINTR) {
        }
    }
    return status;
}

TEST(ProcessEnd, ReadsHowARealChildEndedAndTellsItInTheCallersWords) {
    struct Case {
        int code;
        int signal;
        ProcessEnd::How how;
        int number;
        int shellCode;
        int terminationStatus;
        std::string words;
    };
    using How = ProcessEnd::How;
    for (const auto& c : {
             Case{0, 0, How::exited, 0, 0, 0, "exited (status 0)"},
             Case{64, 0, How::exited, 64, 64, 64, "exited (status 64)"},
             Case{0, SIGKILL, How::signalled, 9, 137, 9, "crashed (signal 9)"},
             Case{0, SIGINT, How::signalled, 2, 130, 2, "crashed (signal 2)"},
             Case{0, SIGSTOP, How::neither, 0, 1, 1, "gone"},
         }) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.signal));
        const auto end = ProcessEnd::ofWaitStatus(waitStatusOf(c.code, c.signal));
        EXPECT_EQ(end.how, c.how);
        EXPECT_EQ(end.number, c.number);
        EXPECT_EQ(end.shellCode(), c.shellCode);
        EXPECT_EQ(end.terminationStatus(), c.terminationStatus);
        EXPECT_EQ(end.described("exited (status {})", "crashed (signal {})", "gone"), c.words);
    }
    const auto killed = ProcessEnd::ofWaitStatus(waitStatusOf(0, SIGKILL));
    EXPECT_EQ(killed.signalName(), "SIGKILL");
    EXPECT_EQ(killed.described(" (exit status {})", " (signal {})"), " (signal 9)");
    EXPECT_EQ(ProcessEnd::ofWaitStatus(waitStatusOf(3, 0)).described(" (exit status {})", " (signal {})"),
              " (exit status 3)");
}

}  // namespace
}  // namespace tolvane
