#include "mirror/DeviceScreenView.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "engine/DeviceEngine.h"
#include "foundation/MainQueue.h"
#include "media/DisplayLayer.h"
#include "media/MirrorSurface.h"
#include "mirror/LayerPicture.h"
#include "mirror/MirrorZoom.h"

namespace tolvane {

DeviceScreenView::DeviceScreenView(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                                   std::shared_ptr<MirrorZoom> zoom, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), session_(std::move(session)), zoom_(std::move(zoom)) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QString::fromStdString(session_->device().get().name));
    if (auto surface = session_->engine ? session_->engine->surface() : nullptr) layer_ = surface->layer();
    if (layer_) {
        // The layer tells of new pictures on whichever thread shows them.
        // Only the first after a paint reaches the main thread; the paint
        // then draws whatever the layer shows by that time.
        QPointer<DeviceScreenView> view(this);
        layerWatch_ = layer_->shownChanged.connect([view, asked = repaintAsked_] {
            if (asked->exchange(true)) return;
            if (MainQueue::isMainThread()) {
                if (view) view->update();
                return;
            }
            MainQueue::post([view] {
                if (view) view->update();
            });
        });
    }
    watch_.on(session_->frameSize().changed(), [this] { relayout(); });
    watch_.on(session_->pointScale().changed(), [this] { relayout(); });
    watch_.on(session_->contentRect().changed(), [this] { update(); });
    if (zoom_) watch_.on(zoom_->changed, [this] { update(); });
    relayout();
}

DeviceScreenView::~DeviceScreenView() = default;

void DeviceScreenView::publishFocusedValues(FocusedValues& values) const {
    values.deviceSession = session_;
    values.mirrorZoom = zoom_;
}

ScreenFit DeviceScreenView::fit() const {
    return ScreenFit::make(Size{double(width()), double(height())}, session_->frameSize().get(),
                           session_->pointScale().get(), zoom_ ? zoom_->scale() : std::nullopt);
}

void DeviceScreenView::relayout() {
    if (const auto scale = fit().fitScale; scale && zoom_) zoom_->setFitScale(*scale);
    update();
}

void DeviceScreenView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void DeviceScreenView::paintEvent(QPaintEvent*) {
    // Cleared before the layer is read: a frame shown from here on asks
    // for the next paint.
    repaintAsked_->store(false);
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const Rect screen = fit().screenRect;
    if (screen.isEmpty()) return;
    const QRectF target(screen.origin.x, screen.origin.y, screen.size.width, screen.size.height);
    const auto sample = layer_ ? layer_->shown() : std::nullopt;
    const QImage picture = sample ? layerPicture(sample->buffer) : QImage();
    if (picture.isNull()) {
        // A blank layer shows a black screen.
        painter.fillRect(target, Qt::black);
        return;
    }
    // The live part of the picture; the rest is the stream's margin.
    const Rect content = session_->contentRect().get();
    const QRectF source(content.origin.x * picture.width(), content.origin.y * picture.height(),
                        content.size.width * picture.width(), content.size.height * picture.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture, source);
}

}  // namespace tolvane
