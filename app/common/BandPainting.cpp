#include "common/BandPainting.h"

#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QPainter>
#include <algorithm>
#include <vector>

namespace tolvane {

void paintInBands(QImage& image, int mostBands,
                  const std::function<void(QPainter&, int top, int bottom)>& paintBand) {
    if (image.isNull()) return;
    const int rows = image.height();
    const int bands = std::clamp(QThread::idealThreadCount(), 1, std::clamp(mostBands, 1, rows));
    uchar* const bits = image.bits();
    const qsizetype rowBytes = image.bytesPerLine();
    const int columns = image.width();
    const QImage::Format format = image.format();
    const qreal ratio = image.devicePixelRatio();
    const auto paintRows = [&](int top, int bottom) {
        QImage part(bits + qsizetype(top) * rowBytes, columns, bottom - top, rowBytes, format);
        part.setDevicePixelRatio(ratio);
        QPainter painter(&part);
        paintBand(painter, top, bottom);
    };
    QSemaphore painted;
    int started = 0;
    std::vector<std::pair<int, int>> here;
    for (int band = 0; band < bands; ++band) {
        const int top = rows * band / bands, bottom = rows * (band + 1) / bands;
        // Here, too, the raster engine would hand its fills to the pool.
        if (QThreadPool::globalInstance()->tryStart([&paintRows, &painted, top, bottom] {
                paintRows(top, bottom);
                painted.release();
            }))
            ++started;
        else
            here.emplace_back(top, bottom);
    }
    for (const auto& [top, bottom] : here) paintRows(top, bottom);
    painted.acquire(started);
}

}  // namespace tolvane
