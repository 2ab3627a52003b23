#pragma once
// A simulator device whose platform side is the virtual device's own device
// service (private/VirtualDeviceProtocol.h), however that service is
// reached: its I/O ports, displays, framebuffers and screen callbacks come
// from the service's answers and events. VirtualSimDevice reaches it over
// the device's socket; tests reach a device core in their own process.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "private/SimPlatform.h"

namespace tolvane::priv {

class ServedSimDevice : public Device, public std::enable_shared_from_this<ServedSimDevice> {
  public:
    ServedSimDevice();
    ~ServedSimDevice() override;

    std::optional<std::vector<std::shared_ptr<DisplayDescriptor>>> ioPorts() override;

    // Asks the device service: the reply, or nothing when the device isn't
    // there, refused the request or didn't answer in time.
    virtual std::optional<XpcValue> deviceRequest(const XpcValue& request) = 0;

    struct ScreenCallbacks {
        std::shared_ptr<DispatchQueue> queue;
        std::function<void()> frame;
        std::function<void(std::shared_ptr<Surface>)> surfacesChanged;
        std::function<void(std::optional<ScreenProperties>)> properties;
    };
    // Throws PlatformException when the device doesn't take them.
    void registerScreenCallbacks(std::uint64_t displayId, const Uuid& uuid, ScreenCallbacks callbacks);
    void unregisterScreenCallbacks(const Uuid& uuid);

  protected:
    // Hands the device service's events to the screen callbacks registered
    // under their UUID. It holds what it needs on its own, so the device
    // never ends on the thread that hands its events on.
    std::function<void(const XpcValue& event)> screenEventHandler() const;

  private:
    struct ScreenRouter;
    std::shared_ptr<ScreenRouter> screens_;
};

}  // namespace tolvane::priv
