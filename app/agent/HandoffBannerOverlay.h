#pragma once
// One device's hand-off banners laid over the top of a view that has no
// mirror of its own to carry them: the main window's detail column while it
// shows a device's start, connecting, issue or View Screen view, and a
// device's own window while the device has no session. The banners sit 12
// points from the top and 24 from the sides, above whatever view the host
// shows now or later, and glide when one comes or goes; only the banners
// take clicks, the view under them keeps its own.
//
//   overlay_ = new HandoffBannerOverlay(
//       {model->handoff(), model->actForUser(), model->defaults(), openWindow}, detailColumn);
//   overlay_->follow(udid);          // the device whose banners show
//   overlay_->follow(std::nullopt);  // none
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <memory>
#include <optional>
#include <string>

#include "agent/HandoffBanners.h"

class QWidget;

namespace tolvane {

class SpringPlacer;

class HandoffBannerOverlay : public QObject {
    Q_OBJECT
  public:
    // `needs` are what the banners are made with.
    HandoffBannerOverlay(HandoffBanners::Needs needs, QWidget* host);

    // Shows the banners of that device, or none.
    void follow(const std::optional<std::string>& udid);
    // The banners shown, none while no device is followed.
    HandoffBanners* banners() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void layOut(bool glide);

    HandoffBanners::Needs needs_;
    QWidget* host_;
    QPointer<HandoffBanners> banners_;
    SpringPlacer* placer_;
};

}  // namespace tolvane
