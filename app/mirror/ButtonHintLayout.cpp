/*
 * Chooses the words of a button's hint and computes where its bubble goes, keeping no state. The
 * two halves are independent: text() maps a role to a title and an optional detail, while origin()
 * works only with rectangles and an outward direction. text() takes clickability as an argument
 * and doesn't consult isClickable(), so the caller decides which answer to pass.
 */
#include "mirror/ButtonHintLayout.h"

#include <algorithm>

#include "common/CommandKeys.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace {

// The key of the Device menu's command for the button, as the desktop
// writes it: the hint names the key the command binds.
std::string hintKey(const QKeySequence& key) { return keyText(key).toStdString(); }

// A localised detail around the key ("Ctrl+L · hold for Siri").
std::string hintWithKey(const char* english, const QKeySequence& key) {
    return Localization::lookup(LocalizedString(english, {hintKey(key)}));
}

}  // namespace

// Clickable unless listed here, so a role added to the enum counts as clickable until it is
// excluded.
bool ButtonHintLayout::isClickable(DeviceModel::ButtonRole role) {
    using R = DeviceModel::ButtonRole;
    return role != R::cameraControl && role != R::essentialKey && role != R::stand;
}

// The detail starts empty and stays so for a role without one, such as the action button of a
// watch. On a watch the side button shows the bare lock key, without the Siri hint.
ButtonHintLayout::Text ButtonHintLayout::text(DeviceModel::ButtonRole role, bool clickable, bool onWatch) {
    using R = DeviceModel::ButtonRole;
    Text text{DeviceModel::title(role), std::nullopt};
    switch (role) {
        case R::action:
            if (!onWatch) text.detail = Localization::lookup("Silent mode");
            break;
        case R::ringSwitch:
        case R::alertSlider: text.detail = Localization::lookup("Ring / Silent"); break;
        case R::volumeUp: text.detail = hintKey(volumeUpKey()); break;
        case R::volumeDown: text.detail = hintKey(volumeDownKey()); break;
        case R::side:
            text.detail = onWatch ? hintKey(lockKey()) : hintWithKey("%@ · hold for Siri", lockKey());
            break;
        case R::top: text.detail = hintWithKey("%@ · hold for Siri", lockKey()); break;
        case R::home:
        case R::crown: text.detail = hintKey(homeKey()); break;
        case R::digitalCrown: text.detail = hintWithKey("%@ · scroll to turn", homeKey()); break;
        case R::power: text.detail = hintWithKey("%@ · hold for the assistant", lockKey()); break;
        case R::cameraControl:
        case R::essentialKey:
        case R::stand: break;
    }
    // Runs after the switch because it replaces whatever detail the role got: a volume button that
    // can't be clicked loses its shortcut too.
    if (!clickable) text.detail = Localization::lookup("not clickable");
    return text;
}

// The horizontal direction is tested first, and a zero vector ends in the last branch, below the
// control. With bounds from 0 to 400, a bubble 100 wide and a left button from 5 to 9, x is 5 - 10
// - 100 = -105, less than 4, so the bubble flips to 9 + 10 = 19.
Point ButtonHintLayout::origin(Size size, const Rect& r, Vector outward, const Rect& b) {
    const double w = size.width, h = size.height;
    double x = 0, y = 0;
    if (outward.dx < 0) {
        x = r.minX() - gap - w;
        y = r.midY() - h / 2;
        if (x < b.minX() + edgeInset) x = r.maxX() + gap;
    } else if (outward.dx > 0) {
        x = r.maxX() + gap;
        y = r.midY() - h / 2;
        if (x + w > b.maxX() - edgeInset) x = r.minX() - gap - w;
    } else if (outward.dy < 0) {
        x = r.midX() - w / 2;
        y = r.minY() - gap - h;
        if (y < b.minY() + edgeInset) y = r.maxY() + gap;
    } else {
        x = r.midX() - w / 2;
        y = r.maxY() + gap;
        if (y + h > b.maxY() - edgeInset) y = r.minY() - gap - h;
    }
    // The upper limit wins when the bubble doesn't fit.
    x = std::min(std::max(x, b.minX() + edgeInset), b.maxX() - w - edgeInset);
    // The flip above isn't checked again, so this clamp is what limits a bubble that fits on
    // neither side.
    y = std::min(std::max(y, b.minY() + edgeInset), b.maxY() - h - edgeInset);
    return {x, y};
}

}  // namespace tolvane
