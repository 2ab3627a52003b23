#pragma once
// The virtual iPhone's physical pose, a part of the device
// (device.part<DevicePose>()): the kind of body its product type has (the
// foldable "iPhone19,4" has a hinge and an orientation picker, an Apple
// Watch a Digital Crown), the hinge angle and orientation that pose control
// events set, the crown's position that scroll events turn, and whether
// StandBy shows. Pose control events arrive as vendor-defined HID reports
// (usage page 0xFF61, usage 0x5B) holding one IOKit binary dictionary
// {"type", "value", "source"}. Safe from any thread.
//
//   control.sock: pose  →  ok {"crown":…,"hinge":…,"kind":"hinge","orientation":…,…}
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::appledevice {

class DeviceState;

// One pose control event as the device reads it.
struct PoseControlEvent {
    std::string source;
    std::string type;
    std::variant<double, std::string> value;
    bool operator==(const PoseControlEvent&) const = default;
};

// The event an IOKit binary dictionary of three entries holds; nothing for
// bytes that aren't one (every length is checked against what is left).
std::optional<PoseControlEvent> readPoseControlEvent(std::span<const std::uint8_t> bytes);

class DevicePose {
  public:
    enum class Kind { plain, hinge, crown };

    explicit DevicePose(DeviceState& device);

    Kind kind() const { return kind_; }
    bool hasHinge() const { return kind_ == Kind::hinge; }

    // A vendor-defined report: a pose control event on the hinge kind moves
    // the hinge ("hinge-slider-control", 0 to 180 degrees) or the
    // orientation ("orientation-picker-control", which the interface
    // follows: followPicker); others are ignored. Whether it changed the pose.
    bool takeVendorReport(std::uint64_t usagePage, std::uint64_t usage, std::span<const std::uint8_t> data);
    // A scroll step: on a watch, a changing step (phase 2) turns the crown
    // by its y (x and z are kept too). Whether it turned.
    bool takeScroll(double x, double y, double z, std::uint64_t phase);
    void setStandBy(bool showing);

    double hinge() const;
    std::string orientation() const;
    // The UIDeviceOrientation number of the orientation (portrait 1 ...
    // facedown 6) and the posture the hinge makes (1 closed, 2 folded
    // part way, 3 open flat).
    std::int64_t orientationNumber() const;
    std::int64_t posture() const;
    bool standBy() const;

    // {"crown": {"x","y","z","turns"}, "hinge", "kind", "orientation",
    // "posture", "standby"}; "hinge" and "orientation" only on the hinge
    // kind, "crown" only on a watch.
    nlohmann::json describe() const;

    // Counts the changes; waits until the count passes `seen` or `timeout`
    // passes, and gives the count then.
    std::uint64_t generation() const;
    std::uint64_t waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;

  private:
    void changed();

    DeviceState& device_;
    Kind kind_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    double hinge_ = 180;
    std::string orientation_ = "portrait";
    double crownX_ = 0;
    double crownY_ = 0;
    double crownZ_ = 0;
    std::uint64_t crownTurns_ = 0;
    bool standBy_ = false;
    std::uint64_t generation_ = 0;
};

}  // namespace tolvane::appledevice
