#pragma once
// The lock the app takes on its data folder ($XDG_DATA_HOME/Tolvane/app.lock,
// flock exclusive, its pid written in it), taken the same way by the
// stand-ins that play a running copy: tolvane-cli recognises the app of
// its environment by it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace standin {

// Held for the rest of the run; false when another copy holds it.
inline bool takeTheAppLock() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string folder = data && *data ? std::string(data) : std::string(home ? home : "") + "/.local/share";
    ::mkdir(folder.c_str(), 0700);
    folder += "/Tolvane";
    ::mkdir(folder.c_str(), 0700);
    const std::string lock = folder + "/app.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]] const auto written = ::write(fd, pid.data(), pid.size());
    return true;
}

}  // namespace standin
