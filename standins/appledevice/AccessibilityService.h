#pragma once
// The virtual iPhone's remote accessibility service,
// "com.apple.accessibility.axAuditDaemon.remoteAXService": DTX on the root
// channel of a plain tunnel connection. It answers the host's version
// calls, sends the tree of what the screen shows (read from its
// description) once the host asks with "clientNeedsAccessibility:" and
// again after every change, until the host says goodbye; and presses an
// element ("processDataFromHost:") by tapping the screen at its centre,
// answering whether the tap hit something.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::appledevice {

class DeviceState;

// One screen as a tree dump.
struct ScreenTree {
    std::vector<std::uint8_t> dump;
    // Each element's object ID and the point a press taps.
    std::map<std::uint64_t, std::pair<double, double>> centres;
};

// The dump of a screen described as DeviceScreen::describeJson() does, the
// application (or the home screen) carrying `pid`, its interface at the
// orientation code `orientation` (1 portrait … 4 landscape right) and
// standing `turns` quarter turns on the upright panel the description's
// frames are in (screens/InterfaceTurns.h).
ScreenTree screenTree(const std::string& describeJson, std::int64_t pid, std::int64_t orientation = 1,
                      int turns = 0);

class AccessibilityService {
  public:
    static constexpr const char* serviceName = "com.apple.accessibility.axAuditDaemon.remoteAXService";

    explicit AccessibilityService(DeviceState& device) : device_(device) {}

    // Serves one connection (the socket, which it closes) until the host
    // leaves; the reason it ended.
    std::string serve(int fd);

  private:
    DeviceState& device_;
};

}  // namespace tolvane::appledevice
