#pragma once
// The column of glass buttons at the right edge of a device window: Type
// Text; zoom in, actual size, zoom to fit and zoom out on the window's
// zoom; opening the device in a window of its own (unless it has one); and
// the "More" menu.
//
//   auto* bar = new MirrorSideBar({model->detachedUDIDs, model->detachedChanged, featureUsed, openWindow},
//                                 new SessionMenu(model, session, openWindow), session, zoom, this);
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "common/MainQueueBridge.h"
#include "common/OpenWindowAction.h"
#include "foundation/Signal.h"

namespace tolvane {

class BarButton;
class DeviceSession;
class MirrorZoom;
class SessionMenu;
class TypeTextButton;

class MirrorSideBar : public QWidget {
    Q_OBJECT
  public:
    // What the bar reaches of the app besides the session.
    struct Needs {
        // The devices shown in a window of their own, and what tells of
        // every change of them.
        const std::set<std::string>& detachedUDIDs;
        Signal<>& detachedChanged;
        // Told the name of a feature the user starts ("open_in_new_window").
        std::function<void(const std::string&)> featureUsed;
        // Opens the device's own window.
        OpenWindowAction openWindow;
    };

    // The bar shows `sessionMenu` (its "More" menu) last.
    MirrorSideBar(Needs needs, SessionMenu* sessionMenu, std::shared_ptr<DeviceSession> session,
                  std::shared_ptr<MirrorZoom> zoom, QWidget* parent = nullptr);

    // One step up or down the zoom ladder.
    void zoomIn();
    void zoomOut();
    void openInNewWindow();

    TypeTextButton* typeTextButton() const { return typeText_; }
    BarButton* zoomInButton() const { return zoomIn_; }
    BarButton* actualSizeButton() const { return actualSize_; }
    BarButton* zoomToFitButton() const { return zoomToFit_; }
    BarButton* zoomOutButton() const { return zoomOut_; }
    BarButton* openInNewWindowButton() const { return newWindow_; }
    SessionMenu* sessionMenu() const { return sessionMenu_; }

  private:
    void refreshZoom();
    void refreshWindowButton();

    Needs needs_;
    std::shared_ptr<DeviceSession> session_;
    std::shared_ptr<MirrorZoom> zoom_;
    TypeTextButton* typeText_;
    BarButton* zoomIn_;
    BarButton* actualSize_;
    BarButton* zoomToFit_;
    BarButton* zoomOut_;
    BarButton* newWindow_;
    SessionMenu* sessionMenu_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
