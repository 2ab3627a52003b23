#include "appledevice/DeviceScreen.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "screens/Drawing.h"

namespace tolvane::appledevice {

namespace {

constexpr double alertWidth = 270;
constexpr double alertHeight = 150;
constexpr double alertButtonHeight = 44;
constexpr double statusBarHeight = 54;
constexpr double iconSize = 62;
constexpr double iconCell = 90;

void setColor(cairo_t* cr, std::uint32_t rgb, double alpha = 1) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0,
                          alpha);
}

// Text centred in a box `width` wide from x, on the baseline y (points).
void centredText(cairo_t* cr, const std::string& text, double x, double y, double width, double size,
                 bool bold) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_move_to(cr, x + (width - extents.x_advance) / 2, y);
    cairo_show_text(cr, text.c_str());
}

// The words of a text in lines that fit `width` at the font size set.
std::vector<std::string> wrapped(cairo_t* cr, const std::string& text, double width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto space = text.find(' ', at);
        const auto word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        const auto candidate = line.empty() ? word : line + " " + word;
        cairo_text_extents_t extents;
        cairo_text_extents(cr, candidate.c_str(), &extents);
        if (extents.x_advance > width && !line.empty()) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

DeviceScreen::DeviceScreen(const std::filesystem::path& home, const std::string& productType)
    : model_(screens::loadScreens(home, productType)) {
    if (!model_.displays.empty()) {
        const auto& display = model_.displays.front();
        const double scale = display.scale > 0 ? display.scale : 1;
        scale_ = scale;
        width_ = display.width / scale;
        height_ = display.height / scale;
    }
}

void DeviceScreen::showAlert(Alert alert) {
    std::lock_guard lock(mutex_);
    if (alert_ && alert_->title == alert.title) return;
    alert_ = std::move(alert);
    changedLocked();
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
        frames.emplace_back(
            alert.buttons[i],
            Rect{left + each * double(i), top + alertHeight - alertButtonHeight, each, alertButtonHeight});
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
        if (std::find(alert_->buttons.begin(), alert_->buttons.end(), label) == alert_->buttons.end())
            return false;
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
        changedLocked();
    }
    if (answered) answered(label);
}

std::string DeviceScreen::describeJson() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out;
    if (alert_) {
        auto buttons = nlohmann::json::array();
        for (const auto& [label, frame] : buttonFrames(*alert_))
            buttons.push_back(
                {{"label", label},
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

void DeviceScreen::changedLocked() {
    ++generation_;
    changed_.notify_all();
}

std::uint64_t DeviceScreen::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::uint64_t DeviceScreen::waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return generation_ > seen; });
    return generation_;
}

std::vector<std::uint8_t> DeviceScreen::png() const {
    std::lock_guard lock(mutex_);
    cairo_surface_t* surface = drawLocked();
    std::vector<std::uint8_t> bytes;
    cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

ScreenPicture DeviceScreen::picture() const {
    std::lock_guard lock(mutex_);
    cairo_surface_t* surface = drawLocked();
    cairo_surface_flush(surface);
    ScreenPicture picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    picture.pixels.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
    for (int row = 0; row < picture.height; ++row)
        std::copy_n(data + std::size_t(row) * std::size_t(stride), std::size_t(picture.width) * 4,
                    picture.pixels.data() + std::size_t(row) * std::size_t(picture.width) * 4);
    cairo_surface_destroy(surface);
    return picture;
}

cairo_surface_t* DeviceScreen::drawLocked() const {
    const int pixelsWide = std::max(1, int(std::lround(width_ * scale_)));
    const int pixelsHigh = std::max(1, int(std::lround(height_ * scale_)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixelsWide, pixelsHigh);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale_, scale_);

    // The wallpaper, the status bar's clock and the home screen's icons.
    cairo_pattern_t* wallpaper = cairo_pattern_create_linear(0, 0, 0, height_);
    cairo_pattern_add_color_stop_rgb(wallpaper, 0, 0.16, 0.29, 0.55);
    cairo_pattern_add_color_stop_rgb(wallpaper, 1, 0.42, 0.20, 0.50);
    cairo_set_source(cr, wallpaper);
    cairo_paint(cr);
    cairo_pattern_destroy(wallpaper);
    setColor(cr, 0xFFFFFF);
    centredText(cr, model_.statusBar.time == "clock" ? "9:41" : model_.statusBar.time, 0, 34, width_ / 3, 17,
                true);
    const int columns = std::max(1, int((width_ - 20) / iconCell));
    const double left = (width_ - columns * iconCell) / 2;
    for (std::size_t i = 0; i < model_.icons.size(); ++i) {
        const auto& icon = model_.icons[i];
        const double x = left + double(i % std::size_t(columns)) * iconCell;
        const double y = statusBarHeight + 20 + double(i / std::size_t(columns)) * (iconCell + 20);
        setColor(cr, icon.color);
        screens::roundedRectPath(cr, Rect(x + (iconCell - iconSize) / 2, y, iconSize, iconSize), 14);
        cairo_fill(cr);
        setColor(cr, 0xFFFFFF);
        centredText(cr, icon.label, x, y + iconSize + 16, iconCell, 12, false);
    }

    if (alert_) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
        cairo_paint(cr);
        const Rect box((width_ - alertWidth) / 2, (height_ - alertHeight) / 2, alertWidth, alertHeight);
        setColor(cr, 0xF2F2F7);
        screens::roundedRectPath(cr, box, 14);
        cairo_fill(cr);
        setColor(cr, 0x000000);
        centredText(cr, alert_->title, box.origin.x, box.origin.y + 30, box.size.width, 17, true);
        cairo_set_font_size(cr, 13);
        double line = box.origin.y + 52;
        for (const auto& text : wrapped(cr, alert_->message, box.size.width - 32)) {
            centredText(cr, text, box.origin.x, line, box.size.width, 13, false);
            line += 17;
        }
        setColor(cr, 0xC6C6C8);
        cairo_set_line_width(cr, 0.5);
        const double buttonsTop = box.origin.y + box.size.height - alertButtonHeight;
        cairo_move_to(cr, box.origin.x, buttonsTop);
        cairo_line_to(cr, box.origin.x + box.size.width, buttonsTop);
        cairo_stroke(cr);
        const auto buttons = buttonFrames(*alert_);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const auto& [label, frame] = buttons[i];
            if (i > 0) {
                setColor(cr, 0xC6C6C8);
                cairo_move_to(cr, frame.origin.x, frame.origin.y);
                cairo_line_to(cr, frame.origin.x, frame.origin.y + frame.size.height);
                cairo_stroke(cr);
            }
            setColor(cr, 0x007AFF);
            centredText(cr, label, frame.origin.x, frame.origin.y + 28, frame.size.width, 17,
                        i + 1 == buttons.size());
        }
    }

    cairo_destroy(cr);
    return surface;
}

}  // namespace tolvane::appledevice
