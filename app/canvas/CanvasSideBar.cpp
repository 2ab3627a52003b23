#include "canvas/CanvasSideBar.h"

#include <QtWidgets/QVBoxLayout>

#include "analytics/AnalyticsEvent.h"
#include "canvas/DeviceCanvas.h"
#include "common/CommandKeys.h"
#include "detail/BarButton.h"
#include "detail/BarGroup.h"
#include "detail/SessionMenu.h"
#include "detail/TypeTextButton.h"
#include "detail/TypeTextPopover.h"

namespace tolvane {

CanvasSideBar::CanvasSideBar(const Needs& needs, std::shared_ptr<DeviceCanvas> canvas,
                             std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QWidget(parent),
      featureUsed_(needs.featureUsed),
      shownCanvas_(needs.shownCanvas),
      canvas_(std::move(canvas)),
      session_(std::move(session)) {
    setObjectName(QStringLiteral("canvasSideBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    if (session_) {
        auto* typing = new BarGroup(Qt::Vertical, this);
        typeText_ = new TypeTextButton(session_);
        typing->add(typeText_);
        column->addWidget(typing, 0, Qt::AlignHCenter);
    }

    auto* zooming = new BarGroup(Qt::Vertical, this);
    zoomIn_ = new BarButton(
        tr("Zoom In"), "plus.magnifyingglass",
        tr("Zoom In (%1). Scroll beside the devices to move around; pinch, or scroll with %2, to zoom.")
            .arg(keyText(zoomInKey()), modifierText(Qt::CTRL)),
        [this] {
            tellZoomUsed();
            canvas_->zoomIn();
        });
    actualSize_ = new BarButton(tr("Actual Size"), "1.magnifyingglass",
                                tr("Actual Size: one device point per screen point (%1)").arg(keyText(actualSizeKey())), [this] {
                                    tellZoomUsed();
                                    canvas_->actualSize();
                                });
    zoomToFit_ = new BarButton(tr("Zoom to Fit"), "arrow.up.left.and.down.right.magnifyingglass",
                               tr("Zoom to Fit: every device in sight (%1)").arg(keyText(zoomToFitKey())), [this] {
                                   tellZoomUsed();
                                   canvas_->fit(true, false);
                               });
    zoomOut_ = new BarButton(tr("Zoom Out"), "minus.magnifyingglass", tr("Zoom Out (%1)").arg(keyText(zoomOutKey())), [this] {
        tellZoomUsed();
        canvas_->zoomOut();
    });
    for (auto* button : {zoomIn_, actualSize_, zoomToFit_, zoomOut_}) zooming->add(button);
    column->addWidget(zooming, 0, Qt::AlignHCenter);

    auto* arranging = new BarGroup(Qt::Vertical, this);
    arrange_ = new BarButton(tr("Arrange"), "rectangle.3.group",
                             tr("Arrange the devices tidily, all in sight"), [this] {
                                 if (featureUsed_)
                                     featureUsed_(std::string(rawValue(AnalyticsFeature::arrangeCanvas)));
                                 // The canvas shown now, should the model have moved on.
                                 if (const auto& current = shownCanvas_.get()) current->arrange(true);
                             });
    arranging->add(arrange_);
    column->addWidget(arranging, 0, Qt::AlignHCenter);

    if (session_) {
        auto* more = new BarGroup(Qt::Vertical, this);
        sessionMenu_ = needs.makeMenu(session_);
        more->add(sessionMenu_);
        column->addWidget(more, 0, Qt::AlignHCenter);
    }

    watch_.on(const_cast<Observable<bool>&>(canvas_->canZoomIn()).changed, [this] { refreshZoom(); });
    watch_.on(const_cast<Observable<bool>&>(canvas_->canZoomOut()).changed, [this] { refreshZoom(); });
    refreshZoom();
}

void CanvasSideBar::tellZoomUsed() const {
    if (featureUsed_) featureUsed_(std::string(rawValue(AnalyticsFeature::zoom)));
}

void CanvasSideBar::refreshZoom() {
    zoomIn_->setEnabled(canvas_->canZoomIn().get());
    zoomOut_->setEnabled(canvas_->canZoomOut().get());
}

}  // namespace tolvane
