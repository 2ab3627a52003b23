// Painting an image in bands on the application's pool: every row painted
// once, in its own place, and the bands no pool thread is free for
// painted by the caller.
#include <gtest/gtest.h>

#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "common/BandPainting.h"

using namespace tolvane;

namespace {

// Paints `image` in bands: each row half-covered in black (twice would
// darken it further) and marked in red at the column its number names.
std::vector<std::pair<int, int>> paintMarkedRows(QImage& image, int mostBands) {
    std::mutex lock;
    std::vector<std::pair<int, int>> bands;
    paintInBands(image, mostBands, [&](QPainter& painter, int top, int bottom) {
        {
            const std::lock_guard hold(lock);
            bands.emplace_back(top, bottom);
        }
        painter.fillRect(QRect(0, 0, image.width(), bottom - top), QColor(0, 0, 0, 128));
        for (int row = top; row < bottom; ++row)
            painter.fillRect(QRect(row % image.width(), row - top, 1, 1), Qt::red);
    });
    std::sort(bands.begin(), bands.end());
    return bands;
}

void expectMarkedRows(const QImage& image) {
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const bool marked = x == y % image.width();
            if (marked)
                wrong += pixel != qRgba(255, 0, 0, 255);
            else
                wrong += qAlpha(pixel) < 126 || qAlpha(pixel) > 130 || qRed(pixel) != 0;
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace

TEST(BandPainting, EveryRowIsPaintedOnceInItsOwnPlace) {
    for (const int mostBands : {1, 2, 4, 7}) {
        SCOPED_TRACE(mostBands);
        QImage image(37, 101, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const auto bands = paintMarkedRows(image, mostBands);
        ASSERT_FALSE(bands.empty());
        EXPECT_LE(int(bands.size()), mostBands);
        EXPECT_EQ(bands.front().first, 0);
        EXPECT_EQ(bands.back().second, image.height());
        for (std::size_t i = 1; i < bands.size(); ++i) EXPECT_EQ(bands[i].first, bands[i - 1].second);
        expectMarkedRows(image);
    }
}

TEST(BandPainting, WithEveryPoolThreadBusyTheBandsArePaintedHere) {
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore started, release;
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            started.release();
            release.acquire();
        });
    started.acquire(threads);
    QImage image(20, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    paintMarkedRows(image, 4);
    release.release(threads);
    pool->waitForDone();
    expectMarkedRows(image);
}
