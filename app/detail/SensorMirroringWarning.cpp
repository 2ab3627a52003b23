#include "detail/SensorMirroringWarning.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "engine/MirroredSensors.h"

namespace tolvane {

std::string SensorMirroringWarning::symbolFor(SensorUsage usage) {
    return usage.contains(SensorUsage::microphone) ? "mic.fill" : "camera.fill";
}

SensorMirroringWarning::SensorMirroringWarning(DeviceSession::SensorWarning warning,
                                               std::function<void()> stopMirroring,
                                               std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), warning_(std::move(warning)), symbol_(symbolFor(warning_.usage)) {
    setObjectName(QStringLiteral("sensorWarning"));
    setMaximumWidth(360);
    setFont(Theme::font(Theme::TextStyle::callout));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("sensorSymbol"));
    icon->setPixmap(Icons::symbol(symbol_, Theme::color(Theme::Color::orange)).pixmap(18, 18));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* title = new QLabel(QString::fromStdString(MirroredSensors::title()), this);
    title->setFont(Theme::font(Theme::TextStyle::callout, QFont::DemiBold));
    title->setWordWrap(true);
    auto* message = new QLabel(QString::fromStdString(MirroredSensors::message(
                                   OutsideText::quoted(warning_.appName).toStdString(), warning_.usage)),
                               this);
    message->setFont(Theme::font(Theme::TextStyle::callout));
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    Theme::setForeground(message, Theme::Color::secondary);
    column->addWidget(title);
    column->addWidget(message);
    auto* buttons = new QHBoxLayout;
    stop_ = new QPushButton(tr("Stop Mirroring"), this);
    stop_->setDefault(true);
    dismiss_ = new QPushButton(tr("Dismiss"), this);
    connect(stop_, &QPushButton::clicked, this, [stopMirroring = std::move(stopMirroring)] {
        if (stopMirroring) stopMirroring();
    });
    connect(dismiss_, &QPushButton::clicked, this, [dismiss = std::move(dismiss)] {
        if (dismiss) dismiss();
    });
    buttons->addWidget(stop_);
    buttons->addWidget(dismiss_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addLayout(column, 1);
}

void SensorMirroringWarning::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor glass = Theme::color(Theme::Color::windowBackground);
    glass.setAlphaF(0.92);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
    painter.setBrush(glass);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace tolvane
