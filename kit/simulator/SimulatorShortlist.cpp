#include "simulator/SimulatorShortlist.h"

#include <algorithm>

#include "devices/DeviceRecord.h"
#include "foundation/Text.h"

namespace tolvane::SimulatorShortlist {

namespace {

bool isRunning(const DeviceRecord& record) {
    if (record.simulator && record.simulator->isRunning()) return true;
    return record.emulator && record.emulator->state != AndroidEmulator::State::shutdown;
}

// Newest OS first, then phones before watches before tablets, then the
// higher product type, then the name as the file manager orders it.
bool newerFirst(const DeviceRecord& a, const DeviceRecord& b) {
    int version = text::compareNumeric(a.osVersion.value_or(""), b.osVersion.value_or(""));
    if (version != 0) return version > 0;
    if (a.isTablet() != b.isTablet()) return !a.isTablet();
    if (a.isWatch() != b.isWatch()) return !a.isWatch();
    int product = text::compareNumeric(a.productType.value_or(""), b.productType.value_or(""));
    if (product != 0) return product > 0;
    return text::localizedStandardCompare(a.name, b.name) < 0;
}

}  // namespace

std::vector<DeviceRecord> pick(const std::vector<DeviceRecord>& records, const std::set<std::string>& keeping) {
    auto byUse = records;
    std::stable_sort(byUse.begin(), byUse.end(), [](const DeviceRecord& a, const DeviceRecord& b) {
        auto earliest = Clock::WallTime::min();
        return a.lastUsedAt().value_or(earliest) > b.lastUsedAt().value_or(earliest);
    });

    std::vector<DeviceRecord> result;
    std::set<std::string> taken;
    auto add = [&](const DeviceRecord& record) {
        if (taken.insert(record.udid.text()).second) result.push_back(record);
    };
    for (const auto& record : byUse)
        if (isRunning(record) || keeping.contains(record.udid.text())) add(record);
    for (const auto& record : byUse)
        if (record.lastUsedAt() && result.size() < recent) add(record);

    auto byNewness = records;
    std::stable_sort(byNewness.begin(), byNewness.end(), newerFirst);
    for (const auto& record : byNewness)
        if (result.size() < size) add(record);
    return result;
}

}  // namespace tolvane::SimulatorShortlist
