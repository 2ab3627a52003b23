// What "launchctl list" prints inside a simulator: every process read has a
// positive id, and the list comes sorted by it.
#include "devicedata/LaunchctlProcesses.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto processes = processesFromLaunchctl(fuzz::text(data, size));
    for (std::size_t i = 0; i < processes.size(); ++i) {
        fuzz::check(processes[i].pid > 0, "a process has a positive id");
        fuzz::check(i == 0 || processes[i - 1].pid <= processes[i].pid, "processes come sorted by id");
        fuzz::check(processes[i].isApp == processes[i].bundleID.has_value(), "apps and only apps have a bundle");
    }
    return 0;
}
