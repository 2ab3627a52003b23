#pragma once
// A render's own premultiplied RGBA bytes as a QImage, without a copy: the
// image holds the render for as long as it (or a copy of it) lives.
//
//   painter.drawImage(target, renderedImage(renderer.render(frame, layer, w, h, ppmm, origin)));
#include <QtGui/QImage>
#include <memory>

#include "media/RGBAImage.h"

namespace tolvane {

// A null image for none or an invalid render.
QImage renderedImage(std::shared_ptr<const RGBAImage> image);

}  // namespace tolvane
