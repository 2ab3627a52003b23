#include "simulator/FoldableScreens.h"

#include "simulator/CoreSimulatorCalls.h"
#include "simulator/SimDisplay.h"

namespace tolvane {

std::optional<FoldableScreens> FoldableScreens::choose(const std::vector<std::shared_ptr<SimDisplay>>& displays) {
    if (displays.size() != 2) return std::nullopt;
    auto area = [](const SimDisplay& display) {
        auto properties = display.readScreenProperties();
        return properties ? properties->pixelWidth * properties->pixelHeight : 0.0;
    };
    const bool swapped = area(*displays[1]) < area(*displays[0]);
    FoldableScreens screens{swapped ? displays[1] : displays[0], swapped ? displays[0] : displays[1], std::nullopt};
    try {
        screens.innerScreenID = CoreSimulator::catchingExceptions("read the screen", [&] { return screens.inner->screenID(); });
    } catch (const std::exception&) {
    }
    return screens;
}

}  // namespace tolvane
