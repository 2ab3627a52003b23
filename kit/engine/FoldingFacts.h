#pragma once
// What engines of foldable devices tell beyond DeviceEngine's posture and
// pose; the tools find each by cast.
#include <optional>
#include <string>

namespace tolvane {

// A real device's engine: whether the device folds even while it reports
// no pose yet.
class FoldKnowing {
public:
    virtual ~FoldKnowing() = default;
    // True when the device is known to fold (it has inner and cover
    // screens). Blocks; never throws.
    virtual bool knownToFold() = 0;
};

// A simulator's engine: the panel a foldable keeps showing against what
// its hinge calls for.
class PanelKeeping {
public:
    virtual ~PanelKeeping() = default;
    // "inner" or "cover" while that panel stays on although the hinge
    // calls for the other one; none otherwise.
    virtual std::optional<std::string> screenKeptOn() const = 0;
};

}  // namespace tolvane
