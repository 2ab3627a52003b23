// A placeholder core: one dark display and no behaviour yet.
#include "VirtualDevice.h"

namespace tolvane::simdevice {

struct VirtualDevice::Impl {
    DeviceOptions options;
};

VirtualDevice::VirtualDevice(DeviceOptions options) : impl_(std::make_unique<Impl>(Impl{std::move(options)})) {}
VirtualDevice::~VirtualDevice() = default;
const DeviceOptions& VirtualDevice::options() const { return impl_->options; }
std::vector<Display> VirtualDevice::displays() const { return {Display{1, "main", 1206, 2622, 3, 0, true}}; }
priv::SharedFd VirtualDevice::framebuffer(std::uint32_t) const { return {}; }
std::uint32_t VirtualDevice::uiOrientation(std::uint32_t) const { return 1; }
std::uint64_t VirtualDevice::addListener(std::function<void(const DeviceEvent&)>) { return 1; }
void VirtualDevice::removeListener(std::uint64_t) {}
void VirtualDevice::digitizer(const DigitizerInput&) {}
void VirtualDevice::button(std::uint32_t, std::uint32_t, bool) {}
void VirtualDevice::keyboardKey(std::uint32_t, bool) {}
void VirtualDevice::scroll(double, double, double, int) {}
void VirtualDevice::poseControl(const std::string&, double) {}
void VirtualDevice::setInterfaceOrientation(int) {}
priv::XpcValue VirtualDevice::displayInfo() const { return priv::XpcValue::dictionary(); }

}  // namespace tolvane::simdevice
