// Writes the descriptors it was started with, one "<number> <target>" line
// each in order, to the file its first argument names (else the one
// TOLVANE_DESCRIPTOR_REPORT names), whole under a temporary name and then
// renamed, and exits: what a child of the program under test was given.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

int main(int argc, char** argv) {
    const char* report = argc > 1 ? argv[1] : std::getenv("TOLVANE_DESCRIPTOR_REPORT");
    if (!report) return 64;
    std::map<int, std::string> open;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return 1;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == ::dirfd(folder)) continue;
        char target[4096];
        const auto length = ::readlinkat(::dirfd(folder), entry->d_name, target, sizeof target - 1);
        open[fd] = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
    }
    ::closedir(folder);
    std::string text;
    for (const auto& [fd, target] : open) text += std::to_string(fd) + " " + target + "\n";
    const std::string temporary = std::string(report) + ".part";
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 1;
    ::close(out);
    return std::rename(temporary.c_str(), report) == 0 ? 0 : 1;
}
