#pragma once
// The tray item's symbol: a recording runs, an agent acted on a device in
// the last 4 seconds, a mirror needs attention, or none of these.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class DeviceSession;
class ScreenMediaService;

class MenuBarIcon {
  public:
    using WallTime = std::chrono::system_clock::time_point;
    // The open sessions by UDID, as the app model keeps them.
    using Sessions = std::map<std::string, std::shared_ptr<DeviceSession>>;

    // "record.circle", "sparkles", "iphone.gen3.badge.exclamationmark" or
    // "iphone.gen3", by the first rule that holds at `at`.
    static std::string symbolName(const ScreenMediaService& media, const Sessions& sessions, WallTime at);
    // When the agent indication ends: the latest agent action on any
    // session plus 4 seconds; none when no session has one.
    static std::optional<WallTime> nextChange(const Sessions& sessions);

    static constexpr std::chrono::seconds agentIndication{4};
};

}  // namespace tolvane
