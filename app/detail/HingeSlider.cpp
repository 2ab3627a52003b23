#include "detail/HingeSlider.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <algorithm>
#include <cmath>

#include "appmodel/DeviceSession.h"
#include "common/Theme.h"

namespace tolvane {

namespace {
constexpr double hingeSwingBeyond = 20;  // degrees
}  // namespace

HingeSlider::HingeSlider(std::shared_ptr<DeviceSession> session, std::function<void(bool dragging)> onEditingChanged,
                         QWidget* parent)
    : QWidget(parent), session_(std::move(session)), slider_(new QSlider(Qt::Horizontal, this)),
      angle_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 14, 0);
    row->setSpacing(10);
    slider_->setRange(0, 180);
    slider_->setFixedWidth(160);
    slider_->setAccessibleName(tr("Hinge Angle"));
    angle_->setFont(Theme::monospacedFont(Theme::TextStyle::callout));
    angle_->setFixedWidth(36);
    angle_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(slider_, 0, Qt::AlignVCenter);
    row->addWidget(angle_, 0, Qt::AlignVCenter);
    setFixedHeight(38);
    setToolTip(tr("Hinge angle"));
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { write(value); });
    if (onEditingChanged) {
        connect(slider_, &QSlider::sliderPressed, this, [onEditingChanged] { onEditingChanged(true); });
        connect(slider_, &QSlider::sliderReleased, this, [onEditingChanged] { onEditingChanged(false); });
    }
    watch_.on(session_->hingeRequest().changed(), [this] { refresh(); });
    watch_.on(session_->pose().changed(), [this] { refresh(); });
    watch_.on(session_->foldPosture().changed(), [this] { refresh(); });
    refresh();
    adjustSize();
}

std::optional<HingePosition> HingeSlider::request(double value, std::optional<double> current) {
    if (!std::isfinite(value)) return std::nullopt;
    value = std::clamp(value, 0.0, 180.0);
    if (current && *current == value) return std::nullopt;
    const double change = current ? std::abs(value - *current) : 0;
    return change > hingeSwingBeyond ? HingePosition::swing(value) : HingePosition::angle(value);
}

void HingeSlider::write(double value) {
    if (auto position = request(value, session_->hingeAngle())) session_->requestHinge(*position);
}

void HingeSlider::refresh() {
    const double angle = session_->hingeAngle().value_or(0);
    const long shown = std::lround(angle);
    {
        const QSignalBlocker quiet(slider_);
        slider_->setValue(int(shown));
    }
    slider_->setAccessibleDescription(tr("%1 degrees").arg(shown));
    angle_->setText(QString::number(shown) + QStringLiteral("°"));
}

void HingeSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor glass = Theme::color(Theme::Color::windowBackground);
    glass.setAlphaF(0.86);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
    painter.setBrush(glass);
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
}

}  // namespace tolvane
