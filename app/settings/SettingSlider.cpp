#include "settings/SettingSlider.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <algorithm>
#include <cmath>

#include "common/Icons.h"

namespace tolvane {

namespace {

// A continuous slider moves in this many positions over its range: fine
// enough for a tenth of a volume step and a thousandth of an opacity.
constexpr int continuousPositions = 10000;

}  // namespace

SettingLabel::SettingLabel(const QString& title, const std::string& symbol, QWidget* parent)
    : QWidget(parent), symbol_(symbol), title_(new QLabel(title, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* image = new QLabel(this);
    // Drawn in the text's colour: the desktop's theme has few of these symbols.
    image->setPixmap(Icons::symbol(symbol, palette().color(QPalette::WindowText)).pixmap(16, 16));
    row->addWidget(image);
    row->addWidget(title_, 1);
    setAccessibleName(title);
}

QString SettingLabel::title() const {
    return title_->text();
}

SettingSlider::SettingSlider(Scale scale, std::function<void(double)> onChange, QWidget* parent)
    : QWidget(parent),
      scale_(std::move(scale)),
      onChange_(std::move(onChange)),
      slider_(new QSlider(Qt::Horizontal, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(slider_);
    slider_->setRange(0, positions());
    slider_->setSingleStep(scale_.step ? 1 : std::max(1, positions() / 100));
    slider_->setPageStep(scale_.step ? 1 : std::max(1, positions() / 10));
    if (scale_.step) {
        slider_->setTickPosition(QSlider::TicksBelow);
        slider_->setTickInterval(1);
    } else if (!scale_.ticks.empty()) {
        // Qt marks evenly spaced ticks: the closest two of the list set the spacing.
        auto ticks = scale_.ticks;
        std::sort(ticks.begin(), ticks.end());
        int interval = positions();
        for (std::size_t i = 1; i < ticks.size(); ++i)
            interval = std::min(interval, std::max(1, position(ticks[i]) - position(ticks[i - 1])));
        slider_->setTickPosition(QSlider::TicksBelow);
        slider_->setTickInterval(interval);
    }
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        if (!syncing_) controlChanged(valueAt(position));
    });
    connect(slider_, &QSlider::sliderPressed, this, [this] { editingChanged(true); });
    connect(slider_, &QSlider::sliderReleased, this, [this] { editingChanged(false); });
    sync();
}

int SettingSlider::positions() const {
    if (scale_.step && *scale_.step > 0)
        return std::max(1, static_cast<int>(std::lround((scale_.upper - scale_.lower) / *scale_.step)));
    return continuousPositions;
}

int SettingSlider::position(double value) const {
    const double span = scale_.upper - scale_.lower;
    if (!(span > 0) || !std::isfinite(value)) return 0;
    const double clamped = std::clamp(value, scale_.lower, scale_.upper);
    return static_cast<int>(std::lround((clamped - scale_.lower) / span * positions()));
}

double SettingSlider::valueAt(int position) const {
    if (scale_.step) return scale_.lower + position * *scale_.step;
    return scale_.lower + position * (scale_.upper - scale_.lower) / positions();
}

double SettingSlider::shown() const {
    if (draft_) return *draft_;
    if (value_) return *value_;
    return scale_.defaultValue;
}

void SettingSlider::setValue(std::optional<double> value) {
    value_ = value;
    sync();
}

void SettingSlider::controlChanged(double value) {
    draft_ = value;
    if (!editing_) commit();
}

void SettingSlider::editingChanged(bool editing) {
    editing_ = editing;
    if (!editing) commit();
}

void SettingSlider::commit() {
    if (!draft_) return;
    const double wanted = *draft_;
    draft_.reset();
    sync();
    // The slider can't tell apart values finer than its positions: one that
    // lands where the device's value sits changes nothing.
    if (value_ && (*value_ == wanted || position(*value_) == position(wanted))) return;
    if (onChange_) onChange_(wanted);
}

void SettingSlider::sync() {
    syncing_ = true;
    // While the user holds the handle, the slider stays under the hand.
    if (!editing_) slider_->setValue(position(shown()));
    syncing_ = false;
    slider_->setEnabled(value_.has_value());
}

}  // namespace tolvane
