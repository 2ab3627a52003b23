/*
 * Places a device screen view in a scroll view that fills the widget and keeps both in step with
 * two watched values, the frame setting and the optional zoom. A change of either runs the same
 * refresh, which applies both again. The fit scale travels the other way, from the view back to
 * the zoom.
 */
#include "mirror/MirrorCanvas.h"

#include <QtWidgets/QVBoxLayout>

#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorScrollView.h"
#include "mirror/MirrorZoom.h"

namespace tolvane {

MirrorCanvas::MirrorCanvas(const ModelProperty<bool>& showDeviceFrame, std::shared_ptr<DeviceSession> session,
                           std::shared_ptr<MirrorZoom> zoom, QWidget* parent)
    : QWidget(parent),
      showDeviceFrame_(showDeviceFrame),
      session_(std::move(session)),
      zoom_(std::move(zoom)) {
    view_ = new DeviceScreenView(session_);
    if (zoom_) {
        // Held weakly, so the callback stored in the view doesn't prolong the zoom's life; once
        // the zoom is gone, a reported scale is dropped.
        std::weak_ptr<MirrorZoom> weak = zoom_;
        view_->onFitScale = [weak](double scale) {
            if (auto zoom = weak.lock()) zoom->setFitScale(scale);
        };
        watch_.on(zoom_->changed, [this] { refresh(); });
    }
    scroll_ = new MirrorScrollView(view_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    setFocusProxy(view_);
    watch_.on(showDeviceFrame_.changed(), [this] { refresh(); });
    refresh();
}

void MirrorCanvas::refresh() {
    view_->takeSession(showDeviceFrame_.get());
    // Without a zoom the scroll view gets nullopt, which means fit.
    scroll_->apply(zoom_ ? zoom_->scale() : std::nullopt);
}

void MirrorCanvas::setControlInsets(QMargins insets) {
    if (insets == insets_) return;
    insets_ = insets;
    // The viewport leaves the covered edges out, so fitting and centring
    // use only the uncovered part of the window.
    scroll_->setControlInsets(insets);
}

void MirrorCanvas::publishFocusedValues(FocusedValues& values) const {
    values.deviceSession = session_;
    values.mirrorZoom = zoom_;
}

}  // namespace tolvane
