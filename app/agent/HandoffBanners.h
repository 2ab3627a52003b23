#pragma once
// The hand-off banners of one device: a banner for each open request of the
// hand-off centre for that device, in the centre's order, stacked 8 points
// apart. Hosts put it at the top of every view that shows the device's
// mirror, 12 points from the top and 24 from the sides; it takes no room
// while the device has no open request. F6 in its window, while no approval
// waits (that key brings the user to the approval first), takes the keyboard
// to the first banner's Done.
//
//   auto* banners = new HandoffBanners(
//       {model->handoff(), model->actForUser(), model->defaults(), openWindow}, udid, this);
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "common/MainQueueBridge.h"
#include "common/OpenWindowAction.h"

class QVBoxLayout;

namespace tolvane {

class ActForUser;
class HandoffBanner;
class HandoffCenter;
class UserDefaults;

class HandoffBanners : public QWidget {
    Q_OBJECT
  public:
    // What the banners reach of the app: they follow the centre's requests
    // and the act-for-user mode; `defaults` are the ones the Settings window
    // opens on.
    struct Needs {
        std::shared_ptr<HandoffCenter> handoff;
        std::shared_ptr<ActForUser> actForUser;
        std::shared_ptr<UserDefaults> defaults;
        OpenWindowAction openWindow;
    };

    HandoffBanners(const Needs& needs, std::string udid, QWidget* parent = nullptr);

    const std::string& udid() const { return udid_; }
    // The banners shown, top to bottom.
    std::vector<HandoffBanner*> banners() const;
    bool isEmpty() const { return banners_.empty(); }

    // Where a host puts the column.
    static constexpr int spacing = 8;
    static constexpr int topMargin = 12;
    static constexpr int sideMargin = 24;

  Q_SIGNALS:
    // The banners changed: the host lays the column out again.
    void bannersChanged();
    // The part that takes clicks (the mask) changed.
    void maskChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh();
    // Watches the app for the key that goes to the banners while any shows.
    void watchKeys(bool watch);
    // The key went to the banners: the first one's Done (or its dismiss
    // button) takes the keyboard. Whether one could.
    bool goToBanners();
    // Only the banners take clicks: the mirror beside them keeps its own.
    void updateMask();

    std::shared_ptr<HandoffCenter> handoff_;
    std::shared_ptr<ActForUser> actForUser_;
    std::shared_ptr<UserDefaults> defaults_;
    std::string udid_;
    OpenWindowAction openWindow_;
    QVBoxLayout* column_;
    std::vector<HandoffBanner*> banners_;
    bool watchingKeys_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
