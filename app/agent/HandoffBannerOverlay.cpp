/*
 * Shows at most one HandoffBanners column over a host widget and sizes it by hand, since it is not
 * put in a layout. follow() replaces the column when the device changes. A change in the column's
 * banners and a resize of the host both lead to layOut(), which glides for the first and jumps for
 * the second.
 */
#include "agent/HandoffBannerOverlay.h"

#include <QtCore/QEvent>
#include <QtWidgets/QWidget>
#include <algorithm>

#include "agent/HandoffBanners.h"
#include "common/SpringPlacer.h"

namespace tolvane {

HandoffBannerOverlay::HandoffBannerOverlay(HandoffBanners::Needs needs, QWidget* host)
    : QObject(host), needs_(std::move(needs)), host_(host) {
    placer_ = new SpringPlacer(this);
    host_->installEventFilter(this);
}

HandoffBanners* HandoffBannerOverlay::banners() const { return banners_; }

void HandoffBannerOverlay::follow(const std::optional<std::string>& udid) {
    if (banners_ && udid && banners_->udid() == *udid) return;
    if (banners_) {
        // Hidden at once, because deleteLater() only acts back in the event loop and the old
        // column would stay on screen until then.
        banners_->hide();
        banners_->deleteLater();
        banners_ = nullptr;
    }
    if (!udid) return;
    banners_ = new HandoffBanners(needs_, *udid, host_);
    connect(banners_, &HandoffBanners::bannersChanged, this, [this] { layOut(true); });
    // The column's constructor filled it before the signal was connected, so this call gives it
    // its first place.
    layOut(false);
}

bool HandoffBannerOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_) {
        if (event->type() == QEvent::Resize) layOut(false);
        // A view the host shows later comes in above the banners: they go
        // back on top.
        if (event->type() == QEvent::ChildAdded && banners_) banners_->raise();
    }
    return QObject::eventFilter(watched, event);
}

void HandoffBannerOverlay::layOut(bool glide) {
    // isHidden() is true for a column that hid itself for want of banners, but not for one whose
    // host is merely not shown yet, so that one is still placed.
    if (!banners_ || banners_->isHidden()) return;
    // A host 400 wide gives 400 - 2 * 24 = 352; one narrower than 48 gives 0, not a negative
    // width.
    const int width = std::max(0, host_->width() - 2 * HandoffBanners::sideMargin);
    const int wanted = banners_->hasHeightForWidth() ? banners_->heightForWidth(width)
                                                     : banners_->sizeHint().height();
    const int height = std::min(wanted, std::max(0, host_->height() - HandoffBanners::topMargin));
    placer_->place(banners_, QRect(HandoffBanners::sideMargin, HandoffBanners::topMargin, width, height), glide);
    banners_->raise();
}

}  // namespace tolvane
