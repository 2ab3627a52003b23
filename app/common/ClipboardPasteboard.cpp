#include "common/ClipboardPasteboard.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include "common/MainQueueBridge.h"

namespace tolvane {

namespace {

void onClipboard(std::function<void(QClipboard&)> work) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    onMainThread(app, [work = std::move(work)] {
        if (auto* clipboard = QGuiApplication::clipboard()) work(*clipboard);
    });
}

}  // namespace

void ClipboardPasteboard::clearContents() {
    onClipboard([](QClipboard& clipboard) { clipboard.clear(); });
}

void ClipboardPasteboard::writeImage(std::shared_ptr<const RGBAImage> image) {
    if (!image || !image->isValid()) return;
    onClipboard([image](QClipboard& clipboard) {
        // The clipboard keeps its own copy; the picture stays the mirror's.
        const QImage view(image->pixels.data(), image->width, image->height,
                          static_cast<qsizetype>(image->bytesPerRow()), QImage::Format_RGBA8888);
        clipboard.setImage(view.copy());
    });
}

void ClipboardPasteboard::writeString(const std::string& text) {
    onClipboard([text](QClipboard& clipboard) { clipboard.setText(QString::fromStdString(text)); });
}

}  // namespace tolvane
