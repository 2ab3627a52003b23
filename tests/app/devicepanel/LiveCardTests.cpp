// The live cards' parts: the frame-rate line's points across its box, the
// line as painted, a card value that shrinks before it is cut, and the slow
// Wi-Fi notice's texts.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <cmath>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "devicepanel/FrameRateSparkline.h"
#include "devicepanel/FrameRateSparklinePath.h"
#include "devicepanel/LiveCard.h"
#include "devicepanel/SlowWiFiNotice.h"

namespace tolvane {
namespace {

using testing::qtApplication;
using testing::runEvents;

struct SparkPoint {
    double x;
    double y;
};

TEST(FrameRateSparklinePathTest, SamplesLieWhereTheirTimeAndRateSay) {
    // A box 118 wide (a step of 2 between samples) and 16 high, at (10, 20).
    const Rect box(10, 20, 118, 16);
    struct Case {
        const char* what;
        std::vector<int> values;
        std::vector<SparkPoint> points;
    };
    std::vector<int> sixty(60, 30);
    sixty.front() = 0;
    sixty.back() = 60;
    const std::vector<Case> cases{
        {"no samples: the bottom edge", {}, {{10, 36}, {128, 36}}},
        {"one sample: the bottom edge", {45}, {{10, 36}, {128, 36}}},
        {"a still screen: along the bottom, growing from the right",
         {0, 0, 0},
         {{124, 36}, {126, 36}, {128, 36}}},
        {"at or below 60 fps, 60 touches the top", {60, 30, 15}, {{124, 20}, {126, 28}, {128, 32}}},
        {"a peak of 120 touches the top, 60 is half way", {120, 60, 0}, {{124, 20}, {126, 28}, {128, 36}}},
    };
    for (const auto& c : cases) {
        const auto points = FrameRateSparklinePath::points(c.values, box);
        ASSERT_EQ(points.size(), c.points.size()) << c.what;
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(points[i].x, c.points[i].x, 1e-9) << c.what << " #" << i;
            EXPECT_NEAR(points[i].y, c.points[i].y, 1e-9) << c.what << " #" << i;
        }
    }
    // A full history spans the width: the oldest on the left edge, the newest on the right.
    const auto full = FrameRateSparklinePath::points(sixty, box);
    ASSERT_EQ(full.size(), 60u);
    EXPECT_NEAR(full.front().x, 10, 1e-9);
    EXPECT_NEAR(full.front().y, 36, 1e-9);
    EXPECT_NEAR(full.back().x, 128, 1e-9);
    EXPECT_NEAR(full.back().y, 20, 1e-9);
    EXPECT_NEAR(full[30].y, 28, 1e-9);
}

// The rows of a grabbed picture that hold the line's green.
std::vector<int> sparkGreenRows(const QImage& picture, const QColor& green, int column) {
    std::vector<int> rows;
    for (int y = 0; y < picture.height(); ++y) {
        const QColor seen = picture.pixelColor(column, y);
        if (seen.alpha() > 60 && std::abs(seen.red() - green.red()) < 70 &&
            std::abs(seen.green() - green.green()) < 70 && std::abs(seen.blue() - green.blue()) < 70)
            rows.push_back(y);
    }
    return rows;
}

TEST(FrameRateSparklineTest, PaintsTheGivenSamplesInGreen) {
    qtApplication();
    FrameRateSparkline line;
    line.resize(118, FrameRateSparkline::boxHeight);
    EXPECT_EQ(line.height(), 16);
    EXPECT_EQ(line.toolTip(),
              "Frames per second over the last 30 seconds. The device sends none while its screen is still.");
    // Fewer than two samples: flat along the bottom, the whole width.
    auto points = line.points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points.front(), QPointF(0, 16));
    EXPECT_EQ(points.back(), QPointF(118, 16));

    // The right half at 60 fps, the left half still: green at the top on
    // the right, at the bottom on the left.
    std::vector<int> values(60, 0);
    for (int i = 30; i < 60; ++i) values[std::size_t(i)] = 60;
    line.setValues(values);
    runEvents();
    const QImage picture = line.grab().toImage();
    const auto right = sparkGreenRows(picture, line.lineColour(), int(picture.width() * 0.8));
    const auto left = sparkGreenRows(picture, line.lineColour(), int(picture.width() * 0.2));
    ASSERT_FALSE(right.empty());
    ASSERT_FALSE(left.empty());
    EXPECT_LE(right.back(), 2 * int(picture.devicePixelRatio()));
    EXPECT_GE(left.front(), picture.height() - 2 * int(picture.devicePixelRatio()));
}

TEST(LiveCardTest, AValueShrinksToFourFifthsBeforeItIsCut) {
    qtApplication();
    LiveCard card(QStringLiteral("Connection"));
    EXPECT_EQ(card.titleLabel()->text(), "Connection");
    auto* value = card.value();
    value->setText(QStringLiteral("60 fps"));
    const QFont natural = value->shownFont();
    const int naturalWidth = QFontMetrics(natural).horizontalAdvance(QStringLiteral("60 fps"));

    struct Case {
        const char* what;
        QString text;
        int room;
        bool shrinks;
        bool cut;
    };
    const QString wide = QStringLiteral("Wi-Fi 802.11ax");
    const int wideWidth = QFontMetrics(natural).horizontalAdvance(wide);
    const std::vector<Case> cases{
        {"room to spare", QStringLiteral("60 fps"), naturalWidth + 20, false, false},
        {"a little too wide: smaller, whole", wide, int(wideWidth * 0.92), true, false},
        {"far too wide: four fifths, then cut", wide, int(wideWidth * 0.5), true, true},
    };
    for (const auto& c : cases) {
        value->setText(c.text);
        value->resize(c.room, value->height());
        const QFont shown = value->shownFont();
        const double scale = shown.pointSizeF() / natural.pointSizeF();
        if (c.shrinks) {
            EXPECT_LT(scale, 1.0) << c.what;
            EXPECT_GE(scale, LiveCardValue::minimumScale - 1e-6) << c.what;
        } else {
            EXPECT_DOUBLE_EQ(scale, 1.0) << c.what;
        }
        EXPECT_EQ(value->shownText() != c.text, c.cut) << c.what << ": " << value->shownText().toStdString();
        EXPECT_LE(QFontMetrics(shown).horizontalAdvance(value->shownText()), c.room) << c.what;
    }

    // A plain detail line, replaced in place; any widget may take its place.
    QLabel* detail = card.setDetailText(QStringLiteral("H.264"));
    EXPECT_EQ(card.setDetailText(QStringLiteral("HEVC · 2.5 Mbps")), detail);
    EXPECT_EQ(detail->text(), "HEVC · 2.5 Mbps");
    auto* line = new FrameRateSparkline;
    card.setDetail(line);
    EXPECT_EQ(card.detail(), line);
    EXPECT_EQ(line->parentWidget(), &card);
}

TEST(SlowWiFiNoticeTest, SaysWhyAndHowToGetHighQualityBack) {
    qtApplication();
    SlowWiFiNotice notice;
    const QStringList expected{"Slow Wi-Fi", "Mirroring in lower quality to keep it smooth.",
                               "For high quality:", "Use a faster Wi-Fi network",
                               "Or connect with a USB cable"};
    EXPECT_EQ(notice.texts(), expected);
    EXPECT_EQ(notice.accessibleName(), expected.join(", "));
    EXPECT_EQ(notice.headline()->text(), "Slow Wi-Fi");
    // Only words: nothing to press.
    EXPECT_TRUE(notice.findChildren<QAbstractButton*>().isEmpty());
    // Every line wraps in a narrow popover rather than being cut.
    for (auto* label : notice.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_TRUE(label->wordWrap()) << label->text().toStdString();
        }
    }
}

}  // namespace
}  // namespace tolvane
