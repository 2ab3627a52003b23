#pragma once
// A folder laid out as /proc that ProcessList reads instead of /proc while
// the object lives: the kernel's boot time, the boot id, and the stat lines
// of the processes put in it. It plays what a test cannot do to the real
// machine: step the wall clock (which moves the boot time) or reboot.
#include <cstdint>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace tolvane::testing {

class FakeProcFolder {
public:
    FakeProcFolder();
    ~FakeProcFolder();
    FakeProcFolder(const FakeProcFolder&) = delete;
    FakeProcFolder& operator=(const FakeProcFolder&) = delete;

    // "btime" of /proc/stat, seconds since 1970.
    void setBootTime(std::uint64_t seconds);
    void setBootID(const std::string& id);
    // A process that started `startTicks` clock ticks after boot, in the
    // given state ('S' sleeping, 'Z' ended and not reaped).
    void setProcess(std::int32_t pid, std::uint64_t startTicks, char state = 'S');
    void removeProcess(std::int32_t pid);
    // The program the process runs: its "exe" link points at `path`.
    void setExecutable(std::int32_t pid, const std::string& path);

private:
    TempDir dir_;
};

}  // namespace tolvane::testing
