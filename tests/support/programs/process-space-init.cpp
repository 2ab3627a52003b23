// process-space-init: the first process of a test's process space (a PID
// namespace). Like any init it takes in the orphans of the space and reaps
// them, so a process that has ended is gone from the space's /proc, as it is
// on a machine. Ends on SIGTERM, SIGINT or SIGHUP, and the space with it.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGCHLD);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (signal != SIGCHLD) return 0;
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}
