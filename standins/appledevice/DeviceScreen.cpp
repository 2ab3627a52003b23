#include "appledevice/DeviceScreen.h"

#include <nlohmann/json.hpp>

namespace tolvane::appledevice {

namespace {

constexpr double alertWidth = 270;
constexpr double alertHeight = 150;
constexpr double alertButtonHeight = 44;

}  // namespace

DeviceScreen::DeviceScreen(const std::filesystem::path& home, const std::string& productType)
    : model_(screens::loadScreens(home, productType)) {
    if (!model_.displays.empty()) {
        const auto& display = model_.displays.front();
        const double scale = display.scale > 0 ? display.scale : 1;
        width_ = display.width / scale;
        height_ = display.height / scale;
    }
}

void DeviceScreen::showAlert(Alert alert) {
    std::lock_guard lock(mutex_);
    if (alert_ && alert_->title == alert.title) return;
    alert_ = std::move(alert);
}

std::optional<std::string> DeviceScreen::alertTitle() const {
    std::lock_guard lock(mutex_);
    if (!alert_) return std::nullopt;
    return alert_->title;
}

std::vector<std::pair<std::string, Rect>> DeviceScreen::buttonFrames(const Alert& alert) const {
    std::vector<std::pair<std::string, Rect>> frames;
    if (alert.buttons.empty()) return frames;
    const double left = (width_ - alertWidth) / 2;
    const double top = (height_ - alertHeight) / 2;
    const double each = alertWidth / double(alert.buttons.size());
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        frames.emplace_back(alert.buttons[i], Rect{left + each * double(i), top + alertHeight - alertButtonHeight, each,
                                                   alertButtonHeight});
    return frames;
}

std::vector<std::pair<std::string, Rect>> DeviceScreen::alertButtons() const {
    std::lock_guard lock(mutex_);
    if (!alert_) return {};
    return buttonFrames(*alert_);
}

bool DeviceScreen::tap(double x, double y) {
    std::string hit;
    {
        std::lock_guard lock(mutex_);
        if (!alert_) return false;
        for (const auto& [label, frame] : buttonFrames(*alert_))
            if (x >= frame.origin.x && x < frame.origin.x + frame.size.width && y >= frame.origin.y &&
                y < frame.origin.y + frame.size.height)
                hit = label;
    }
    if (hit.empty()) return false;
    answer(hit);
    return true;
}

bool DeviceScreen::press(const std::string& label) {
    {
        std::lock_guard lock(mutex_);
        if (!alert_) return false;
        if (std::find(alert_->buttons.begin(), alert_->buttons.end(), label) == alert_->buttons.end()) return false;
    }
    answer(label);
    return true;
}

void DeviceScreen::answer(const std::string& label) {
    std::function<void(const std::string&)> answered;
    {
        std::lock_guard lock(mutex_);
        if (!alert_) return;
        answered = std::move(alert_->answered);
        alert_.reset();
    }
    if (answered) answered(label);
}

std::string DeviceScreen::describeJson() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out;
    if (alert_) {
        auto buttons = nlohmann::json::array();
        for (const auto& [label, frame] : buttonFrames(*alert_))
            buttons.push_back({{"label", label},
                               {"frame", {{frame.origin.x, frame.origin.y}, {frame.size.width, frame.size.height}}}});
        out["alert"] = {{"title", alert_->title}, {"message", alert_->message}, {"buttons", buttons}};
    } else {
        auto icons = nlohmann::json::array();
        for (const auto& icon : model_.icons) icons.push_back(icon.label);
        out["screen"] = "home";
        out["icons"] = icons;
    }
    return out.dump();
}

}  // namespace tolvane::appledevice
