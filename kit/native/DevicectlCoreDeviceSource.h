#pragma once
// The CoreDevice listing as devicectl's "list devices" gives it. It also asks
// for the wireless devices that wait to be paired (Apple TVs) while devicectl
// takes that option: a devicectl that refuses it is never asked again in this
// process, and one whose listing with it keeps failing is left alone for five
// minutes after the third failure in a row.
#include <cstdint>
#include <optional>

#include "native/CoreDeviceSource.h"

namespace tolvane {

class DevicectlCoreDeviceSource : public CoreDeviceSource {
  public:
    // What the process has learnt about the pairable-devices option; one
    // value for the whole process, shared by every source.
    struct PairableOption {
        bool refused = false;
        std::int64_t failures = 0;  // failed listings with the option in a row
        std::optional<Clock::WallTime> pausedUntil;

        bool operator==(const PairableOption&) const = default;
    };

    std::vector<CoreDeviceInfo> list(Clock::WallTime now) override;

    static PairableOption pairableOption();
    static void setPairableOptionForTesting(PairableOption option);
};

}  // namespace tolvane
