// What "settings get global" prints for the three animation scales, read
// as the Android engine reads it: three finite scales or none, a reading
// that refuses exactly when none are read, a command to slow them down that
// sets each scale that isn't slow yet, and slowed scales put back to what
// was read.
#include <cmath>
#include <string>

#include "android/AndroidAnimationScales.h"
#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::string text(fuzz::text(data, size));
    const auto scales = animationScales(text);

    bool refused = false;
    try {
        const auto read = AndroidAnimationSlowing::readScales([&](const std::string&, double) { return text; }, 15);
        fuzz::check(scales && read == *scales, "the reading reads the scales");
    } catch (const TolvaneError&) {
        refused = true;
    }
    fuzz::check(refused == !scales, "a reading refuses only output without three scales");
    if (!scales) return 0;

    const std::vector<double> current(scales->begin(), scales->end());
    std::size_t notSlow = 0;
    for (double scale : current) {
        fuzz::check(std::isfinite(scale), "a scale is finite");
        notSlow += scale != 5;
    }
    const auto command = animationScaleCommand(current, {5, 5, 5});
    std::size_t sets = 0;
    for (auto at = command.find("settings put global "); at != std::string::npos;
         at = command.find("settings put global ", at + 1))
        ++sets;
    fuzz::check(sets == notSlow, "each scale that isn't slow is set");
    fuzz::check(command.find('\n') == std::string::npos, "the command is one line");
    fuzz::check(animationScaleCommand(current, current).empty(), "unchanged scales need no command");
    fuzz::check(restoredAnimationScales({5, 5, 5}, current) == current, "slowed scales are put back");
    return 0;
}
