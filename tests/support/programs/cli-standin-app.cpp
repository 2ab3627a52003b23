// Plays a running copy of the app for tolvane-cli's tests, copied into a
// test's install prefix as bin/Tolvane. It only runs: the tests answer the
// command-line exchange themselves. It ends by itself once its program
// file is gone (see ProgramGone.h). Like the app, it first takes the lock
// of its data folder ($XDG_DATA_HOME/Tolvane/app.lock), and ends with status
// 69 when another copy holds it.
//
//   Tolvane [arguments…]
//     TOLVANE_STANDIN_RECORD=<file>   appends a line to the file: its pid, ":"
//                                     and its arguments, each after a blank
//     TOLVANE_STANDIN_TERM=exit       SIGTERM ends it at once (the default)
//     TOLVANE_STANDIN_TERM=ignore     SIGTERM is ignored: a dialog holds it
//     TOLVANE_STANDIN_TERM=after:<ms> SIGTERM ends it that much later
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <unistd.h>

#include "AppLockHeld.h"
#include "ProgramGone.h"

int main(int argc, char** argv) {
    if (!standin::takeTheAppLock()) return 69;
    if (const char* record = std::getenv("TOLVANE_STANDIN_RECORD"); record && *record) {
        std::ofstream file(record, std::ios::app);
        file << getpid() << ":";
        for (int i = 1; i < argc; ++i) file << " " << argv[i];
        file << "\n";
    }
    const char* term = std::getenv("TOLVANE_STANDIN_TERM");
    const std::string onTerm = term ? term : "exit";
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    for (;;) {
        const int received = standin::nextSignalWhileProgramLives(signals);
        if (received == 0) return 0;
        if (received == SIGTERM && onTerm == "ignore") continue;
        if (received == SIGTERM && onTerm.rfind("after:", 0) == 0) {
            const long ms = std::strtol(onTerm.c_str() + 6, nullptr, 10);
            timespec pause{ms / 1000, (ms % 1000) * 1000000};
            while (nanosleep(&pause, &pause) != 0) {
            }
        }
        return 0;
    }
}
