#include "sidebar/SimulatorDevicePicture.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPathStroker>
#include <cmath>

#include "sidebar/BootLogo.h"

namespace tolvane {

namespace {

QRectF drawnPictureRect(const Rect& r) {
    return QRectF(r.minX(), r.minY(), r.width(), r.height());
}

// The outline stroked inside its border.
void drawnStrokeInside(QPainter& painter, const QRectF& rect, double radius, double lineWidth,
                  const QColor& color) {
    const double half = lineWidth / 2;
    QPen pen(color, lineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRectPath(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
    painter.setPen(Qt::NoPen);
}

}  // namespace

SimulatorDevicePicture::SimulatorDevicePicture(bool isIPad, Screen screen, double height, bool isAndroid,
                                               std::optional<Display> display, QWidget* parent)
    : QWidget(parent),
      isIPad_(isIPad),
      screen_(screen),
      height_(height),
      isAndroid_(isAndroid),
      display_(display),
      motion_(new BootMotion(this, screen == Screen::booting)) {
    resizeToMeasures();
}

DevicePictureMeasures SimulatorDevicePicture::measures() const {
    return DevicePictureMeasures::measure({isIPad_, screen_ == Screen::lit, height_, isAndroid_, display_});
}

void SimulatorDevicePicture::setScreen(Screen screen) {
    if (screen == screen_) return;
    screen_ = screen;
    motion_->setBooting(screen == Screen::booting);
    updateSpinning();
    update();
}

void SimulatorDevicePicture::setHeight(double height) {
    if (height == height_) return;
    height_ = height;
    resizeToMeasures();
    updateSpinning();
    update();
}

QSize SimulatorDevicePicture::sizeHint() const {
    const Size area = measures().area;
    return {static_cast<int>(std::ceil(area.width)), static_cast<int>(std::ceil(area.height))};
}

void SimulatorDevicePicture::resizeToMeasures() {
    setFixedSize(sizeHint());
}

void SimulatorDevicePicture::updateSpinning() {
    motion_->setSpinning(isVisible() && screen_ == Screen::booting && measures().boot.spinner);
}

void SimulatorDevicePicture::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateSpinning();
}

void SimulatorDevicePicture::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    motion_->setSpinning(false);
}

void SimulatorDevicePicture::paintEvent(QPaintEvent*) {
    const DevicePictureMeasures m = measures();
    const bool lit = screen_ == Screen::lit;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor edge = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    const QRectF body = drawnPictureRect(m.body);
    const QRectF screen = drawnPictureRect(m.screen);

    painter.fillPath(roundedRectPath(body, m.bodyRadius), Qt::black);
    const QPainterPath screenPath = roundedRectPath(screen, m.screenRadius);
    if (lit)
        painter.fillPath(screenPath, litScreenGradient(screen));
    else
        painter.fillPath(screenPath, Qt::black);
    if (m.camera) painter.fillPath(capsulePath(drawnPictureRect(*m.camera)), Qt::black);
    drawnStrokeInside(painter, body, m.bodyRadius, m.lineWidth, edge);
    if (m.stand)
        painter.fillPath(roundedRectPath(drawnPictureRect(*m.stand), m.standRadius),
                         QColor::fromRgbF(0.35f, 0.35f, 0.35f));
    for (const Rect& key : m.keys)
        painter.fillPath(capsulePath(drawnPictureRect(key)), QColor::fromRgbF(0.45f, 0.45f, 0.45f));

    if (motion_->opacity() > 0) {
        painter.setOpacity(motion_->opacity());
        const BootLogo logo({m.boot.rowSpacing, m.boot.fontSize, m.boot.symbolWidth, m.boot.spinner},
                            isAndroid_);
        logo.paint(painter, drawnPictureRect(m.boot.box), motion_->phase());
    }
}

}  // namespace tolvane
