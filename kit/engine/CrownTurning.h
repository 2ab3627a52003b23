#pragma once
// What an engine that can turn a watch's Digital Crown offers besides
// DeviceEngine; the tools find it by cast.
namespace tolvane {

class CrownTurning {
public:
    virtual ~CrownTurning() = default;
    // Turns the crown by `amount` points: positive moves down a list,
    // negative up. Blocks; throws.
    virtual void turnCrown(double amount) = 0;
};

}  // namespace tolvane
