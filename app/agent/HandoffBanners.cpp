#include "agent/HandoffBanners.h"

#include <QtGui/QRegion>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "agent/HandoffBanner.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"

namespace tolvane {

HandoffBanners::HandoffBanners(std::shared_ptr<HandoffCenter> handoff, std::shared_ptr<ActForUser> actForUser,
                               std::shared_ptr<UserDefaults> defaults, std::string udid,
                               OpenWindowAction openWindow, QWidget* parent)
    : QWidget(parent),
      handoff_(std::move(handoff)),
      actForUser_(std::move(actForUser)),
      defaults_(std::move(defaults)),
      udid_(std::move(udid)),
      openWindow_(std::move(openWindow)) {
    setObjectName(QStringLiteral("handoffBanners"));
    setAttribute(Qt::WA_TranslucentBackground);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing);
    if (auto center = handoff_) watch_.on(center->changed, [this] { refresh(); });
    // The offer to act for the user follows the mode, wherever it is set.
    if (auto store = actForUser_) watch_.on(store->changed, [this] { refresh(); });
    refresh();
}

std::vector<HandoffBanner*> HandoffBanners::banners() const {
    return banners_;
}

void HandoffBanners::refresh() {
    auto center = handoff_;
    std::vector<HandoffRequest> wanted;
    if (center)
        for (const auto& request : center->pending())
            if (request.deviceUDID == udid_) wanted.push_back(request);

    // A banner that stays keeps its widget (and what is typed in it).
    std::vector<HandoffBanner*> kept;
    for (const auto& request : wanted) {
        auto found = std::find_if(banners_.begin(), banners_.end(),
                                  [&](HandoffBanner* banner) { return banner->request().id == request.id; });
        HandoffBanner* banner = nullptr;
        if (found != banners_.end()) {
            banner = *found;
            banners_.erase(found);
            banner->refresh();
        } else {
            banner = new HandoffBanner(handoff_, defaults_, request, openWindow_, this);
            banner->installEventFilter(this);
        }
        kept.push_back(banner);
    }
    for (HandoffBanner* gone : banners_) {
        gone->hide();
        gone->deleteLater();
    }
    banners_ = std::move(kept);
    for (int index = column_->count() - 1; index >= 0; --index) delete column_->takeAt(index);
    for (HandoffBanner* banner : banners_) {
        column_->addWidget(banner, 0, Qt::AlignHCenter);
        banner->show();
    }
    setVisible(!banners_.empty());
    updateGeometry();
    updateMask();
    Q_EMIT bannersChanged();
}

bool HandoffBanners::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) updateMask();
    return QWidget::eventFilter(watched, event);
}

void HandoffBanners::updateMask() {
    // The glow reaches a little beyond each banner.
    constexpr int glow = 12;
    QRegion region;
    for (HandoffBanner* banner : banners_) region += banner->geometry().adjusted(-glow, -glow, glow, glow);
    if (region == mask()) return;
    if (region.isEmpty())
        clearMask();
    else
        setMask(region);
    Q_EMIT maskChanged();
}

}  // namespace tolvane
