/*
 * Names a layout guide for display and keeps its equality and hash consistent with each other.
 */
#include "viewhierarchy/LayoutGuide.h"

#include "foundation/Hashing.h"

namespace tolvane {

std::string LayoutGuide::name() const {
    // An absent identifier gets the generic name, but an empty one is returned as it is.
    if (!identifier) return "layoutGuide";
    if (*identifier == "UIViewSafeAreaLayoutGuide") return "safeArea";
    if (*identifier == "UIViewLayoutMarginsGuide") return "layoutMargins";
    if (*identifier == "UIViewReadableContentGuide") return "readableContent";
    if (*identifier == "UIKeyboardLayoutGuide") return "keyboard";
    return *identifier;
}

bool LayoutGuide::operator==(const LayoutGuide& other) const {
    return id == other.id && identifier == other.identifier && ownerID == other.ownerID &&
           frame.standardized() == other.frame.standardized();
}

std::size_t LayoutGuide::hashValue() const {
    // Hashes the standardized frame because operator== compares that form: x 10 with width -4 must
    // hash like x 6 with width 4.
    auto upright = frame.standardized();
    return hashFields(id, identifier, ownerID, upright.origin.x, upright.origin.y, upright.size.width,
                      upright.size.height);
}

}  // namespace tolvane
