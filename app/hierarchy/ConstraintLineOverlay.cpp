#include "hierarchy/ConstraintLineOverlay.h"

#include <QtGui/QFontMetricsF>
#include <algorithm>

#include "common/Theme.h"
#include "hierarchy/SceneColors.h"

namespace tolvane {

QFont ConstraintLineOverlay::labelFont() {
    return Theme::systemFont(10, QFont::DemiBold);
}

ConstraintLineOverlay ConstraintLineOverlay::make(const std::vector<ConstraintLine>& lines,
                                                  const std::optional<std::string>& highlightedLine,
                                                  const Rect& rect, double scale, double backingScale) {
    const double s = std::max(scale, 0.01);
    ConstraintLineOverlay overlay;
    overlay.frame = Rect(0, 0, rect.width(), rect.height());
    // A snapshot point (y downward) in the plane's coordinates (y upward).
    const auto inPlane = [&](Point p) { return Point{p.x - rect.minX(), rect.maxY() - p.y}; };

    const QFont measureFont = labelFont();
    const QFontMetricsF metrics(measureFont);
    QFont drawFont = measureFont;
    drawFont.setPointSizeF(measureFont.pointSizeF() / s);

    std::vector<Rect> placed;
    for (const auto& line : lines) {
        Item item;
        item.id = line.id;
        item.highlighted = highlightedLine && *highlightedLine == line.id;
        const QColor color = item.highlighted ? SceneColors::pink() : SceneColors::orange();

        if (line.relatedFrame) {
            const Rect& q = *line.relatedFrame;
            Outline outline;
            outline.rect = Rect(q.minX() - rect.minX(), rect.maxY() - q.maxY(), q.width(), q.height());
            outline.color = SceneColors::orange();
            outline.color.setAlphaF(item.highlighted ? 0.9 : 0.45);
            outline.width = 1 / s;
            outline.dash = 4 / s;
            outline.gap = 3 / s;
            item.outline = outline;
        }

        const Point a = inPlane(line.start), b = inPlane(line.end);
        const double t = 3 / s;
        QPainterPath path;
        path.moveTo(a.x, a.y);
        path.lineTo(b.x, b.y);
        if (line.isHorizontal) {
            path.moveTo(a.x, a.y - t);
            path.lineTo(a.x, a.y + t);
            path.moveTo(b.x, b.y - t);
            path.lineTo(b.x, b.y + t);
        } else {
            path.moveTo(a.x - t, a.y);
            path.lineTo(a.x + t, a.y);
            path.moveTo(b.x - t, b.y);
            path.lineTo(b.x + t, b.y);
        }
        item.stroke = {path, color, (item.highlighted ? 2.5 : 1.5) / s};

        Label label;
        label.text = QString::fromStdString(line.label);
        label.textColor = Qt::white;
        label.background = color;
        label.font = drawFont;
        label.cornerRadius = 3 / s;
        label.contentsScale = backingScale * s;
        const double w = (metrics.horizontalAdvance(label.text) + 8) / s;
        const double h = 14 / s;
        const Point c{(a.x + b.x) / 2, (a.y + b.y) / 2};
        const Point step = line.isHorizontal ? Point{0, 16 / s} : Point{w + 2 / s, 0};
        const Point base = line.isHorizontal ? Point{0, 9 / s} : Point{4 / s + w * 0.5, 0};
        Rect chosen;
        for (const int k : {0, -1, 1, -2, 2, 3}) {
            const double sign = k >= 0 ? 1 : -1;
            const Rect candidate(k * step.x + sign * base.x + c.x - w / 2,
                                 k * step.y + sign * base.y + c.y - h / 2, w, h);
            chosen = candidate;
            const bool free = std::none_of(placed.begin(), placed.end(),
                                           [&](const Rect& other) { return candidate.intersects(other); });
            if (free) break;
        }
        placed.push_back(chosen);
        label.frame = chosen;
        item.label = label;
        overlay.items.push_back(std::move(item));
    }
    return overlay;
}

}  // namespace tolvane
