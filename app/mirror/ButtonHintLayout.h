#pragma once
// What the bubble beside a hovered frame button says and where it goes: the
// button's name with how to use it from this computer (its shortcut, or
// that it can't be clicked), and a place beside the button on its outward
// side, 10 points off, moved to the other side when it would leave the
// view and kept 4 points inside it. No widget here: ButtonHintView shows it.
//
//   const auto text = ButtonHintLayout::text(DeviceModel::ButtonRole::volumeUp, true, false);
//   // text.title "Volume Up", text.detail "Ctrl+Up"
#include <optional>
#include <string>

#include "catalog/DeviceModel.h"
#include "foundation/Geometry.h"

namespace tolvane {

struct ButtonHintLayout {
    struct Text {
        std::string title;
        std::optional<std::string> detail;  // shown after two blanks, in the secondary colour
        bool operator==(const Text&) const = default;
    };

    // The label's padding inside the bubble, and the bubble's distances.
    static constexpr double horizontalPadding = 8;
    static constexpr double verticalPadding = 4;
    static constexpr double gap = 10;
    static constexpr double edgeInset = 4;

    // Localised, but for the bare shortcuts, which are the Device menu's
    // keys as the desktop writes them.
    static Text text(DeviceModel::ButtonRole role, bool clickable, bool onWatch);
    // Whether a click on a button of this role does anything.
    static bool isClickable(DeviceModel::ButtonRole role);

    // The bubble's top-left corner for a bubble of `size` beside `control`
    // (view points), towards `outward` ((0, 1) for a round button), within
    // `bounds`.
    static Point origin(Size size, const Rect& control, Vector outward, const Rect& bounds);
};

}  // namespace tolvane
