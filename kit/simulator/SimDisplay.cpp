#include "simulator/SimDisplay.h"

#include <algorithm>
#include <cstring>

#include "private/SimPlatform.h"
#include "simulator/CoreSimulatorCalls.h"

namespace tolvane {

namespace {
SimScreenProperties simProperties(const priv::ScreenProperties& properties) {
    return {static_cast<int>(properties.uiOrientation), properties.pixelWidth, properties.pixelHeight,
            properties.dotPitch};
}
}  // namespace

std::optional<SimScreenProperties> SimDisplay::readScreenProperties() const {
    try {
        auto properties = CoreSimulator::catchingExceptions("read the screen", [&] { return descriptor_->screenProperties(); });
        if (!properties) return std::nullopt;
        return simProperties(*properties);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::uint32_t> SimDisplay::screenID() const {
    auto properties = descriptor_->screenProperties();
    if (!properties) return std::nullopt;
    return properties->screenID;
}

std::shared_ptr<priv::Surface> SimDisplay::framebufferSurface() const { return descriptor_->framebufferSurface(); }

bool SimDisplay::showsContent() const {
    std::shared_ptr<priv::Surface> surface;
    try {
        surface = CoreSimulator::catchingExceptions("read the screen", [&] { return framebufferSurface(); });
    } catch (const std::exception&) {
        return false;
    }
    return surface && surfaceShowsContent(*surface);
}

void SimDisplay::watchScreen(const Uuid& uuid, std::shared_ptr<DispatchQueue> queue, FrameHandler onFrame,
                             SurfaceHandler onSurface, PropertiesHandler onProperties) const {
    CoreSimulator::catchingExceptions("watch the screen", [&] {
        descriptor_->registerScreenCallbacks(
            uuid, std::move(queue), [onFrame = std::move(onFrame)] { onFrame(); },
            [onSurface = std::move(onSurface)](std::shared_ptr<priv::Surface> surface) { onSurface(std::move(surface)); },
            [onProperties = std::move(onProperties)](std::optional<priv::ScreenProperties> properties) {
                if (properties) onProperties(simProperties(*properties));
            });
    });
}

void SimDisplay::stopWatchingScreen(const Uuid& uuid) const { descriptor_->unregisterScreenCallbacks(uuid); }

bool surfaceShowsContent(priv::Surface& surface) {
    const std::uint8_t* base = surface.lockReadOnly();
    struct Unlock {
        priv::Surface& surface;
        ~Unlock() { surface.unlockReadOnly(); }
    } unlock{surface};
    const long width = surface.width();
    const long height = surface.height();
    const std::size_t bytesPerRow = surface.bytesPerRow();
    const int bytesPerElement = surface.bytesPerElement();
    if (!base || width < 1 || height < 1 || bytesPerElement > 8) return false;
    const std::size_t sample = static_cast<std::size_t>(std::max(bytesPerElement, 1));
    auto read = [&](long x, long y) {
        std::uint64_t value = 0;
        std::memcpy(&value, base + static_cast<std::size_t>(y) * bytesPerRow + static_cast<std::size_t>(x) * sample,
                    sample);
        return value;
    };
    const std::uint64_t first = read(0, 0);
    for (long r = 0; r < 16; ++r) {
        const long y = r * (height - 1) / 15;
        for (long c = 0; c < 16; ++c)
            if (read(c * (width - 1) / 15, y) != first) return true;
    }
    return false;
}

}  // namespace tolvane
