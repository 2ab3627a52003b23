/*
 * Paints a device out of filled paths, one stroked edge and, while it boots, a logo. Positions and
 * sizes come from measures(), which is worked out anew from the kind, screen and height on each
 * call, so no geometry is cached. The setters store the new value first and then bring the boot
 * motion, fixed size and repaint into line with it. paintEvent() decides how the whole picture is
 * blended, and paintPicture() draws the shapes.
 */
#include "sidebar/SimulatorDevicePicture.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPathStroker>
#include <algorithm>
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
    // A pen straddles its path, so the path moves in by half the line: with a width of 2 and a
    // radius of 10, the rectangle shrinks by 1 on each side and the radius becomes 9. The pen is
    // cleared at the end because the caller's later fills expect none.
    const double half = lineWidth / 2;
    QPen pen(color, lineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRectPath(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
    painter.setPen(Qt::NoPen);
}

}  // namespace

SimulatorDevicePicture::SimulatorDevicePicture(const Kind& kind, Screen screen, double height,
                                               QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      screen_(screen),
      height_(height),
      motion_(new BootMotion(this, screen == Screen::booting)) {
    resizeToMeasures();
}

DevicePictureMeasures SimulatorDevicePicture::measures() const {
    return DevicePictureMeasures::measure(
        {kind_.isIPad, screen_ == Screen::lit, height_, kind_.isAndroid, kind_.display});
}

void SimulatorDevicePicture::setScreen(Screen screen) {
    // An unchanged screen returns early, so the boot motion isn't told again of a state it already
    // has.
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
    // Rounded up so that a fractional edge still fits: an area 40.2 wide gets 41 pixels.
    return {static_cast<int>(std::ceil(area.width)), static_cast<int>(std::ceil(area.height))};
}

void SimulatorDevicePicture::resizeToMeasures() {
    setFixedSize(sizeHint());
}

void SimulatorDevicePicture::updateSpinning() {
    // The spinner needs three things at once: a visible widget, a booting screen and measures that
    // include a spinner. It reads screen_ and height_, so the setters call it after storing them.
    motion_->setSpinning(isVisible() && screen_ == Screen::booting && measures().boot.spinner);
}

void SimulatorDevicePicture::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A change made while hidden left the spinner off, so it is decided again here.
    updateSpinning();
}

void SimulatorDevicePicture::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    motion_->setSpinning(false);
}

void SimulatorDevicePicture::setOpacity(double opacity) {
    // Clamped before the comparison, so asking for 1.5 at full opacity causes no repaint.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
}

void SimulatorDevicePicture::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0) return;
    QPainter painter(this);
    if (opacity_ >= 1) {
        paintPicture(painter);
        return;
    }
    // Faded as a whole: drawn once opaque, then laid down at the opacity,
    // so that its shapes don't show through each other.
    const double scale = devicePixelRatioF();
    // The layer holds device pixels but is drawn in widget coordinates: a 100 by 50 widget at
    // scale 2 gets 200 by 100 pixels. The inner block ends its painter before the layer is drawn
    // onto the widget.
    QImage layer(size() * scale, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(scale);
    layer.fill(Qt::transparent);
    {
        QPainter draw(&layer);
        paintPicture(draw);
    }
    painter.setOpacity(opacity_);
    painter.drawImage(QPointF(0, 0), layer);
}

void SimulatorDevicePicture::paintPicture(QPainter& painter) const {
    const DevicePictureMeasures m = measures();
    const bool lit = screen_ == Screen::lit;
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
    // Filled after the screen, as the camera would otherwise vanish under the lit gradient.
    if (m.camera) painter.fillPath(capsulePath(drawnPictureRect(*m.camera)), Qt::black);
    drawnStrokeInside(painter, body, m.bodyRadius, m.lineWidth, edge);
    if (m.stand)
        painter.fillPath(roundedRectPath(drawnPictureRect(*m.stand), m.standRadius),
                         QColor::fromRgbF(0.35f, 0.35f, 0.35f));
    for (const Rect& key : m.keys)
        painter.fillPath(capsulePath(drawnPictureRect(key)), QColor::fromRgbF(0.45f, 0.45f, 0.45f));

    if (motion_->opacity() > 0) {
        // setOpacity() replaces the painter's value and isn't undone here, so the logo comes last.
        // A faded picture keeps its own opacity, since that is applied later to the finished
        // layer.
        painter.setOpacity(motion_->opacity());
        const BootLogo logo({m.boot.rowSpacing, m.boot.fontSize, m.boot.symbolWidth, m.boot.spinner},
                            kind_.isAndroid);
        logo.paint(painter, drawnPictureRect(m.boot.box), motion_->phase());
    }
}

}  // namespace tolvane
