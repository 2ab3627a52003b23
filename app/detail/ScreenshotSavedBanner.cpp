/*
 * Shows a saved screenshot's thumbnail with a short text, and takes a click as the wish to see the
 * file. The banner never hides itself: a click or the end of the countdown clears the session's
 * saved screenshot, and whoever shows the banner is expected to act on that value. Hovering holds
 * the countdown, and leaving starts it over. The session must not be null, since both ways of
 * ending use it unchecked.
 */
#include "detail/ScreenshotSavedBanner.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <filesystem>

#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/RenderedImage.h"
#include "common/Theme.h"
#include "foundation/Task.h"

namespace tolvane {

namespace {

// The thumbnail filling a square, its middle kept, in a rounded square.
QPixmap screenshotThumbnail(const std::shared_ptr<const RGBAImage>& image, int side) {
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    // Without a picture the result is a fully transparent square, so the row keeps its layout.
    if (!image) return out;
    const QImage picture = renderedImage(image);
    if (picture.isNull()) return out;
    // Expanding makes the shorter side fit and lets the longer one overhang: 1000×2000 into 28
    // becomes 28×56.
    const QImage filled =
        picture.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 6, 6);
    painter.setClipPath(clip);
    // The negative offset centres the overhang: for 28×56 it is (0, -14), so 14 rows are lost at
    // the top and at the bottom.
    painter.drawImage(QPoint((side - filled.width()) / 2, (side - filled.height()) / 2), filled);
    return out;
}

}  // namespace

ScreenshotSavedBanner::ScreenshotSavedBanner(
    std::function<bool(const std::filesystem::path&)> showInFileManager,
    std::shared_ptr<DeviceSession> session, DeviceSession::SavedScreenshot shot, QWidget* parent)
    : QWidget(parent),
      showInFileManager_(std::move(showInFileManager)),
      session_(std::move(session)),
      shot_(std::move(shot)) {
    setObjectName(QStringLiteral("screenshotBanner"));
    setMaximumWidth(280);
    setCursor(Qt::PointingHandCursor);
    // Heard as it comes up, as well as seen.
    Announcement::cover("tolvane::ScreenshotSavedBanner");
    setAccessibleName(tr("Screenshot Saved"));
    setAccessibleDescription(tr("Shows the screenshot in the file manager"));
    // Only the last part of the path goes into the tooltip, quoted because a file name is text
    // from outside.
    const QString file = OutsideText::quoted(std::filesystem::path(shot_.path).filename().string());
    OutsideText::setToolTip(this, tr("Show %1 in the file manager").arg(file));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 9, 12, 9);
    row->setSpacing(10);
    auto* thumbnail = new QLabel(this);
    thumbnail->setObjectName(QStringLiteral("thumbnail"));
    thumbnail->setFixedSize(28, 28);
    thumbnail->setPixmap(screenshotThumbnail(shot_.thumbnail, 28));
    row->addWidget(thumbnail, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new QLabel(tr("Screenshot Saved"), this);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    auto* subtitle = new QLabel(tr("Open in File Manager"), this);
    subtitle->setFont(Theme::font(Theme::TextStyle::subheadline));
    Theme::setForeground(subtitle, Theme::Color::secondary);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts);
    row->addSpacing(12);
    row->addStretch(1);
    auto* chevron = new QLabel(this);
    chevron->setFixedSize(18, 18);
    chevron->setAlignment(Qt::AlignCenter);
    chevron->setPixmap(Icons::symbol("chevron.forward", Theme::color(Theme::Color::secondary)).pixmap(9, 9));
    // The radius is half of the label's 18 pixels, which makes the background a circle.
    chevron->setStyleSheet(QStringLiteral("background: rgba(128,128,128,0.18); border-radius: 9px;"));
    row->addWidget(chevron, 0, Qt::AlignVCenter);

    dismissal_.setSingleShot(true);
    dismissal_.setTimerType(Qt::PreciseTimer);
    connect(&dismissal_, &QTimer::timeout, this, &ScreenshotSavedBanner::endIfStillShown);
    // The countdown runs from construction, not from the moment the banner becomes visible.
    restartDismissal();
}

void ScreenshotSavedBanner::open() {
    // The function may be empty; a click then only ends the banner.
    if (showInFileManager_) {
        // The file manager may take a moment to answer: not on the main thread.
        Task<>::detached(
            [show = showInFileManager_, file = std::filesystem::path(shot_.path)] { show(file); },
            "screenshot.reveal");
    }
    // Cleared at once, without waiting for the file manager. The task above works on its own
    // copies of the function and the path, so it doesn't depend on the banner still existing.
    session_->setSavedScreenshot(std::nullopt);
}

void ScreenshotSavedBanner::setHovering(bool hovering) {
    // Repeated reports of the same state are dropped, so they can't restart a running countdown.
    if (hovering == hovering_) return;
    hovering_ = hovering;
    restartDismissal();
}

// Counts from now: time already waited isn't deducted from the new delay. While the pointer is
// over the banner the delay is only stored, and applies once it leaves.
void ScreenshotSavedBanner::setDismissalDelay(std::chrono::milliseconds delay) {
    delay_ = delay;
    restartDismissal();
}

// The one place that starts the timer, which keeps the rule that no countdown runs during
// hovering. Each start gives the full delay again.
void ScreenshotSavedBanner::restartDismissal() {
    dismissal_.stop();
    if (!hovering_) dismissal_.start(delay_);
}

void ScreenshotSavedBanner::endIfStillShown() {
    const auto& saved = session_->savedScreenshot().get();
    // The ids are compared because a newer screenshot may have taken the place of this one: if
    // shot 2 is saved while the banner of shot 1 counts down, the timeout leaves shot 2 alone.
    if (saved && saved->id == shot_.id) session_->setSavedScreenshot(std::nullopt);
}

void ScreenshotSavedBanner::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void ScreenshotSavedBanner::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void ScreenshotSavedBanner::mouseReleaseEvent(QMouseEvent* event) {
    // The release must fall inside the banner, so dragging off it before letting go cancels the
    // click. Other buttons go on to the base class.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        open();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ScreenshotSavedBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor glass = Theme::color(Theme::Color::windowBackground);
    glass.setAlphaF(hovering_ ? 0.98 : 0.9);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
    painter.setBrush(glass);
    // Inset by half a pixel so that the one-pixel border isn't clipped at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

}  // namespace tolvane
