// The drawn device picture: its rules at the edges of its sizes (keys and
// spinner only above 60 points, lines that grow past 110, a camera and
// corners that never vanish), which devices get a camera and which keys, a
// TV's stand, and the pixels those shapes paint.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <cmath>

#include "QtTestSupport.h"
#include "sidebar/DevicePictureMeasures.h"
#include "sidebar/SimulatorDevicePicture.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Measures = DevicePictureMeasures;
using PictureDisplay = DevicePictureMeasures::Display;

int drawnKeysLeftOf(const Measures& m) {
    int n = 0;
    for (const auto& key : m.keys) n += key.maxX() <= m.body.minX();
    return n;
}
int drawnKeysRightOf(const Measures& m) {
    int n = 0;
    for (const auto& key : m.keys) n += key.minX() >= m.body.maxX();
    return n;
}

QColor drawnPixel(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

}  // namespace

TEST(SimulatorDevicePicture, KeysCameraAndSpinnerFollowTheDeviceAndItsHeight) {
    struct Case {
        const char* what;
        Measures::Request request;
        int leftKeys, rightKeys;
        bool camera, spinner;
    };
    const std::vector<Case> cases = {
        {"an Apple phone", {false, true, 200, false, {}}, 3, 1, true, true},
        {"an Apple tablet", {true, true, 200, false, {}}, 2, 0, false, true},
        {"an Android phone", {false, true, 200, true, {}}, 0, 2, true, true},
        {"an Android tablet", {true, true, 200, true, {}}, 0, 2, false, true},
        {"a booting phone has no camera", {false, false, 200, false, {}}, 3, 1, false, true},
        {"a phone at 61 points", {false, true, 61, false, {}}, 3, 1, true, true},
        {"a phone at 60 points", {false, true, 60, false, {}}, 0, 0, true, false},
        {"a tablet at 60 points", {true, false, 60, true, {}}, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        const auto m = Measures::measure(c.request);
        EXPECT_EQ(drawnKeysLeftOf(m), c.leftKeys) << c.what;
        EXPECT_EQ(drawnKeysRightOf(m), c.rightKeys) << c.what;
        EXPECT_EQ(static_cast<int>(m.keys.size()), c.leftKeys + c.rightKeys) << c.what;
        EXPECT_EQ(m.camera.has_value(), c.camera) << c.what;
        EXPECT_EQ(m.boot.spinner, c.spinner) << c.what;
        // Keys stand out of the body by their width, inside the area.
        for (const auto& key : m.keys) {
            EXPECT_DOUBLE_EQ(key.width(), 2 * m.lineWidth) << c.what;
            EXPECT_GE(key.minX(), 0) << c.what;
            EXPECT_LE(key.maxX(), m.area.width + 1e-9) << c.what;
        }
    }
}

TEST(SimulatorDevicePicture, ProportionsHoldTheirFloorsAtSmallSizes) {
    struct Case {
        double height, lineWidth;
    };
    for (const auto& c : std::vector<Case>{{40, 1}, {110, 1}, {220, 2}, {330, 3}}) {
        const auto m = Measures::measure({false, true, c.height, false, {}});
        EXPECT_DOUBLE_EQ(m.lineWidth, c.lineWidth) << c.height;
        EXPECT_DOUBLE_EQ(m.body.width(), 0.49 * c.height) << c.height;
    }
    // A tiny phone: the camera keeps 1.5 points, the screen a corner of 1.
    const auto apple = Measures::measure({false, true, 10, false, {}});
    EXPECT_DOUBLE_EQ(apple.camera->height(), 1.5);
    EXPECT_DOUBLE_EQ(apple.screenRadius, 1);
    const auto android = Measures::measure({false, true, 10, true, {}});
    EXPECT_DOUBLE_EQ(android.camera->width(), 1.5);
    EXPECT_DOUBLE_EQ(android.camera->height(), 1.5);
    // The bezel is at least 1.2 line widths.
    EXPECT_DOUBLE_EQ(apple.screen.minX() - apple.body.minX(), 1.2);
}

TEST(SimulatorDevicePicture, ATVStandsOnItsStandAndAHeadsetHasNone) {
    const auto tv = Measures::measure({false, true, 100, false, PictureDisplay::tv});
    const double W = 125, H = W * 9 / 16;
    EXPECT_EQ(tv.area, (Size{W, 100}));
    ASSERT_TRUE(tv.stand);
    EXPECT_DOUBLE_EQ(tv.stand->width(), 0.32 * W);
    EXPECT_DOUBLE_EQ(tv.stand->minY(), tv.body.maxY());
    EXPECT_DOUBLE_EQ(tv.stand->midX(), W / 2);
    // Screen and stand are one column centred in the height.
    EXPECT_NEAR(tv.body.minY(), 100 - tv.stand->maxY(), 1e-9);
    EXPECT_DOUBLE_EQ(tv.bodyRadius, std::max(0.04 * H, 1.0));
    EXPECT_TRUE(tv.keys.empty());
    EXPECT_FALSE(tv.camera);
    EXPECT_FALSE(tv.boot.spinner);

    const auto vision = Measures::measure({true, true, 100, true, PictureDisplay::vision});
    EXPECT_FALSE(vision.stand);
    EXPECT_DOUBLE_EQ(vision.bodyRadius, 0.42 * H);
    EXPECT_DOUBLE_EQ(vision.body.minY(), (100 - H) / 2);
    EXPECT_TRUE(vision.keys.empty());
}

TEST(SimulatorDevicePicture, ThePaintedShapesShowTheirColours) {
    qtApplication();
    SimulatorDevicePicture phone({}, SimulatorDevicePicture::Screen::lit, 220);
    const auto m = phone.measures();
    EXPECT_EQ(phone.size(), QSize(static_cast<int>(std::ceil(m.area.width)), 220));
    const QImage lit = phone.grab().toImage();
    // The lit screen: blue, lighter toward the bottom.
    const QColor top = drawnPixel(lit, m.screen.midX() + 20, m.screen.minY() + 30);
    const QColor bottom = drawnPixel(lit, m.screen.midX(), m.screen.maxY() - 20);
    EXPECT_GT(top.blue(), top.red() + 80);
    EXPECT_GT(bottom.red(), top.red());
    EXPECT_GT(bottom.blue(), top.blue());
    // The camera island is black, the keys grey.
    EXPECT_EQ(drawnPixel(lit, m.camera->midX(), m.camera->midY()), QColor(Qt::black));
    ASSERT_FALSE(m.keys.empty());
    const QColor key = drawnPixel(lit, m.keys.front().midX(), m.keys.front().midY());
    EXPECT_NEAR(key.red(), 115, 3);
    EXPECT_EQ(key.red(), key.blue());

    // Booting: black where the camera was, the logo white in the middle.
    SimulatorDevicePicture booting({}, SimulatorDevicePicture::Screen::booting, 220);
    const QImage boot = booting.grab().toImage();
    EXPECT_EQ(drawnPixel(boot, m.camera->midX(), m.camera->midY()), QColor(Qt::black));
    EXPECT_EQ(drawnPixel(boot, m.screen.midX(), m.screen.minY() + 30), QColor(Qt::black));
    const auto logoHeight = 0.17 * m.body.width() * 1.2;
    const double logoTop = m.body.midY() - (logoHeight + m.boot.rowSpacing + 16) / 2;
    EXPECT_EQ(drawnPixel(boot, m.body.midX(), logoTop + logoHeight * 0.6), QColor(Qt::white));

    // A TV's stand in its grey.
    SimulatorDevicePicture tv({.isIPad = false, .isAndroid = false, .display = PictureDisplay::tv},
                              SimulatorDevicePicture::Screen::lit, 100);
    const auto tm = tv.measures();
    ASSERT_TRUE(tm.stand);
    const QColor stand = tv.grab().toImage().pixelColor(static_cast<int>(tm.stand->midX()),
                                                        static_cast<int>(tm.stand->midY()));
    EXPECT_NEAR(stand.red(), 89, 3);
}
