/*
 * Draws the boot content of a device's screen and animates it. BootLogo works out a column of logo
 * and spinner from its Measures and paints it, holding no animation state. BootMotion runs the
 * timing and asks its owner to repaint; the owner then passes phase() to paint(). paint() knows
 * nothing of the opacity, so applying opacity() is left to the caller. The gradient and path
 * functions stand on their own.
 */
#include "sidebar/BootLogo.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QColor>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>

#include "common/Theme.h"

namespace tolvane {

namespace {

// QFont accepts only pixel sizes above zero, hence the floor of 1 for very small pictures. Sizes
// are rounded to whole pixels: a screen 120 wide asks for 13.2 and gets 13. Measuring and painting
// both use this font, so the word fits the size computed for it.
QFont bootLogoFont(double size) {
    QFont font = Theme::systemFont(12, QFont::Medium);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return font;
}

constexpr int bootSpinnerSpokes = 8;

}  // namespace

QLinearGradient litScreenGradient(const QRectF& rect) {
    // Made once in the box's own coordinates, so every rectangle shares it.
    static const QLinearGradient unit = [] {
        QLinearGradient g(0, 0, 0, 1);
        g.setCoordinateMode(QGradient::ObjectMode);
        g.setColorAt(0, QColor::fromRgbF(0.24f, 0.545f, 0.815f, 1));
        g.setColorAt(1, QColor::fromRgbF(0.355f, 0.67f, 0.93f, 1));
        return g;
    }();
    QLinearGradient g(unit);
    // The copy keeps the colour stops but must leave ObjectMode, where the points would be read as
    // fractions of the painted shape's box. A rect with top 20 and height 100 runs from y 20 to y
    // 120.
    g.setCoordinateMode(QGradient::LogicalMode);
    g.setStart(rect.left(), rect.top());
    g.setFinalStop(rect.left(), rect.bottom());
    return g;
}

QPainterPath roundedRectPath(const QRectF& rect, const std::array<double, 4>& radii) {
    // In a rect of 100 by 40 the limit is 20, so a radius of 30 becomes 20 and neighbouring
    // corners can't overlap. The inner max keeps the upper bound from going below zero for a rect
    // with a negative side, as std::clamp requires ordered bounds.
    const double limit = std::min(rect.width(), rect.height()) / 2;
    const auto r = [&](std::size_t i) { return std::clamp(radii[i], 0.0, std::max(0.0, limit)); };
    const double tl = r(0), tr = r(1), br = r(2), bl = r(3);
    QPainterPath path;
    // The outline runs clockwise from the end of the top left corner. arcTo counts angles
    // counterclockwise from three o'clock, so each corner sweeps -90: the top right one goes from
    // 90 to 0. A corner of radius 0 needs no arc, because the line before it already ends at the
    // corner point.
    path.moveTo(rect.left() + tl, rect.top());
    path.lineTo(rect.right() - tr, rect.top());
    if (tr > 0) path.arcTo(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr, 90, -90);
    path.lineTo(rect.right(), rect.bottom() - br);
    if (br > 0) path.arcTo(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
    path.lineTo(rect.left() + bl, rect.bottom());
    if (bl > 0) path.arcTo(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
    path.lineTo(rect.left(), rect.top() + tl);
    if (tl > 0) path.arcTo(rect.left(), rect.top(), 2 * tl, 2 * tl, 180, -90);
    path.closeSubpath();
    return path;
}

QPainterPath roundedRectPath(const QRectF& rect, double radius) {
    return roundedRectPath(rect, {radius, radius, radius, radius});
}

QPainterPath capsulePath(const QRectF& rect) {
    return roundedRectPath(rect, std::min(rect.width(), rect.height()) / 2);
}

// The values follow the order of Measures' fields: a width of 200 gives a row spacing of 20, a
// font size of 22, a symbol width of 32, and a spinner.
BootLogo::Measures BootLogo::forScreen(double width) {
    return {0.1 * width, 0.11 * width, 0.16 * width, true};
}

QSizeF BootLogo::logoSize() const {
    if (isAndroid_) {
        const QFontMetricsF metrics(bootLogoFont(measures_.fontSize));
        return {metrics.horizontalAdvance(QStringLiteral("android")), metrics.height()};
    }
    return {measures_.symbolWidth, measures_.symbolWidth * symbolAspect};
}

QSizeF BootLogo::size() const {
    const QSizeF logo = logoSize();
    if (!measures_.spinner) return logo;
    return {std::max(logo.width(), spinnerSize), logo.height() + measures_.rowSpacing + spinnerSize};
}

QPainterPath BootLogo::symbol(double width) {
    // A round fruit with a leaf above it, in a box 1 wide and 1.2 high.
    QPainterPath unit;
    unit.addEllipse(QRectF(0, 0.2, 1, 1));
    QPainterPath leaf;
    leaf.moveTo(0.5, 0.22);
    leaf.quadTo(0.48, 0.0, 0.8, 0.0);
    leaf.quadTo(0.78, 0.2, 0.5, 0.22);
    unit.addPath(leaf);
    // The leaf's tip at y 0.22 reaches into the circle, whose top is at 0.2. Both outlines run
    // clockwise, so the winding rule fills the overlap, where the odd-even rule would leave a
    // hole.
    unit.setFillRule(Qt::WindingFill);
    QTransform scale;
    scale.scale(width, width);
    return scale.map(unit);
}

void BootLogo::paint(QPainter& painter, const QRectF& box, double spinnerPhase) const {
    const QSizeF column = size();
    const QSizeF logo = logoSize();
    const double top = box.center().y() - column.height() / 2;
    // The font, pen, translation and rotation set below are all undone by restore(), so the
    // caller's painter comes back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF logoRect(box.center().x() - logo.width() / 2, top, logo.width(), logo.height());
    if (isAndroid_) {
        painter.setFont(bootLogoFont(measures_.fontSize));
        painter.setPen(Qt::white);
        painter.drawText(logoRect, Qt::AlignCenter, QStringLiteral("android"));
    } else {
        painter.fillPath(symbol(measures_.symbolWidth).translated(logoRect.topLeft()), Qt::white);
    }
    if (measures_.spinner) {
        // Light spokes on the dark screen, the brightest leading.
        const QPointF centre(box.center().x(), logoRect.bottom() + measures_.rowSpacing + spinnerSize / 2);
        painter.translate(centre);
        // The phase is cut down to whole spokes, so the spinner steps instead of gliding: 0.3
        // gives floor(2.4) = 2 spokes, or 90 degrees. A phase of exactly 1 is a full turn and
        // looks the same as 0.
        painter.rotate(360.0 * std::floor(spinnerPhase * bootSpinnerSpokes) / bootSpinnerSpokes);
        QPen pen;
        pen.setWidthF(spinnerSize / 9);
        pen.setCapStyle(Qt::RoundCap);
        for (int i = 0; i < bootSpinnerSpokes; ++i) {
            // Opacity rises from 0.25 at spoke 0 to 1 at spoke 7. The spokes are laid out
            // clockwise, the way the spinner turns, which puts the brightest in front.
            pen.setColor(
                QColor::fromRgbF(1, 1, 1, 0.25f + 0.75f * static_cast<float>(i) / (bootSpinnerSpokes - 1)));
            painter.setPen(pen);
            // Each spoke points up, from 4 to 7.2 away from the centre for a side of 16; the
            // painter then turns 45 degrees for the next.
            painter.drawLine(QPointF(0, -spinnerSize * 0.25), QPointF(0, -spinnerSize * 0.45));
            painter.rotate(360.0 / bootSpinnerSpokes);
        }
    }
    painter.restore();
}

// The opacity starts at its end value, so a picture made while its device is booting shows the
// content at once, without a fade.
BootMotion::BootMotion(QWidget* owner, bool booting)
    : QObject(owner),
      owner_(owner),
      spin_(new QVariantAnimation(this)),
      fade_(new QVariantAnimation(this)),
      opacity_(booting ? 1 : 0) {
    spin_->setStartValue(0.0);
    spin_->setEndValue(1.0);
    spin_->setDuration(1000);
    // A loop count of -1 repeats until stop(), one turn a second.
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        phase_ = value.toDouble();
        owner_->update();
    });
    fade_->setDuration(200);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toDouble();
        owner_->update();
    });
}

void BootMotion::setBooting(bool booting) {
    const double target = booting ? 1 : 0;
    // During a fade opacity_ is somewhere in between, so the fade's end value tells where things
    // are heading. A repeated call then doesn't restart the fade, while a reversed one does: at
    // 0.6 on the way in, setBooting(false) fades from 0.6 to 0 without a jump.
    if (fade_->state() == QAbstractAnimation::Running ? fade_->endValue().toDouble() == target
                                                      : opacity_ == target)
        return;
    fade_->stop();
    fade_->setStartValue(opacity_);
    fade_->setEndValue(target);
    fade_->start();
}

// Stopping leaves phase_ at its last value; a later start runs from 0 again.
void BootMotion::setSpinning(bool spinning) {
    if (spinning == this->spinning()) return;
    if (spinning)
        spin_->start();
    else
        spin_->stop();
}

bool BootMotion::spinning() const {
    return spin_->state() == QAbstractAnimation::Running;
}

}  // namespace tolvane
