#pragma once
// Tunnel holder processes an earlier run left behind: devicectl
// notification observers named "com.vantorel.tolvane.hold" whose parent is
// gone. The first session of a process ends them, in the background.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::bridge::coredevice {

// The process ids, in order, of the leftover holders that the ps listing
// (lines of pid, ppid and command line) shows.
std::vector<std::int32_t> leftoverHolders(std::string_view psOutput);

// Lists the leftover holders now ("/bin/ps -axo pid=,ppid=,command=");
// empty when ps can't be run or shows none.
std::vector<std::int32_t> listLeftoverHolders();
// The same with that ps, run in that whole environment: for a thread of its
// own, which must not read the process's environment while it may change.
std::vector<std::int32_t> listLeftoverHolders(const std::string& ps,
                                              const std::map<std::string, std::string>& environment);

// The clean-up itself, with its steps given: lists the holders, interrupts
// each, pauses, lists again and kills those found both times.
void endListedHolders(const std::function<std::vector<std::int32_t>()>& list,
                      const std::function<void(std::int32_t pid, int signal)>& send,
                      const std::function<void()>& pause);

// The first call of the process starts the thread "tolvane-leftover-holders"
// that interrupts the leftover holders, lists them again 2 seconds later
// and kills those still there; later calls do nothing. Never waits.
void endLeftoverHolders();

}  // namespace tolvane::bridge::coredevice
