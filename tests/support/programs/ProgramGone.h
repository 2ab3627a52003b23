#pragma once
// For the stand-in apps that tolvane-cli opens as processes of their own (no
// children of the test, so no test ends them): each waits for its stop
// signals, and ends by itself once its program file is gone with the test's
// folder, so a test that ends early leaves no copy behind for later tests to
// take for the app.
#include <csignal>
#include <cstddef>
#include <ctime>
#include <string>

#include <unistd.h>

namespace standin {

inline bool programIsGone() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return false;
    const std::string program(path, static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    return program.size() > deleted.size() &&
           program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0;
}

// One of the (blocked) signals, or 0 once the program file is gone.
inline int nextSignalWhileProgramLives(const sigset_t& signals) {
    for (;;) {
        const timespec second{1, 0};
        const int received = sigtimedwait(&signals, nullptr, &second);
        if (received > 0) return received;
        if (programIsGone()) return 0;
    }
}

}  // namespace standin
