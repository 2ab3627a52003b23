/*
 * Keeps a column of banner widgets in step with the pending requests of one device. The
 * constructor and each change of the centre or of the act-for-user mode run refresh(), which
 * matches requests to widgets, rebuilds the layout and then brings visibility, key watching and
 * mask up to date. One event filter serves two sources: the banners, whose moves and resizes
 * change the mask, and, while there are banners, the whole application, for F6.
 */
#include "agent/HandoffBanners.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QRegion>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "agent/ApprovalSheetPresenter.h"
#include "agent/HandoffBanner.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"

namespace tolvane {

HandoffBanners::HandoffBanners(const Needs& needs, std::string udid, QWidget* parent)
    : QWidget(parent),
      handoff_(needs.handoff),
      actForUser_(needs.actForUser),
      defaults_(needs.defaults),
      udid_(std::move(udid)),
      openWindow_(needs.openWindow) {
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
    // The centre may be null: nothing is wanted then, and the column stays empty and hidden.
    auto center = handoff_;
    std::vector<HandoffRequest> wanted;
    if (center)
        for (const auto& request : center->pending())
            if (request.deviceUDID == udid_) wanted.push_back(request);

    // A banner that stays keeps its widget (and what is typed in it).
    std::vector<HandoffBanner*> kept;
    // Each match is taken out of banners_, so what is left there after the loop has lost its
    // request. With A and B shown and B and C wanted, B keeps its widget, C gets a new one and A
    // is left over to be removed.
    for (const auto& request : wanted) {
        auto found = std::find_if(banners_.begin(), banners_.end(),
                                  [&](HandoffBanner* banner) { return banner->request().id == request.id; });
        HandoffBanner* banner = nullptr;
        if (found != banners_.end()) {
            banner = *found;
            banners_.erase(found);
            banner->showRequest(request);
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
    // Deleting a layout item leaves its widget alive, so the kept banners survive and are added
    // again in the centre's order. Counting down keeps the remaining indexes valid.
    for (int index = column_->count() - 1; index >= 0; --index) delete column_->takeAt(index);
    for (HandoffBanner* banner : banners_) {
        column_->addWidget(banner, 0, Qt::AlignHCenter);
        banner->show();
    }
    setVisible(!banners_.empty());
    watchKeys(!banners_.empty());
    updateGeometry();
    updateMask();
    // Emitted last, because the overlay measures the column in answer to it and needs the new
    // layout and visibility.
    Q_EMIT bannersChanged();
}

void HandoffBanners::watchKeys(bool watch) {
    if (watch == watchingKeys_) return;
    watchingKeys_ = watch;
    if (watch)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

bool HandoffBanners::goToBanners() {
    if (banners_.empty() || !isVisible()) return false;
    HandoffBanner* first = banners_.front();
    // Falls back to the dismiss button when the first banner has no Done button or has it hidden.
    QWidget* to = first->doneButton() && first->doneButton()->isVisible() ? static_cast<QWidget*>(first->doneButton())
                                                                           : first->dismissButton();
    if (!to || !to->isVisible()) return false;
    window()->activateWindow();
    // As Tab would bring it there: its focus is marked.
    to->setFocus(Qt::TabFocusReason);
    return true;
}

// With the filter on the application, this sees events of all its main-thread objects, not only
// widgets, so isWidgetType() has to come before the cast to QWidget. F6 is swallowed only when a
// button took the focus; otherwise it goes on to its receiver.
bool HandoffBanners::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) updateMask();
    // F6 in this window, the app's key that goes to what waits for the
    // user; an approval that waits is first.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F6 &&
        static_cast<QWidget*>(watched)->window() == window() && !ApprovalSheet::Presenter::requestWaits())
        if (goToBanners()) return true;
    return QWidget::eventFilter(watched, event);
}

void HandoffBanners::updateMask() {
    // The glow reaches a little beyond each banner.
    constexpr int glow = 12;
    QRegion region;
    // Banners stacked 8 points apart grow by 12 on each side, so their areas overlap and the gap
    // between them belongs to the mask too.
    for (HandoffBanner* banner : banners_) region += banner->geometry().adjusted(-glow, -glow, glow, glow);
    // Moves and resizes of unrelated widgets also lead here while keys are watched; an equal
    // region ends the work before maskChanged goes out.
    if (region == mask()) return;
    if (region.isEmpty())
        clearMask();
    else
        setMask(region);
    Q_EMIT maskChanged();
}

}  // namespace tolvane
