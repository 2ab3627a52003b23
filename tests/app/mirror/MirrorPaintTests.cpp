// The screen painted in pieces (rectangles for the cross clear of the
// corners, small paths for the corners) covers what the rounded clip
// covers, wherever the screen falls within a pixel.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <array>
#include <string>

#include "mirror/MirrorPaint.h"

using namespace tolvane;

TEST(ScreenInPieces, CoverWhatTheRoundedClipCoversAndNothingElse) {
    struct Case {
        std::string name;
        QRectF screen;
        double radius;
        std::array<bool, 4> rounded;
    };
    const std::array<Case, 6> cases{{
        {"all corners, whole pixels", QRectF(10, 12, 120, 200), 24, {true, true, true, true}},
        {"all corners, parts of pixels", QRectF(10.3, 12.6, 119.45, 200.2), 23.7, {true, true, true, true}},
        {"top corners only", QRectF(7.5, 5.25, 90, 140), 30, {true, true, false, false}},
        {"one corner", QRectF(4.8, 9.1, 60, 80), 12.5, {false, false, true, false}},
        {"no rounding", QRectF(3.2, 3.7, 50, 70), 0, {true, true, true, true}},
        {"radius past half the width", QRectF(6.4, 6.6, 40, 120), 35, {true, true, true, true}},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(150, 230, QImage::Format_RGB32);
        image.fill(Qt::white);
        int paints = 0;
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            paintScreenInPieces(painter, c.screen, c.radius, c.rounded, [&] {
                ++paints;
                painter.fillRect(c.screen, Qt::black);
            });
        }
        EXPECT_GE(paints, 1);
        const QPainterPath clip = screenClip(c.screen, c.radius, c.rounded);
        int wrongInside = 0, wrongOutside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRectF pixel(x, y, 1, 1);
                const int level = qGray(image.pixel(x, y));
                // Pixels the clip's edge crosses may take either.
                // Shaded corners may leave a pixel a shade short of black.
                if (clip.contains(pixel))
                    wrongInside += level > 4;
                else if (!clip.intersects(pixel))
                    wrongOutside += level < 251;
            }
        EXPECT_EQ(wrongInside, 0) << "pixels within the screen left unpainted";
        EXPECT_EQ(wrongOutside, 0) << "pixels outside the screen painted";
    }
}
