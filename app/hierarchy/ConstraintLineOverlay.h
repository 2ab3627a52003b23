#pragma once
// The selected view's layout constraints drawn over its plane in the
// layered scene: each as a line with short end ticks and a small label with
// its value, and, where it relates the view to another item, a dashed
// outline of that item's frame. Sizes are points divided by the scene's
// scale, so that they keep their size on screen at any zoom; labels are
// placed greedily so that they do not cover each other.
//
// Everything is in the plane's own coordinates: origin at the plane's
// bottom left, y growing upward.
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPainterPath>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "viewhierarchy/ConstraintLine.h"

namespace tolvane {

struct ConstraintLineOverlay {
    struct Outline {  // the related item's frame, dashed
        Rect rect;
        QColor color;
        double width = 0;
        double dash = 0;  // drawn, then
        double gap = 0;   // left out
    };
    struct Stroke {  // the line with its end ticks
        QPainterPath path;
        QColor color;
        double width = 0;
    };
    struct Label {
        QString text;
        Rect frame;
        QColor textColor;
        QColor background;
        QFont font;  // of its size in plane points
        double cornerRadius = 0;
        double contentsScale = 1;  // pixels per plane point of its rendering
    };
    struct Item {  // one constraint line
        std::string id;
        bool highlighted = false;
        std::optional<Outline> outline;
        Stroke stroke;
        Label label;
    };

    Rect frame;  // the plane's bounds
    std::vector<Item> items;

    // The overlay of `lines` over the plane of the layout rectangle
    // `rect` (snapshot coordinates), at scale `scale` (at least 0.01 is
    // used) on a screen of `backingScale` pixels a point.
    static ConstraintLineOverlay make(const std::vector<ConstraintLine>& lines,
                                      const std::optional<std::string>& highlightedLine, const Rect& rect,
                                      double scale, double backingScale);

    // The font labels are measured with: the system font of 10 points, semibold.
    static QFont labelFont();
};

}  // namespace tolvane
