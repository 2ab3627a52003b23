/*
 * Turns the session's status into at most one child banner and keeps that banner placed. A status
 * change runs the refresh step, which maps the phase to a kind, swaps the banner when the kind
 * differs, and then lays out. Resizes and layout requests from the banner go straight to the
 * layout step. Clicks are governed by two things together: the mouse-transparency attribute set on
 * refresh and the widget mask set on layout.
 */
#include "canvas/CanvasTileStatus.h"

#include <QtCore/QEvent>
#include <QtGui/QRegion>
#include <algorithm>

#include "appmodel/DeviceSession.h"
#include "detail/AttentionBanner.h"
#include "detail/ProgressBanner.h"

namespace tolvane {

namespace {

using Phase = EngineStatus::Phase;

enum class TileStatusKind { none, progress, attention };

TileStatusKind tileStatusKind(Phase phase) {
    switch (phase) {
        case Phase::preparing:
        case Phase::connecting:
            return TileStatusKind::progress;
        case Phase::needsAttention:
        case Phase::failed:
            return TileStatusKind::attention;
        default:
            return TileStatusKind::none;
    }
}

}  // namespace

CanvasTileStatus::CanvasTileStatus(std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    setObjectName(QStringLiteral("canvasTileStatus"));
    setAttribute(Qt::WA_NoSystemBackground);
    watch_.on(session_->status().changed(), [this] { refresh(); });
    refresh();
}

void CanvasTileStatus::refresh() {
    const auto& status = session_->status().get();
    const auto kind = tileStatusKind(status.phase);
    // Banners are rebuilt only when the kind changes, so going from preparing to connecting keeps
    // the same progress banner. The first call finds phase_ empty and always takes this branch.
    if (!phase_ || tileStatusKind(*phase_) != kind) {
        delete progress_;
        progress_ = nullptr;
        delete attention_;
        attention_ = nullptr;
        if (kind == TileStatusKind::progress) {
            progress_ = new ProgressBanner(this);
            progress_->show();
        } else if (kind == TileStatusKind::attention) {
            // The banner follows the session's status and device itself.
            attention_ = new AttentionBanner(session_, this);
            attention_->show();
        }
    }
    phase_ = status.phase;
    // While the mirror starts, the whole overlay lets clicks reach the tile.
    setAttribute(Qt::WA_TransparentForMouseEvents, kind != TileStatusKind::attention);
    // Set on every refresh, because the message can change while the phase, and so the banner,
    // stays.
    if (progress_) progress_->setMessage(QString::fromStdString(status.message));
    layOut();
}

void CanvasTileStatus::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

bool CanvasTileStatus::event(QEvent* event) {
    // A banner's text changed its size.
    if (event->type() == QEvent::LayoutRequest) layOut();
    return QWidget::event(event);
}

void CanvasTileStatus::layOut() {
    const QRect bounds = rect();
    if (progress_) {
        const QSize size = progress_->sizeHint().boundedTo(bounds.size());
        progress_->setGeometry(
            QRect(QPoint((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2), size));
    }
    if (attention_) {
        const QRect room =
            bounds.adjusted(attentionMargin, attentionMargin, -attentionMargin, -attentionMargin);
        // On a tile 10 points wide the margins leave a room of -6, which is raised to 0 here.
        const int width = std::max(0, std::min(attention_->sizeHint().width(), room.width()));
        // The width has to be settled first, since wrapped text needs more height the narrower it
        // gets.
        const int wanted = attention_->hasHeightForWidth() ? attention_->heightForWidth(width)
                                                           : attention_->sizeHint().height();
        const int height = std::max(0, std::min(wanted, room.height()));
        const QRect frame(room.x() + (room.width() - width) / 2, room.y() + (room.height() - height) / 2,
                          width, height);
        attention_->setGeometry(frame);
        // Only the banner takes clicks; around it they reach the mirror.
        if (QRegion(frame) != mask()) setMask(QRegion(frame));
    } else if (!mask().isEmpty()) {
        // A mask left from an attention banner would clip whatever shows next to that banner's old
        // frame.
        clearMask();
    }
}

}  // namespace tolvane
