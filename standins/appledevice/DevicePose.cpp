#include "appledevice/DevicePose.h"

#include <algorithm>
#include <array>
#include <bit>

#include <nlohmann/json.hpp>

#include "appledevice/DeviceHold.h"
#include "appledevice/DeviceState.h"
#include "appledevice/ServiceControl.h"
#include "private/BinaryPropertyReader.h"

namespace tolvane::appledevice {

namespace {

constexpr std::uint64_t poseUsagePage = 0xFF61;
constexpr std::uint64_t poseUsage = 0x5B;
constexpr std::array<const char*, 6> orientations{"portrait",        "pud",    "landscape-left",
                                                  "landscape-right", "faceup", "facedown"};

}  // namespace

std::optional<PoseControlEvent> readPoseControlEvent(std::span<const std::uint8_t> bytes) {
    const priv::BinaryProperties read = priv::readBinaryProperties(bytes);
    if (!read.value || !read.value->asDictionary()) return std::nullopt;
    const priv::XpcValue* source = read.value->find("source");
    const priv::XpcValue* type = read.value->find("type");
    const priv::XpcValue* value = read.value->find("value");
    if (!source || !source->asString() || !type || !type->asString() || !value) return std::nullopt;
    PoseControlEvent event{*source->asString(), *type->asString(), 0.0};
    // A number travels as its 64 bits: a range's is a real.
    if (const std::string* text = value->asString())
        event.value = *text;
    else if (std::optional<std::uint64_t> bits = value->asUint64())
        event.value = std::bit_cast<double>(*bits);
    else
        return std::nullopt;
    return event;
}

DevicePose::DevicePose(DeviceState& device) : device_(device) {
    const std::string& product = device.identity().productType;
    kind_ = product == "iPhone19,4"          ? Kind::hinge
            : product.rfind("Watch", 0) == 0 ? Kind::crown
                                             : Kind::plain;
}

bool DevicePose::takeVendorReport(std::uint64_t usagePage, std::uint64_t usage,
                                  std::span<const std::uint8_t> data) {
    if (kind_ != Kind::hinge || usagePage != poseUsagePage || usage != poseUsage) return false;
    const std::optional<PoseControlEvent> event = readPoseControlEvent(data);
    if (!event) return false;
    std::optional<std::string> picked;
    {
        std::lock_guard lock(mutex_);
        if (event->source == "hinge-slider-control") {
            const double* angle = std::get_if<double>(&event->value);
            if (!angle || !(*angle >= 0 && *angle <= 180)) return false;
            hinge_ = *angle;
        } else if (event->source == "orientation-picker-control") {
            const std::string* name = std::get_if<std::string>(&event->value);
            if (!name || std::find(orientations.begin(), orientations.end(), *name) == orientations.end())
                return false;
            orientation_ = *name;
            picked = *name;
        } else {
            return false;
        }
        changed();
    }
    if (picked) followPicker(device_, *picked);
    return true;
}

bool DevicePose::takeScroll(double x, double y, double z, std::uint64_t phase) {
    if (kind_ != Kind::crown || phase != 2) return false;
    std::lock_guard lock(mutex_);
    crownX_ += x;
    crownY_ += y;
    crownZ_ += z;
    ++crownTurns_;
    changed();
    return true;
}

void DevicePose::setStandBy(bool showing) {
    std::lock_guard lock(mutex_);
    if (standBy_ == showing) return;
    standBy_ = showing;
    changed();
}

double DevicePose::hinge() const {
    std::lock_guard lock(mutex_);
    return hinge_;
}

std::string DevicePose::orientation() const {
    std::lock_guard lock(mutex_);
    return orientation_;
}

std::int64_t DevicePose::orientationNumber() const {
    std::lock_guard lock(mutex_);
    const auto found = std::find(orientations.begin(), orientations.end(), orientation_);
    return found - orientations.begin() + 1;
}

std::int64_t DevicePose::posture() const {
    std::lock_guard lock(mutex_);
    if (hinge_ <= 10) return 1;
    if (hinge_ >= 170) return 3;
    return 2;
}

bool DevicePose::standBy() const {
    std::lock_guard lock(mutex_);
    return standBy_;
}

nlohmann::json DevicePose::describe() const {
    const std::int64_t number = orientationNumber();
    const std::int64_t folded = posture();
    std::lock_guard lock(mutex_);
    nlohmann::json out;
    out["kind"] = kind_ == Kind::hinge ? "hinge" : kind_ == Kind::crown ? "crown" : "plain";
    out["standby"] = standBy_;
    if (kind_ == Kind::hinge) {
        out["hinge"] = hinge_;
        out["orientation"] = orientation_;
        out["orientation_number"] = number;
        out["posture"] = folded;
    }
    if (kind_ == Kind::crown)
        out["crown"] = {{"turns", crownTurns_}, {"x", crownX_}, {"y", crownY_}, {"z", crownZ_}};
    return out;
}

std::uint64_t DevicePose::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::uint64_t DevicePose::waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return generation_ > seen; });
    return generation_;
}

void DevicePose::changed() {
    ++generation_;
    changed_.notify_all();
}

namespace {

const ControlCommand poseCommand{"pose", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                     return "ok " + state.part<DevicePose>().describe().dump();
                                 }};

const ControlCommand standByCommand{"standby",
                                    [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                        std::string setting;
                                        arguments >> setting;
                                        if (setting != "on" && setting != "off")
                                            return std::string("error standby takes on or off");
                                        state.part<DevicePose>().setStandBy(setting == "on");
                                        return std::string("ok");
                                    }};

}  // namespace

}  // namespace tolvane::appledevice
