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
    }
    return sprite;
}

std::pair<double, int> CanvasDotsView::placeInPixels(double at, double scale) {
    const double pixels = at * scale;
    double whole = std::floor(pixels);
    int step = int(std::lround((pixels - whole) * spriteSteps));
    if (step == spriteSteps) {
        step = 0;
        whole += 1;
    }
    return {whole, step};
}

const QImage& CanvasDotsView::dotRow(int stepY, const QColor& colour, double scale) {
    const auto& d = *dots_;
    if (rowsColour_ != colour || rowsScale_ != scale || rowsFor_ != dots_ || rowsWidth_ != width()) {
        for (auto& row : rows_) row = QImage();
        rowsColour_ = colour;
        rowsScale_ = scale;
        rowsFor_ = dots_;
        rowsWidth_ = width();
    }
    QImage& row = rows_[std::size_t(stepY)];
    if (row.isNull()) {
        const int inset = int(std::ceil(dotReach * scale));
        const int side = 2 * inset + 2;
        // From `side` pixels left of the view to as far right of it.
        row = QImage(int(std::ceil(width() * scale)) + 2 * side, side, QImage::Format_ARGB32_Premultiplied);
        row.fill(Qt::transparent);
        QPainter draw(&row);
        for (int column = 0; column < d.columns; ++column) {
            const auto [x, stepX] = placeInPixels(d.phase.x + column * d.spacing, scale);
            const QImage& sprite = dotSprite(stepX, stepY, colour, scale);
            draw.drawImage(QPointF(x - inset + side, 0), sprite);
        }
        draw.end();
        row.setDevicePixelRatio(scale);
    }
    return row;
}

void CanvasDotsView::paintEvent(QPaintEvent* event) {
    if (!dots_) return;
    const auto& d = *dots_;
    QPainter painter(this);
    const QColor colour = Theme::color(Theme::Color::tertiary);
    const double scale = devicePixelRatioF();
    const int inset = int(std::ceil(dotReach * scale));
    const int side = 2 * inset + 2;
    // Only the rows of dots that reach into the area being painted: a
    // tile's new frame repaints the background behind it alone, many times
    // a second. A dot is a small picture made once for its place within a
    // pixel (to an eighth of one), and a row of them a picture made once
    // for the lattice: at its densest the board holds thousands of dots,
    // and a zoom lays them all out anew on every step, too many to trace
    // as shapes or copy one by one each time.
    const QRect area = event->rect();
    const auto first = [&](double from, double phase) {
        return int(std::ceil((from - dotReach - phase) / d.spacing));
    };
    const auto last = [&](double to, double phase) {
        return int(std::floor((to + dotReach - phase) / d.spacing));
    };
    const int firstRow = std::max(0, first(area.top(), d.phase.y));
    const int lastRow = std::min(d.rows - 1, last(area.bottom() + 1, d.phase.y));
    for (int row = firstRow; row <= lastRow; ++row) {
        const auto [y, stepY] = placeInPixels(d.phase.y + row * d.spacing, scale);
        painter.drawImage(QPointF(-side / scale, (y - inset) / scale), dotRow(stepY, colour, scale));
    }
}

}  // namespace tolvane
