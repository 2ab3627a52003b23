#pragma once
// An Apple TV's focus engine: no touches, one focused element that the
// remote's arrows move and its select key activates. It works on a laid-out
// scene, so the focus drawn, the focus read and the focus moved are the same.
#include <cstdint>
#include <optional>
#include <string>

#include "Scene.h"

namespace tolvane::simdevice {

enum class RemoteKey { up, down, left, right, select, back };

// The remote key a keyboard-page usage stands for: the arrows (Right 0x4F,
// Left 0x50, Down 0x51, Up 0x52), Return (0x28) selects, Escape (0x29) goes
// back.
std::optional<RemoteKey> remoteKey(std::uint32_t usageCode);

// The key of Control Center's one item.
inline constexpr const char* powerOffKey = "controlCenter/powerOff";
// The TV's home process, which alone shows while the TV sleeps.
inline constexpr const char* tvShellName = "PineBoard";

class TVFocus {
public:
    // Marks the element that has the focus in a scene just laid out: the
    // one that had it while it is still there, else the first the scene
    // offers (top row first, then from the left). Only an alert's buttons
    // take the focus while it shows; only Control Center's item while it is
    // open (it is added to the scene here). A sleeping TV's scene keeps its
    // one element, labelled with the home process's name.
    void apply(Scene& scene);

    // The focused item of a scene apply() marked; -1 for none.
    static int focusedItem(const Scene& scene);
    // Moves the focus to the nearest element in the arrow's direction;
    // false when there is none that way (an edge: the focus stays).
    bool move(const Scene& scene, RemoteKey arrow);
    // Control Center, with its "Power Off" item.
    bool controlCenterOpen() const { return controlCenter_; }
    void openControlCenter() { controlCenter_ = true; }
    void closeControlCenter() { controlCenter_ = false; }
    // Forgets the focus: the next scene gets its first element.
    void reset() { key_.clear(); }

private:
    std::string key_;  // the focused item's key
    bool controlCenter_ = false;
};

}  // namespace tolvane::simdevice
