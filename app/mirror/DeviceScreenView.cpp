#include "mirror/DeviceScreenView.h"

#include <QtGui/QPainter>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "engine/DeviceEngine.h"
#include "media/MirrorSurface.h"
#include "mirror/MirrorZoom.h"

namespace tolvane {

DeviceScreenView::DeviceScreenView(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                                   std::shared_ptr<MirrorZoom> zoom, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), session_(std::move(session)), zoom_(std::move(zoom)) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QString::fromStdString(session_->device().get().name));
    watch_.on(session_->frameSize().changed(), [this] { update(); });
    watch_.on(session_->lastFrameAt().changed(), [this] { update(); });
}

DeviceScreenView::~DeviceScreenView() = default;

void DeviceScreenView::publishFocusedValues(FocusedValues& values) const {
    values.deviceSession = session_;
    values.mirrorZoom = zoom_;
}

void DeviceScreenView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    auto surface = session_->engine ? session_->engine->surface() : nullptr;
    auto picture = surface ? surface->snapshot() : nullptr;
    if (!picture || !picture->isValid()) return;
    const QImage image(picture->pixels.data(), static_cast<int>(picture->width), static_cast<int>(picture->height),
                       static_cast<qsizetype>(picture->width) * 4, QImage::Format_RGBA8888);
    QSizeF size(image.width(), image.height());
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

}  // namespace tolvane
