#pragma once
// The virtual iPhone's ringer and media volume: 16 steps, moved one step a
// press by the volume buttons (consumer page 0x0C: Volume Up 0xE9, Volume
// Down 0xEA) when they are let go. Read through the control channel:
//
//   volume        ok {"level":…,"presses":…}   (the step, 0 to 16, and the
//                                              volume buttons pressed so far)
#include <cstdint>
#include <mutex>
#include <string>

namespace tolvane::appledevice {

class DeviceVolume {
  public:
    static constexpr std::int64_t steps = 16;

    // One hardware button of the indigo HID service; others are ignored.
    void button(std::uint32_t usagePage, std::uint32_t usage, bool down);
    std::int64_t level() const;
    std::string describeJson() const;

  private:
    mutable std::mutex mutex_;
    std::int64_t level_ = 8;
    std::int64_t presses_ = 0;
};

}  // namespace tolvane::appledevice
