#include "mirror/ButtonHintLayout.h"

#include <algorithm>

#include "foundation/Localization.h"

namespace tolvane {

namespace {

// The app's own shortcuts for the buttons (the Device menu's): Ctrl stands
// where the other platform has Command.
constexpr const char* hintVolumeUp = "Ctrl+↑";
constexpr const char* hintVolumeDown = "Ctrl+↓";
constexpr const char* hintLock = "Ctrl+L";
constexpr const char* hintHome = "Ctrl+Shift+H";

}  // namespace

bool ButtonHintLayout::isClickable(DeviceModel::ButtonRole role) {
    using R = DeviceModel::ButtonRole;
    return role != R::cameraControl && role != R::essentialKey && role != R::stand;
}

ButtonHintLayout::Text ButtonHintLayout::text(DeviceModel::ButtonRole role, bool clickable, bool onWatch) {
    using R = DeviceModel::ButtonRole;
    Text text{DeviceModel::title(role), std::nullopt};
    switch (role) {
        case R::action:
            if (!onWatch) text.detail = Localization::lookup("Silent mode");
            break;
        case R::ringSwitch:
        case R::alertSlider: text.detail = Localization::lookup("Ring / Silent"); break;
        case R::volumeUp: text.detail = hintVolumeUp; break;
        case R::volumeDown: text.detail = hintVolumeDown; break;
        case R::side:
            text.detail = onWatch ? std::string(hintLock) : Localization::lookup("Ctrl+L · hold for Siri");
            break;
        case R::top: text.detail = Localization::lookup("Ctrl+L · hold for Siri"); break;
        case R::home:
        case R::crown: text.detail = hintHome; break;
        case R::digitalCrown: text.detail = Localization::lookup("Ctrl+Shift+H · scroll to turn"); break;
        case R::power: text.detail = Localization::lookup("Ctrl+L · hold for the assistant"); break;
        case R::cameraControl:
        case R::essentialKey:
        case R::stand: break;
    }
    if (!clickable) text.detail = Localization::lookup("not clickable");
    return text;
}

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
    y = std::min(std::max(y, b.minY() + edgeInset), b.maxY() - h - edgeInset);
    return {x, y};
}

}  // namespace tolvane
