#include "private/VirtualDisplay.h"

#include "private/VirtualDeviceProtocol.h"
#include "private/ServedSimDevice.h"
#include "private/VirtualSurface.h"

namespace tolvane::priv {

namespace vd = virtualdevice;

namespace {

std::optional<double> numberOf(const XpcValue& value) {
    if (auto v = value.asDouble()) return *v;
    if (auto v = value.asUint64()) return static_cast<double>(*v);
    if (auto v = value.asInt64()) return static_cast<double>(*v);
    return std::nullopt;
}

XpcValue displayRequest(const char* request, std::uint64_t displayId) {
    return XpcValue::dictionary(
        {{vd::requestKey, XpcValue::string(request)}, {vd::displayKey, XpcValue::uint64(displayId)}});
}

}  // namespace

std::optional<ScreenProperties> screenPropertiesFromValue(const XpcValue& value) {
    if (!value.asDictionary()) return std::nullopt;
    auto orientation = numberOf(value[vd::uiOrientationKey]);
    auto width = numberOf(value[vd::pixelWidthKey]);
    auto height = numberOf(value[vd::pixelHeightKey]);
    auto pitch = numberOf(value[vd::dotPitchKey]);
    auto screen = numberOf(value[vd::screenIDKey]);
    if (!orientation || !width || !height || !pitch || !screen) return std::nullopt;
    return ScreenProperties{static_cast<std::uint32_t>(*orientation), *width, *height, *pitch,
                            static_cast<std::uint32_t>(*screen)};
}

VirtualDisplay::VirtualDisplay(std::shared_ptr<ServedSimDevice> device, std::uint64_t displayId,
                               std::uint16_t displayClass, bool framebuffer, bool callbacks)
    : device_(std::move(device)),
      displayId_(displayId),
      displayClass_(displayClass),
      framebuffer_(framebuffer),
      callbacks_(callbacks) {}

std::optional<ScreenProperties> VirtualDisplay::screenProperties() {
    auto answer = device_->deviceRequest(displayRequest(vd::screenPropertiesRequest, displayId_));
    if (!answer) return std::nullopt;
    return screenPropertiesFromValue((*answer)[vd::propertiesKey]);
}

std::shared_ptr<Surface> VirtualDisplay::framebufferSurface() {
    auto answer = device_->deviceRequest(displayRequest(vd::framebufferRequest, displayId_));
    if (!answer) return nullptr;
    const auto* memory = (*answer)[vd::surfaceKey].asFd();
    return memory ? VirtualSurface::map(*memory) : nullptr;
}

void VirtualDisplay::registerScreenCallbacks(const Uuid& uuid, std::shared_ptr<DispatchQueue> queue,
                                             std::function<void()> frame,
                                             std::function<void(std::shared_ptr<Surface>)> surfacesChanged,
                                             std::function<void(std::optional<ScreenProperties>)> properties) {
    auto initial = surfacesChanged;
    auto initialQueue = queue;
    device_->registerScreenCallbacks(displayId_, uuid,
                                     {std::move(queue), std::move(frame), std::move(surfacesChanged),
                                      std::move(properties)});
    // A new registration learns the display's current surface at once, so
    // that a screen feed has a picture before the display next changes.
    std::shared_ptr<Surface> current;
    if (catchPlatformException([&] { current = framebufferSurface(); }) || !current) return;
    initialQueue->async([initial = std::move(initial), current] { initial(current); });
}

void VirtualDisplay::unregisterScreenCallbacks(const Uuid& uuid) { device_->unregisterScreenCallbacks(uuid); }

}  // namespace tolvane::priv
