/*
 * Lends a shared render's pixels to a QImage, with a heap-held shared_ptr that the release
 * function deletes when the last copy goes.
 */
#include "common/RenderedImage.h"

namespace tolvane {

namespace {

void renderedImageRelease(void* holder) {
    delete static_cast<std::shared_ptr<const RGBAImage>*>(holder);
}

}  // namespace

QImage renderedImage(std::shared_ptr<const RGBAImage> image) {
    if (!image || !image->isValid()) return {};
    // Pixels, size and stride are read before the move below empties image.
    const uchar* bytes = image->pixels.data();
    const int width = image->width, height = image->height;
    const auto stride = static_cast<qsizetype>(image->bytesPerRow());
    return QImage(bytes, width, height, stride, QImage::Format_RGBA8888_Premultiplied, renderedImageRelease,
                  new std::shared_ptr<const RGBAImage>(std::move(image)));
}

}  // namespace tolvane
