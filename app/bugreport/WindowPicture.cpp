/*
 * Renders a widget and its children into an image, yielding nullopt for unusable results.
 */
#include "bugreport/WindowPicture.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include "logging/Log.h"

namespace tolvane {

std::optional<QImage> captureWindowImage(QWidget* window) {
    if (!window) return std::nullopt;
    Log::info("bug report: window screenshot drawn from its views");
    const QImage picture = window->grab().toImage();
    // Either side alone disqualifies: 1×600 is refused, 2×2 passes.
    if (picture.isNull() || picture.width() < 2 || picture.height() < 2) return std::nullopt;
    return picture;
}

}  // namespace tolvane
