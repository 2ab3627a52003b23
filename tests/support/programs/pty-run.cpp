// pty-run PROGRAM [ARGUMENTS...]: runs the program in a new session whose
// controlling terminal is a pseudo-terminal of its own, as a person's
// terminal runs it. What this program reads on its standard input is typed
// at that terminal; what the program writes there comes out on this
// program's standard output, unchanged (the terminal is raw: no echo, no
// line-ending translation). Ends with the program's status, or 128 plus
// the signal that ended it. Tests drive it like any child.
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool ptyRunCopy(int from, int to) {
    char bytes[4096];
    const ssize_t count = ::read(from, bytes, sizeof bytes);
    if (count <= 0) return false;
    for (ssize_t done = 0; done < count;) {
        const ssize_t written = ::write(to, bytes + done, static_cast<size_t>(count - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: pty-run PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    termios raw{};
    cfmakeraw(&raw);
    winsize size{24, 100, 0, 0};
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, &raw, &size);
    if (child < 0) {
        perror("pty-run: forkpty");
        return 2;
    }
    if (child == 0) {
        execv(argv[1], argv + 1);
        perror("pty-run: exec");
        _exit(127);
    }
    // The program's end is looked for between reads: a child of the program
    // may keep the terminal open after the program is gone.
    bool input = true;
    int status = 0;
    bool ended = false;
    while (!ended) {
        pollfd watched[2] = {{master, POLLIN, 0}, {0, input ? short(POLLIN) : short(0), 0}};
        const int ready = ::poll(watched, input ? 2 : 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if (watched[0].revents && !ptyRunCopy(master, 1)) break;  // the program's side is closed
            if (input && watched[1].revents && !ptyRunCopy(0, master)) input = false;
        }
        ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    if (ended) {
        // What the program wrote before it ended.
        pollfd rest{master, POLLIN, 0};
        while (::poll(&rest, 1, 0) > 0 && ptyRunCopy(master, 1)) {
        }
    } else {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
