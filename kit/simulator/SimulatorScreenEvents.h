#pragma once
// The handlers through which a simulator back end reports to its owner:
// pictures of the display being mirrored, pictures of either panel of a
// foldable, turns of the mirrored display, and the simulator going away.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/PixelBuffer.h"

namespace tolvane {

struct SimulatorScreenEvents {
    // A picture of the mirrored display, with its draw time (host media
    // seconds) or nothing.
    std::function<void(std::shared_ptr<const PixelBuffer>, std::optional<double> drawnAt)> frame;
    // Optional: every picture of either panel of a foldable; true for the inner one.
    std::function<void(std::shared_ptr<const PixelBuffer>, bool inner)> panel;
    // The mirrored display's quarter turns (0...3) changed.
    std::function<void(int quarterTurns)> orientation;
    // The simulator is gone, and why ("The simulator shut down").
    std::function<void(const std::string& why)> ended;
};

}  // namespace tolvane
