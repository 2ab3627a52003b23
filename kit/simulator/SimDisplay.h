#pragma once
// One display of a simulator device: its screen properties and screen ID,
// its framebuffer surface, a blank-screen test and the screen callbacks that
// feed the framebuffer. Holds the platform's display descriptor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Uuid.h"

namespace tolvane::priv {
class DisplayDescriptor;
class Surface;
}  // namespace tolvane::priv

namespace tolvane {

class DispatchQueue;

struct SimScreenProperties {
    int orientation = 0;  // the display's uiOrientation
    double pixelWidth = 0;
    double pixelHeight = 0;
    double dotPitch = 0;
    bool operator==(const SimScreenProperties&) const = default;
};

class SimDisplay {
public:
    using FrameHandler = std::function<void()>;
    using SurfaceHandler = std::function<void(std::shared_ptr<priv::Surface>)>;
    using PropertiesHandler = std::function<void(const SimScreenProperties&)>;

    explicit SimDisplay(std::shared_ptr<priv::DisplayDescriptor> descriptor) : descriptor_(std::move(descriptor)) {}

    const std::shared_ptr<priv::DisplayDescriptor>& descriptor() const { return descriptor_; }

    // Nothing when the display has no properties or reading them raised.
    std::optional<SimScreenProperties> readScreenProperties() const;
    // Nothing without properties; a platform exception reaches the caller,
    // who guards it with "read the screen".
    std::optional<std::uint32_t> screenID() const;
    // Asks the platform directly (a platform exception reaches the caller).
    std::shared_ptr<priv::Surface> framebufferSurface() const;
    // Whether the framebuffer shows anything but one colour; false when the
    // surface can't be read.
    bool showsContent() const;

    // Registers the three screen callbacks under `uuid`; the handlers run on
    // `queue`. Throws "CoreSimulator failed to watch the screen: ...".
    void watchScreen(const Uuid& uuid, std::shared_ptr<DispatchQueue> queue, FrameHandler onFrame,
                     SurfaceHandler onSurface, PropertiesHandler onProperties) const;
    // Callers guard it with "stop watching the screen".
    void stopWatchingScreen(const Uuid& uuid) const;

private:
    std::shared_ptr<priv::DisplayDescriptor> descriptor_;
};

// The blank-screen test: samples a 16 x 16 grid of the surface (at most 256
// pixels, under a read-only lock) and is true as soon as one sample differs
// from the first pixel. False for a surface with no pixels or with more than
// 8 bytes per pixel.
bool surfaceShowsContent(priv::Surface& surface);

}  // namespace tolvane
