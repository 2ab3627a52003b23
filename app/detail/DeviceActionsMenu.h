#pragma once
// "More Device Controls": the ellipsis button at the end of the control bar
// whose menu holds the device's hardware buttons and system gestures in
// sections by kind of device, Shake and the web view inspector where they
// apply, and, in the narrowest bar, the screenshot, recording, rotation
// and fold items the bar then leaves out.
//
//   auto* more = new DeviceActionsMenu(shareService(model, &AppModel::media), session,
//                                      /*includesCapture*/ false);
//   more->openWebViews = [=](const std::string& udid) { windows.open("webViews", udid); };
#include <functional>
#include <memory>
#include <string>

#include "common/InstantMenuButton.h"
#include "common/MainQueueBridge.h"

class QMenu;

namespace tolvane {

class DeviceSession;
class ScreenMediaService;

class DeviceActionsMenu : public InstantMenuButton {
    Q_OBJECT
  public:
    // Its recording item starts and stops the device's recording in `media`.
    DeviceActionsMenu(std::shared_ptr<ScreenMediaService> media, std::shared_ptr<DeviceSession> session,
                      bool includesCapture, QWidget* parent = nullptr);

    bool includesCapture() const { return includesCapture_; }
    // Builds the items for the device and state of now (done before it opens).
    void rebuild();
    QMenu* itemsMenu() const { return menu_; }

    // Opens the web views window for a device (the window's host sets it).
    std::function<void(const std::string& udid)> openWebViews;
    // The Save Screenshot item's work; the bar hands its own in.
    std::function<void()> saveScreenshot;

  private:
    void refresh();

    std::shared_ptr<ScreenMediaService> media_;
    std::shared_ptr<DeviceSession> session_;
    bool includesCapture_;
    QMenu* menu_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
