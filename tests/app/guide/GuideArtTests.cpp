// The guide's drawings and their moving values: the shared palette, the
// flowing dots, the bobbing cable, the port's ripple and the phone's bump,
// the callout's arrow, the scene's scale, and frames painted for different
// moments that differ only where something moves.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>

#include "QtTestSupport.h"
#include "guide/ConnectionGuideView.h"
#include "guide/GuideArt.h"
#include "guide/GuidePalette.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

QImage sceneAt(const GuideIllustration& art, double now) {
    QImage picture(int(GuideArt::sceneWidth), int(GuideArt::sceneHeight + GuideIllustration::cableRoom),
                   QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    art.paintScene(painter, now);
    return picture;
}

// Whether two pictures differ inside `area`.
bool differIn(const QImage& a, const QImage& b, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return true;
    return false;
}

const QRect linkArea(98, 88, 144, 14);
const QRect cableArea(30, 150, 30, 90);

}  // namespace

TEST(GuidePaletteColours, AreSharedShadesOfThePaletteInUse) {
    qtApplication();
    const auto& palette = GuidePalette::shared();
    EXPECT_EQ(&palette, &GuidePalette::shared());
    EXPECT_DOUBLE_EQ(palette.ink.opacity, 0.32);
    EXPECT_DOUBLE_EQ(palette.faintInk.opacity, 0.2);
    EXPECT_DOUBLE_EQ(palette.strongInk.opacity, 0.48);
    EXPECT_DOUBLE_EQ(palette.accent.opacity, 1);

    QPalette light, dark;
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Base, Qt::white);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    EXPECT_EQ(palette.ink.color(light).rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(palette.ink.color(light).alphaF(), 0.32, 0.01);
    EXPECT_EQ(palette.ink.color(dark).rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(palette.faintInk.color(dark).alphaF(), 0.2, 0.01);
    EXPECT_NEAR(palette.strongInk.color(dark).alphaF(), 0.48, 0.01);
    EXPECT_EQ(palette.screenBackground.color(dark).rgb(), QColor(30, 30, 30).rgb());
}

TEST(GuideArtValues, DotsTravelFadeAndKeepTheirDistance) {
    const double width = 144;
    // The data dots: two, half their way apart, opaque in the middle.
    for (const double t : {0.0, 0.3, 0.35, 0.7, 1.05, 12.6}) {
        SCOPED_TRACE(t);
        const auto dots = GuideArt::dotsAt(t, false, width);
        ASSERT_EQ(dots.size(), 2u);
        const double a = dots[0].x / (width - 8), b = dots[1].x / (width - 8);
        EXPECT_NEAR(std::fmod(b - a + 1, 1.0), 0.5, 1e-9);
    }
    const auto middle = GuideArt::dotsAt(0.7, false, width);
    EXPECT_NEAR(middle[0].x, 0.5 * (width - 8), 1e-9);
    EXPECT_NEAR(middle[0].opacity, 1, 1e-9);
    EXPECT_NEAR(middle[1].opacity, 0, 1e-9);  // at the start of its way

    // The invitation: one faint dot, gone at both ends.
    const auto start = GuideArt::dotsAt(0, true, width);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_NEAR(start[0].opacity, 0, 1e-9);
    const auto half = GuideArt::dotsAt(1.2, true, width);
    EXPECT_NEAR(half[0].x, 0.5 * (width - 8), 1e-9);
    EXPECT_NEAR(half[0].opacity, 0.35, 1e-9);
    for (double t = 0; t < 2.4; t += 0.05)
        EXPECT_LE(GuideArt::dotsAt(t, true, width)[0].opacity, 0.35 + 1e-9);

    EXPECT_FALSE(GuideArt::showsDots(Guide::Flow::none, true, false));
    EXPECT_FALSE(GuideArt::showsDots(Guide::Flow::data, false, false));
    EXPECT_FALSE(GuideArt::showsDots(Guide::Flow::invite, true, true));
    EXPECT_TRUE(GuideArt::showsDots(Guide::Flow::invite, true, false));
}

TEST(GuideArtValues, TheCableBobsOnlyWhileWaitingAndRestsOtherwise) {
    struct Case {
        bool plugged, running, reduce, bobs;
        double rest;
    };
    for (const auto& c : std::vector<Case>{{true, true, false, false, 0},
                                           {true, false, false, false, 0},
                                           {false, false, false, false, 12},
                                           {false, true, true, false, 12},
                                           {false, true, false, true, 19}}) {
        SCOPED_TRACE(::testing::Message() << c.plugged << c.running << c.reduce);
        EXPECT_EQ(GuideArt::cableBobs(c.plugged, c.running, c.reduce), c.bobs);
        EXPECT_EQ(GuideArt::cableRest(c.plugged, c.running, c.reduce), c.rest);
    }
    EXPECT_NEAR(GuideArt::cableBob(0), 28, 1e-9);
    EXPECT_NEAR(GuideArt::cableBob(1.1), 10, 1e-9);
    EXPECT_NEAR(GuideArt::cableBob(2.2), 28, 1e-9);
}

TEST(GuideArtValues, TheRippleFlashesAfterAPauseAndTheBumpGoesUpAndBack) {
    EXPECT_EQ(GuideArt::rippleAt(0).opacity, 0);
    EXPECT_EQ(GuideArt::rippleAt(0.3).opacity, 0);
    EXPECT_NEAR(GuideArt::rippleAt(0.3).scale, 0.3, 1e-9);
    EXPECT_NEAR(GuideArt::rippleAt(0.36).opacity, 0.9, 1e-9);
    const auto later = GuideArt::rippleAt(0.7);
    EXPECT_GT(later.scale, 0.3);
    EXPECT_LT(later.opacity, 0.9);
    EXPECT_NEAR(GuideArt::rippleAt(1.05).scale, 2.4, 1e-9);
    EXPECT_NEAR(GuideArt::rippleAt(1.05).opacity, 0, 1e-9);
    EXPECT_NEAR(GuideArt::rippleAt(5).opacity, 0, 1e-9);

    EXPECT_EQ(GuideArt::bumpAt(0.2), 0);
    EXPECT_NEAR(GuideArt::bumpAt(0.42), -3, 1e-9);
    EXPECT_NEAR(GuideArt::bumpAt(0.6), 0, 1e-9);
}

TEST(GuideArtValues, ShapesAndScalesKeepTheirMeasures) {
    // The callout's tip keeps 20 clear of either side with radius 12.
    const QRectF callout(0, 0, 370, 200);
    EXPECT_EQ(GuideArt::calloutTipX(callout, 5, 12), 20);
    EXPECT_EQ(GuideArt::calloutTipX(callout, 45, 12), 45);
    EXPECT_EQ(GuideArt::calloutTipX(callout, 360, 12), 350);
    EXPECT_EQ(GuideArt::calloutTipX(QRectF(10, 0, 30, 50), 0, 12), 10 + 30 - 20);
    const auto path = GuideArt::calloutPath(callout, 45, 12);
    EXPECT_TRUE(path.contains(QPointF(45, 4)));   // inside the arrow
    EXPECT_FALSE(path.contains(QPointF(80, 4)));  // above the body beside it
    EXPECT_TRUE(path.contains(QPointF(185, 100)));

    // The scene's scale by the reader's size.
    EXPECT_EQ(GuideArt::guideScale(280, 2000, false), 0.6);
    EXPECT_EQ(GuideArt::guideScale(2000, 475, false), 1);
    EXPECT_GT(GuideArt::guideScale(2000, 480, false), 1);
    EXPECT_NEAR(GuideArt::guideScale(545, 617.5, false), 1.3, 1e-9);
    EXPECT_NEAR(GuideArt::guideScale(2000, 2000, false), 1.3, 1e-9);
    EXPECT_EQ(GuideArt::guideScale(2000, 2000, true), 1);

    // Bodies, cameras and boxes.
    EXPECT_EQ(GuideArt::phoneBody(false).width, 60);
    EXPECT_EQ(GuideArt::phoneBody(true).width, 86);
    EXPECT_EQ(GuideArt::phoneBody(true).radius, 11);
    EXPECT_EQ(GuideArt::cameraOf(true, true), GuideArt::Camera::inkDot);
    EXPECT_EQ(GuideArt::cameraOf(false, true), GuideArt::Camera::blackDot);
    EXPECT_EQ(GuideArt::cameraOf(false, false), GuideArt::Camera::island);
    EXPECT_EQ(GuideArt::macSize(MacKind::laptop), QSizeF(120, 73));
    EXPECT_EQ(GuideArt::macSize(MacKind::iMac), QSizeF(102, 84));
    EXPECT_EQ(GuideArt::macSize(MacKind::studio), QSizeF(90, 72));
    EXPECT_EQ(GuideArt::standSize(21), QSizeF(42, 14));
    EXPECT_EQ(GuideArt::boxLook(MacKind::mini).size, QSizeF(40, 14));
    EXPECT_EQ(GuideArt::boxLook(MacKind::mini).lightUp, 5);
    EXPECT_TRUE(GuideArt::boxLook(MacKind::pro).grille);
    const auto other = GuideArt::boxLook(MacKind::laptop);
    EXPECT_EQ(other.size, QSizeF(30, 53));
    EXPECT_FALSE(other.grille);
    EXPECT_EQ(other.lightUp, 6);

    // The phone's own screen: the switch after its delay, the dots 0.3 s apart.
    EXPECT_EQ(GuideArt::toggleOn(0.69, 0.7), 0);
    EXPECT_GT(GuideArt::toggleOn(0.9, 0.7), 0.5);
    EXPECT_NEAR(GuideArt::toggleOn(3, 0.7), 1, 1e-3);
    EXPECT_EQ(GuideArt::passcodeFilled(0.29, 0.3, 4), 0);
    EXPECT_EQ(GuideArt::passcodeFilled(0.3, 0.3, 4), 1);
    EXPECT_EQ(GuideArt::passcodeFilled(0.65, 0.3, 4), 2);
    EXPECT_EQ(GuideArt::passcodeFilled(9, 0.3, 4), 4);
    EXPECT_EQ(GuideArt::spinAngle(1.2, true), 0);
    EXPECT_NEAR(GuideArt::spinAngle(0.6, false), 180, 1e-9);
}

TEST(GuideArtFrames, MoveWhereTheLoopsRunAndStandStillWhereTheyDont) {
    qtApplication();
    GuideIllustration art;
    GuideIllustration::Inputs waiting;
    waiting.flow = Guide::Flow::invite;
    waiting.running = true;
    waiting.label = "iPhone or iPad";
    art.follow(waiting, 100);
    EXPECT_TRUE(art.animating(100));
    // The invitation dot and the bobbing plug move between two frames.
    const QImage first = sceneAt(art, 100.6), second = sceneAt(art, 101.0);
    EXPECT_TRUE(differIn(first, second, linkArea));
    EXPECT_TRUE(differIn(first, second, cableArea));

    // Stopped loops: the plug springs to its rest, then nothing moves.
    auto stopped = waiting;
    stopped.running = false;
    art.follow(stopped, 102);
    EXPECT_TRUE(art.animating(102));
    EXPECT_FALSE(art.animating(104));
    const QImage restA = sceneAt(art, 104), restB = sceneAt(art, 107.3);
    EXPECT_FALSE(differIn(restA, restB, QRect(0, 0, restA.width(), restA.height())));

    // Less motion: no dots and no bobbing even while the loops may run.
    auto still = waiting;
    still.reduceMotion = true;
    art.follow(still, 110);
    const QImage stillA = sceneAt(art, 112), stillB = sceneAt(art, 112.9);
    EXPECT_FALSE(differIn(stillA, stillB, linkArea));
    EXPECT_FALSE(differIn(stillA, stillB, cableArea));
    EXPECT_FALSE(art.animating(112));
}
