#pragma once
// How many threads of this process carry a name (as /proc shows it: at most
// 15 bytes), for tests that check a reader thread has ended.
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane::testing {

inline int threadsNamed(const std::string& name) {
    int count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
        std::ifstream comm(it->path() / "comm");
        std::string shown;
        std::getline(comm, shown);
        if (shown == name.substr(0, 15)) ++count;
    }
    return count;
}

}  // namespace tolvane::testing
