#include "cli/AppCommand.h"

#include <signal.h>

#include <thread>

namespace tolvane {

std::string appOpenText(const std::string& version, bool headless, std::int32_t pid) {
    return "Tolvane " + version + " is running" + (headless ? " headless (no window)" : "") + " (pid " +
           std::to_string(pid) + ").";
}

bool processExists(std::int32_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

bool waitUntilGone(std::int32_t pid, int checks, std::chrono::milliseconds interval) {
    for (int check = 0; check < checks && processExists(pid); ++check) std::this_thread::sleep_for(interval);
    return !processExists(pid);
}

}  // namespace tolvane
