// The board's dots as painted: a repaint of part of the board draws there
// exactly what a repaint of the whole board draws, however the area cuts
// through the lattice.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QRegion>
#include <cmath>
#include <iterator>
#include <vector>

#include "QtTestSupport.h"
#include "canvas/CanvasDotsView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The view painted into a transparent picture of its size, the whole of it
// or only `area`.
QImage paintedDots(CanvasDotsView& view, const QRegion& area) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The area's corner lands where it lies in the view.
    view.render(&image, area.boundingRect().topLeft(), area, QWidget::RenderFlags());
    return image;
}

int inkedPixels(const QImage& image, const QRect& area) {
    int inked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) ++inked;
    return inked;
}

}  // namespace

TEST(CanvasDotsView, APartialRepaintDrawsWhatTheWholeBoardShowsThere) {
    qtApplication();
    CanvasDotsView view;
    view.resize(320, 240);
    struct Lattice {
        double zoom;
        Point offset;
    };
    // Whole and fractional phases, dense and sparse spacings.
    const Lattice lattices[] = {{1, {0, 0}}, {0.5, {13.25, -7.5}}, {1.7, {-101.6, 44.4}}, {0.13, {3.5, 0.5}}};
    // Areas whose edges fall on, beside and between dots, a strip one pixel
    // wide, and the corners of the view.
    const QRect areas[] = {QRect(37, 21, 50, 33),   QRect(0, 0, 1, 240), QRect(100, 100, 1, 1),
                           QRect(299, 219, 21, 21), QRect(0, 0, 17, 17), QRect(160, 0, 3, 240),
                           QRect(58, 75, 120, 2)};
    for (const auto& lattice : lattices) {
        view.update(lattice.zoom, lattice.offset);
        ASSERT_TRUE(view.dots());
        SCOPED_TRACE(::testing::Message() << "zoom " << lattice.zoom << ", spacing " << view.dots()->spacing);
        const QImage whole = paintedDots(view, QRegion(view.rect()));
        ASSERT_GT(inkedPixels(whole, view.rect()), 0);
        // And areas that end on either side of a dot's middle, or begin
        // there: the first dot well inside the view.
        const auto& d = *view.dots();
        double x = d.phase.x, y = d.phase.y;
        while (x < 20) x += d.spacing;
        while (y < 20) y += d.spacing;
        const int cx = int(std::floor(x)), cy = int(std::floor(y));
        std::vector<QRect> cases(std::begin(areas), std::end(areas));
        for (int edge = -2; edge <= 2; ++edge) {
            cases.push_back(QRect(cx + edge, cy - 4, 8, 8));      // begins beside it
            cases.push_back(QRect(cx + edge - 8, cy - 4, 8, 8));  // ends beside it
            cases.push_back(QRect(cx - 4, cy + edge, 8, 8));      // begins below or above
            cases.push_back(QRect(cx - 4, cy + edge - 8, 8, 8));  // ends below or above
        }
        int inkedInAreas = 0;
        for (const QRect& area : cases) {
            SCOPED_TRACE(::testing::Message() << "area " << area.x() << "," << area.y() << " " << area.width()
                                              << "x" << area.height());
            const QImage part = paintedDots(view, QRegion(area));
            for (int py = area.top(); py <= area.bottom(); ++py)
                for (int px = area.left(); px <= area.right(); ++px)
                    ASSERT_EQ(part.pixel(px, py), whole.pixel(px, py)) << "at " << px << "," << py;
            inkedInAreas += inkedPixels(part, area);
        }
        // The areas did cut through dots.
        EXPECT_GT(inkedInAreas, 0);
    }
}
