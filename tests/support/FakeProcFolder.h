#pragma once
// A folder laid out as /proc, for a ProcessList rooted there: the kernel's
// boot time, the boot id, the stat lines of the processes put in it, their
// programs, and the TCP sockets they listen on. It plays what a test cannot
// do to the real machine: step the wall clock (which moves the boot time),
// reboot, or have a process of someone else's listen on a given port.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "platform/ProcessList.h"

namespace tolvane::testing {

class FakeProcFolder {
public:
    FakeProcFolder();

    const std::filesystem::path& root() const { return dir_.path(); }
    ProcessList processes(std::optional<ProcessList::Scope> scope = std::nullopt) const {
        return ProcessList(root(), std::move(scope));
    }

    // "btime" of /proc/stat, seconds since 1970.
    void setBootTime(std::uint64_t seconds);
    void setBootID(const std::string& id);
    // A process that started `startTicks` clock ticks after boot, in the
    // given state ('S' sleeping, 'Z' ended and not reaped).
    void setProcess(std::int32_t pid, std::uint64_t startTicks, char state = 'S');
    void removeProcess(std::int32_t pid);
    // The program the process runs: its "exe" link points at `path`.
    void setExecutable(std::int32_t pid, const std::string& path);
    // What its status file says: its parent and real user id, its process
    // group (none given: the one it heads) and its state, and the
    // environment it started with ("NAME=value" entries).
    void setStatus(std::int32_t pid, std::int32_t parent, std::uint32_t uid, std::int32_t group = 0,
                   char state = 'S');
    void setEnvironment(std::int32_t pid, const std::vector<std::string>& entries);
    // A TCP socket of the user `uid` listening at the address ("127.0.0.1",
    // "::1", …) and port, with the inode given, open in the process as
    // descriptor `fd`.
    void addListener(std::int32_t pid, int fd, const std::string& address, std::uint16_t port, std::uint64_t inode,
                     std::uint32_t uid = 1000);

private:
    TempDir dir_;
};

}  // namespace tolvane::testing
