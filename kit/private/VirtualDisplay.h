#pragma once
// One display of a virtual device, as the descriptor of an I/O port: its
// class, properties and framebuffer are asked of the device's own service
// when wanted; screen callbacks ride that service's events.
#include <memory>

#include "private/SimPlatform.h"

namespace tolvane::priv {

class ServedSimDevice;

// A display's properties as the device's service sends them; nothing when
// the value isn't one.
std::optional<ScreenProperties> screenPropertiesFromValue(const XpcValue& value);

class VirtualDisplay : public DisplayDescriptor {
  public:
    VirtualDisplay(std::shared_ptr<ServedSimDevice> device, std::uint64_t displayId,
                   std::uint16_t displayClass, bool framebuffer, bool callbacks);

    bool respondsToFramebufferSurface() const override { return framebuffer_; }
    bool respondsToScreenCallbacks() const override { return callbacks_; }
    std::optional<std::uint16_t> displayClass() const override { return displayClass_; }
    std::optional<ScreenProperties> screenProperties() override;
    std::shared_ptr<Surface> framebufferSurface() override;
    void registerScreenCallbacks(const Uuid& uuid, std::shared_ptr<DispatchQueue> queue,
                                 std::function<void()> frame,
                                 std::function<void(std::shared_ptr<Surface>)> surfacesChanged,
                                 std::function<void(std::optional<ScreenProperties>)> properties) override;
    void unregisterScreenCallbacks(const Uuid& uuid) override;

    std::uint64_t displayId() const { return displayId_; }

  private:
    std::shared_ptr<ServedSimDevice> device_;
    std::uint64_t displayId_;
    std::uint16_t displayClass_;
    bool framebuffer_;
    bool callbacks_;
};

}  // namespace tolvane::priv
