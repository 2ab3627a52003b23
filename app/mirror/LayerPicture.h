#pragma once
// A display layer's buffer as a QImage to paint, without copying a pixel:
// the image reads the buffer's own bytes and holds the buffer until the
// last copy of the image is gone, so a frame that replaces it on the layer
// (and sends the old buffer back to its pool) never changes a picture
// being painted.
//
//   if (auto sample = layer->shown()) painter.drawImage(target, layerPicture(sample->buffer));
#include <QtGui/QImage>
#include <memory>

#include "media/PixelBuffer.h"

namespace tolvane {

// Blue-first buffers become opaque 32-bit RGB images, the luma plane of
// bi-planar ones a grey image; a null image for other formats or a buffer
// whose bytes don't hold its rows.
QImage layerPicture(std::shared_ptr<const PixelBuffer> buffer);

}  // namespace tolvane
