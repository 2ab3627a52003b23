#pragma once
// One UIKit layout guide of the app (safe area, layout margins, keyboard and
// the like): a rectangle that constraints can use like a view.
#include <cstddef>
#include <optional>
#include <string>

#include "foundation/Geometry.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct LayoutGuide {
    std::string id;                          // the guide's address in the app
    std::optional<std::string> identifier;  // such as "UIViewSafeAreaLayoutGuide"
    std::string ownerID;                     // the view that owns it
    Rect frame;                              // in window coordinates

    // "safeArea", "layoutMargins", "readableContent", "keyboard",
    // "layoutGuide" without an identifier, else the identifier itself.
    std::string name() const;

    // Frames compare as rectangles: a negative width equals its
    // standardized form.
    bool operator==(const LayoutGuide& other) const;
    std::size_t hashValue() const;
};

}  // namespace tolvane
