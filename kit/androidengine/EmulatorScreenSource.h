#pragma once
// An emulator's own screen stream as the Android engine uses it: started
// for an adb serial with a frame handler and an end handler, stopped once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/PixelBuffer.h"

namespace tolvane {

// One picture of the stream.
struct EmulatorFrame {
    std::shared_ptr<const PixelBuffer> picture;  // may be absent
    std::int64_t quarterTurns = 0;               // how the emulator turned it
    std::int64_t bytes = 0;                      // received for this picture
    std::optional<double> presentationTime;      // seconds
};

class EmulatorScreenSource {
  public:
    using FrameHandler = std::function<void(const EmulatorFrame&)>;
    using EndHandler = std::function<void(const std::string& text)>;

    virtual ~EmulatorScreenSource() = default;
    // Returns once frames flow; throws otherwise.
    virtual void start(const std::string& serial, FrameHandler onFrame, EndHandler onEnd) = 0;
    virtual void stop() = 0;
};

}  // namespace tolvane
