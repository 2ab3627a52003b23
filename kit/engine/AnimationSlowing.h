#pragma once
// An engine whose device can play its animations slowly (simulators, Android
// devices); the mirror's switch finds it by cast. Both calls block on the
// device and throw on failure.
namespace tolvane {

class AnimationSlowing {
public:
    virtual ~AnimationSlowing() = default;
    // Whether the device's animations are slowed now.
    virtual bool slowAnimations() = 0;
    // Applies the wanted state; answers the state the device has afterwards.
    virtual bool setSlowAnimations(bool on) = 0;
};

}  // namespace tolvane
