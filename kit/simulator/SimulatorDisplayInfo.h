#pragma once
// What a booted simulator's display-information service says about its
// screen: which display is active, the scale the interface is drawn at, how
// it is turned, and the point size Display Zoom makes it. Plus the request
// that asks for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Geometry.h"
#include "private/XpcValue.h"

namespace tolvane {

class SimDevice;

struct SimulatorDisplayInfo {
    std::optional<double> pointScale;           // pixels per point of the chosen display
    std::optional<std::int64_t> quarterTurns;   // 0 … 3
    std::optional<std::int64_t> activeDisplayID;
    std::optional<Size> zoomedPoints;           // only when Display Zoom enlarges the interface

    static constexpr const char* service = "com.apple.coredevice.feature.getdisplayinfo";

    SimulatorDisplayInfo() = default;
    // Reads an answer's "CoreDevice.output" dictionary; never fails (what
    // can't be read stays absent).
    explicit SimulatorDisplayInfo(const priv::XpcValue& output);

    // Asks the simulator over a connection of its own (10 s). Fails with the
    // connection's errors, or "The simulator's display information came
    // back empty" when the answer has no output.
    static SimulatorDisplayInfo read(const SimDevice& device);

    bool operator==(const SimulatorDisplayInfo&) const = default;
};

// The CoreDevice version a request names.
struct CoreDeviceVersion {
    std::vector<std::uint64_t> components;  // the dot-separated numbers, in order
    std::string stringValue;

    static constexpr const char* fallback = "651.13.5";
    static constexpr const char* bundle = "/Library/Developer/PrivateFrameworks/CoreDevice.framework";

    explicit CoreDeviceVersion(std::string text);
    // The installed CoreDevice's bundle version, else the fallback.
    static CoreDeviceVersion installed();

    bool operator==(const CoreDeviceVersion&) const = default;
};

// The request for a simulator's display information: `udid` as read (empty
// when it couldn't be), a new invocation UUID each time.
priv::XpcValue displayInfoRequest(const std::string& udid,
                                  const CoreDeviceVersion& version = CoreDeviceVersion::installed());

}  // namespace tolvane
