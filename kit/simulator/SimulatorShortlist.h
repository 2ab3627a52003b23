#pragma once
// Which simulator and emulator records the device list shows by default:
// the running and kept ones, then the most recently used, then the newest
// others, up to a small number.
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

struct DeviceRecord;

namespace SimulatorShortlist {

constexpr std::size_t size = 5;    // filled up to this many
constexpr std::size_t recent = 3;  // of which up to this many by last use

// The records to show, in display order. Running and kept records all come
// first (in order of last use), so more than `size` may come back. Each UDID
// appears once.
std::vector<DeviceRecord> pick(const std::vector<DeviceRecord>& records, const std::set<std::string>& keeping);

}  // namespace SimulatorShortlist
}  // namespace tolvane
