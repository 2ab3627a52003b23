#pragma once
// What the interface check of a real device's engine keeps between checks,
// and what one check hands back to be logged and applied once the engine's
// lock is released.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tolvane {

struct NativeInterfaceCheckState {
    // The "as of" time of the newest tree a check used; older trees are
    // passed over.
    double treeAsOf = 0;
};

// A check that changed what the display report's turns are taken to be:
// the turns taken before, the report's own turns and the report to apply
// again.
struct NativeInterfaceChange {
    std::int64_t previous = 0;
    std::int64_t reported = 0;
    nlohmann::json report;
};

}  // namespace tolvane
