// The board's dots as painted: a repaint of part of the board draws there
// exactly what a repaint of the whole board draws, however the area cuts
// through the lattice.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QRegion>
#include <cmath>
#include <iterator>
#include <optional>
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

// Each dot is painted round its lattice point: the ink around every point
// of the lattice is centred on it (to well under a pixel) and there is the
// same amount of it, whatever the phase's fraction of a pixel.
TEST(CanvasDotsView, EveryDotIsCentredOnItsLatticePoint) {
    qtApplication();
    CanvasDotsView view;
    view.resize(200, 150);
    const struct {
        double zoom;
        Point offset;
    } lattices[] = {{1, {0, 0}}, {1, {0.5, 0.25}}, {0.7, {13.37, -7.81}}, {1.9, {-3.06, 44.94}}};
    std::optional<double> firstInk;
    for (const auto& lattice : lattices) {
        view.update(lattice.zoom, lattice.offset);
        ASSERT_TRUE(view.dots());
        const auto& d = *view.dots();
        SCOPED_TRACE(::testing::Message()
                     << "zoom " << lattice.zoom << ", phase " << d.phase.x << "," << d.phase.y);
        const QImage image = paintedDots(view, QRegion(view.rect()));
        int checked = 0;
        for (int row = 0; row < d.rows; ++row)
            for (int column = 0; column < d.columns; ++column) {
                const double x = d.phase.x + column * d.spacing, y = d.phase.y + row * d.spacing;
                if (x < 4 || y < 4 || x > view.width() - 4 || y > view.height() - 4) continue;
                // A pixel's ink stands at its middle.
                double ink = 0, sumX = 0, sumY = 0;
                for (int py = int(y) - 3; py <= int(y) + 3; ++py)
                    for (int px = int(x) - 3; px <= int(x) + 3; ++px) {
                        const double alpha = qAlpha(image.pixel(px, py));
                        ink += alpha;
                        sumX += alpha * (px + 0.5);
                        sumY += alpha * (py + 0.5);
                    }
                ASSERT_GT(ink, 0) << "no dot at " << x << "," << y;
                EXPECT_NEAR(sumX / ink, x, 0.15) << "dot at " << x << "," << y;
                EXPECT_NEAR(sumY / ink, y, 0.15) << "dot at " << x << "," << y;
                if (!firstInk) firstInk = ink;
                EXPECT_NEAR(ink, *firstInk, *firstInk * 0.15) << "dot at " << x << "," << y;
                ++checked;
            }
        EXPECT_GT(checked, 4);
    }
}
