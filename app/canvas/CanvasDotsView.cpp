#include "canvas/CanvasDotsView.h"

#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>

#include "common/Theme.h"

namespace tolvane {

CanvasDotsView::CanvasDotsView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void CanvasDotsView::update(double zoom, Point offset) {
    auto laid = CanvasTileLayout::dots(zoom, offset, {double(width()), double(height())});
    if (!laid) return;
    zoom_ = zoom;
    offset_ = offset;
    if (laid == dots_) return;
    dots_ = laid;
    QWidget::update();
}

void CanvasDotsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dots_.reset();
    update(zoom_, offset_);
}

const QImage& CanvasDotsView::dotSprite(int stepX, int stepY, const QColor& colour, double scale) {
    if (spriteColour_ != colour || spriteScale_ != scale) {
        for (auto& sprite : sprites_) sprite = QImage();
        spriteColour_ = colour;
        spriteScale_ = scale;
    }
    QImage& sprite = sprites_[std::size_t(stepY * spriteSteps + stepX)];
    if (sprite.isNull()) {
        // The dot's middle sits this far into the picture, in pixels.
        const int inset = int(std::ceil(dotReach * scale));
        const int side = 2 * inset + 2;
        sprite = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        sprite.fill(Qt::transparent);
        QPainter draw(&sprite);
        draw.setRenderHint(QPainter::Antialiasing);
        draw.setPen(Qt::NoPen);
        draw.setBrush(colour);
        const QPointF middle(inset + double(stepX) / spriteSteps, inset + double(stepY) / spriteSteps);
        draw.drawEllipse(middle, dotRadius * scale, dotRadius * scale);
        draw.end();
        sprite.setDevicePixelRatio(scale);
    }
    return sprite;
}

void CanvasDotsView::paintEvent(QPaintEvent* event) {
    if (!dots_) return;
    const auto& d = *dots_;
    QPainter painter(this);
    const QColor colour = Theme::color(Theme::Color::tertiary);
    const double scale = devicePixelRatioF();
    const int inset = int(std::ceil(dotReach * scale));
    // Only the dots that reach into the area being painted: a tile's new
    // frame repaints the background behind it alone, many times a second.
    // Each dot is a small picture made once for its place within a pixel
    // (to an eighth of one) and copied: the board holds hundreds of dots and
    // a zoom lays them all out anew on every step, too many to trace as
    // shapes each time.
    const QRect area = event->rect();
    const auto first = [&](double from, double phase) {
        return int(std::ceil((from - dotReach - phase) / d.spacing));
    };
    const auto last = [&](double to, double phase) {
        return int(std::floor((to + dotReach - phase) / d.spacing));
    };
    const int firstColumn = std::max(0, first(area.left(), d.phase.x));
    const int lastColumn = std::min(d.columns - 1, last(area.right() + 1, d.phase.x));
    const int firstRow = std::max(0, first(area.top(), d.phase.y));
    const int lastRow = std::min(d.rows - 1, last(area.bottom() + 1, d.phase.y));
    // A middle in device pixels: its whole pixel and its eighth within it.
    const auto place = [&](double at) {
        const double pixels = at * scale;
        double whole = std::floor(pixels);
        int step = int(std::lround((pixels - whole) * spriteSteps));
        if (step == spriteSteps) {
            step = 0;
            whole += 1;
        }
        return std::pair<double, int>(whole, step);
    };
    for (int row = firstRow; row <= lastRow; ++row) {
        const auto [y, stepY] = place(d.phase.y + row * d.spacing);
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const auto [x, stepX] = place(d.phase.x + column * d.spacing);
            painter.drawImage(QPointF((x - inset) / scale, (y - inset) / scale),
                              dotSprite(stepX, stepY, colour, scale));
        }
    }
}

}  // namespace tolvane
