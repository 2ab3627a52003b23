#include "detail/MirrorSideBar.h"

#include <QtWidgets/QVBoxLayout>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/DeviceSession.h"
#include "common/CommandKeys.h"
#include "common/OutsideText.h"
#include "detail/BarButton.h"
#include "detail/BarGroup.h"
#include "detail/SessionMenu.h"
#include "detail/TypeTextButton.h"
#include "mirror/MirrorZoom.h"

namespace tolvane {

MirrorSideBar::MirrorSideBar(Needs needs, SessionMenu* sessionMenu, std::shared_ptr<DeviceSession> session,
                             std::shared_ptr<MirrorZoom> zoom, QWidget* parent)
    : QWidget(parent), needs_(std::move(needs)), session_(std::move(session)), zoom_(std::move(zoom)) {
    setObjectName(QStringLiteral("mirrorSideBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* typing = new BarGroup(Qt::Vertical, this);
    typeText_ = new TypeTextButton(session_);
    typing->add(typeText_);

    auto* zooming = new BarGroup(Qt::Vertical, this);
    zoomIn_ =
        new BarButton(tr("Zoom In"), "plus.magnifyingglass",
                      tr("Zoom In (%1). Zoomed in, scroll beside the device, or hold %2 while scrolling or "
                         "dragging, to move around.")
                          .arg(keyText(zoomInKey()), modifierText(Qt::CTRL)),
                      [this] { zoomIn(); });
    actualSize_ =
        new BarButton(tr("Actual Size"), "1.magnifyingglass",
                      tr("Actual Size: one device point per screen point (%1)").arg(keyText(actualSizeKey())), [this] { zoom_->setScale(1.0); });
    zoomToFit_ = new BarButton(tr("Zoom to Fit"), "arrow.up.left.and.down.right.magnifyingglass",
                               tr("Zoom to Fit (%1)").arg(keyText(zoomToFitKey())), [this] { zoom_->setScale(std::nullopt); });
    zoomOut_ = new BarButton(tr("Zoom Out"), "minus.magnifyingglass", tr("Zoom Out (%1)").arg(keyText(zoomOutKey())),
                             [this] { zoomOut(); });
    for (auto* button : {zoomIn_, actualSize_, zoomToFit_, zoomOut_}) zooming->add(button);

    auto* window = new BarGroup(Qt::Vertical, this);
    newWindow_ = new BarButton(
        tr("Open in New Window"), "macwindow.on.rectangle",
        tr("Open %1 in its own window (%2)")
            .arg(OutsideText::quoted(session_->device().get().name),
                 openInNewWindowKey().toString(QKeySequence::NativeText)),
        [this] { openInNewWindow(); });
    sessionMenu_ = sessionMenu;
    window->add(newWindow_);
    window->add(sessionMenu_);

    for (auto* group : {typing, zooming, window}) column->addWidget(group, 0, Qt::AlignHCenter);

    watch_.on(zoom_->changed, [this] { refreshZoom(); });
    watch_.on(needs_.detachedChanged, [this] { refreshWindowButton(); });
    refreshZoom();
    refreshWindowButton();
}

void MirrorSideBar::zoomIn() {
    zoom_->zoomIn();
}

void MirrorSideBar::zoomOut() {
    zoom_->zoomOut();
}

void MirrorSideBar::openInNewWindow() {
    if (needs_.featureUsed) needs_.featureUsed(std::string(rawValue(AnalyticsFeature::openInNewWindow)));
    if (needs_.openWindow) needs_.openWindow(deviceWindowScene, QString::fromStdString(session_->udid));
}

void MirrorSideBar::refreshZoom() {
    const auto scale = zoom_->scale();
    zoomIn_->setEnabled(zoom_->canZoomIn());
    actualSize_->setEnabled(!(scale && *scale == 1.0));
    zoomToFit_->setEnabled(scale.has_value());
    zoomOut_->setEnabled(zoom_->canZoomOut());
}

void MirrorSideBar::refreshWindowButton() {
    newWindow_->setVisible(!needs_.detachedUDIDs.count(session_->udid));
    adjustSize();
}

}  // namespace tolvane
