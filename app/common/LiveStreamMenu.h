#pragma once
// The "Live Stream" submenu of one device: watching its stream in the
// browser, copying its page or playlist link, and the live-stream settings.
// The media service does the work (switching the stream on, the links, the
// error alert); the menu only hands the device's UDID over.
//
//   auto media = shareService(model, &AppModel::media);
//   menu->addMenu(new LiveStreamMenu(media, udid, openSettings, menu));
//   menu->addMenu(new LiveStreamMenu(media, model->defaults(), udid, openWindow, menu));
#include <QtWidgets/QMenu>
#include <functional>
#include <memory>
#include <string>

#include "common/OpenWindowAction.h"

namespace tolvane {

class ScreenMediaService;
class UserDefaults;

class LiveStreamMenu : public QMenu {
    Q_OBJECT
  public:
    // Opens the Settings window on a pane ("advanced"); none while the app
    // has no Settings window, which leaves "Live Stream Settings…" disabled.
    using OpenSettings = std::function<void(const std::string& pane)>;

    LiveStreamMenu(std::shared_ptr<ScreenMediaService> media, std::string udid,
                   OpenSettings openSettings = {}, QWidget* parent = nullptr);
    // "Live Stream Settings…" writes the pane to "settingsPane" and opens
    // the "settings" window through `openWindow`.
    LiveStreamMenu(std::shared_ptr<ScreenMediaService> media, std::shared_ptr<UserDefaults> defaults,
                   std::string udid, OpenWindowAction openWindow, QWidget* parent = nullptr);

    // The pane that holds the live-stream settings.
    static constexpr const char* settingsPane = "advanced";

  private:
    void refill();

    std::weak_ptr<ScreenMediaService> media_;
    std::string udid_;
    OpenSettings openSettings_;
};

}  // namespace tolvane
