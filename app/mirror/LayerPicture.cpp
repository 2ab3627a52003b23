#include "mirror/LayerPicture.h"

#include <QtCore/QtGlobal>

namespace tolvane {

// QImage's 32-bit formats are words: 0xffRRGGBB is blue, green, red, alpha
// in memory only on a little-endian machine.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "blue-first buffers are shown as RGB32 words");

namespace {

void layerPictureRelease(void* holder) { delete static_cast<std::shared_ptr<const PixelBuffer>*>(holder); }

}  // namespace

QImage layerPicture(std::shared_ptr<const PixelBuffer> buffer) {
    if (!buffer || buffer->width < 1 || buffer->height < 1) return {};
    QImage::Format format = QImage::Format_Invalid;
    std::size_t bytesPerPixel = 0;
    if (buffer->pixelFormat == pixelFormatBGRA) {
        // A device's screen is opaque, and every source of layer buffers
        // writes 255 in its alpha bytes: read as opaque, the picture takes
        // the painter's fast opaque paths (a tablet's picture scaled into
        // its window paints in about half the time it takes with alpha).
        format = QImage::Format_RGB32;
        bytesPerPixel = 4;
    } else if (isPlanarPixelFormat(buffer->pixelFormat)) {
        format = QImage::Format_Grayscale8;
        bytesPerPixel = 1;
    } else {
        return {};
    }
    const auto width = static_cast<std::size_t>(buffer->width);
    const auto height = static_cast<std::size_t>(buffer->height);
    if (buffer->bytesPerRow < width * bytesPerPixel || buffer->bytes.size() < buffer->bytesPerRow * height) return {};
    const uchar* bytes = buffer->bytes.data();
    const int rows = buffer->height;
    const int columns = buffer->width;
    const auto stride = static_cast<qsizetype>(buffer->bytesPerRow);
    return QImage(bytes, columns, rows, stride, format, layerPictureRelease,
                  new std::shared_ptr<const PixelBuffer>(std::move(buffer)));
}

}  // namespace tolvane
