#pragma once
// Where the registry gets the CoreDevice listing from.
#include <vector>

#include "devices/CoreDeviceInfo.h"
#include "foundation/Clock.h"

namespace tolvane {

class CoreDeviceSource {
public:
    virtual ~CoreDeviceSource() = default;
    // The devices CoreDevice knows at `now`, in its order. Blocks; throws
    // when the listing fails, with the tool's own words in the error.
    virtual std::vector<CoreDeviceInfo> list(Clock::WallTime now) = 0;
};

}  // namespace tolvane
