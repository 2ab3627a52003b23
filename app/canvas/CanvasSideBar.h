#pragma once
// The column of glass buttons at the right edge of the canvas: the
// selected device's Type Text button (when a device of the canvas is
// selected and mirrored), the canvas's zoom buttons, Arrange, and that
// device's "More" menu. The zoom buttons switch off at the canvas's zoom
// limits as they change. The "More" menu is the parent's to make.
//
//   const auto makeMenu = [model, openWindow](const std::shared_ptr<DeviceSession>& session) {
//       return new SessionMenu(model, session, openWindow);
//   };
//   auto* bar = new CanvasSideBar({shareHook(model, &AppModel::featureUsed), model->canvas(), makeMenu},
//                                 canvas, selectedSession, this);
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <string>

#include "appmodel/ModelProperty.h"
#include "common/MainQueueBridge.h"

namespace tolvane {

class BarButton;
class DeviceCanvas;
class DeviceSession;
class SessionMenu;
class TypeTextButton;

class CanvasSideBar : public QWidget {
    Q_OBJECT
  public:
    // Makes the "More" menu of a session, for the bar to hold.
    using MenuMaker = std::function<SessionMenu*(const std::shared_ptr<DeviceSession>& session)>;

    // What the bar reaches of the app besides the canvas and the session.
    struct Needs {
        // Told the name of a feature the user starts (zooming, Arrange).
        std::function<void(const std::string&)> featureUsed;
        // The canvas shown when Arrange is pressed, which it tidies.
        const ModelProperty<std::shared_ptr<DeviceCanvas>>& shownCanvas;
        MenuMaker makeMenu;
    };

    // `session` is the selected device's on the canvas; none leaves out the
    // Type Text button and the "More" menu.
    CanvasSideBar(const Needs& needs, std::shared_ptr<DeviceCanvas> canvas,
                  std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);

    const std::shared_ptr<DeviceCanvas>& canvas() const { return canvas_; }
    const std::shared_ptr<DeviceSession>& session() const { return session_; }

    TypeTextButton* typeTextButton() const { return typeText_; }
    BarButton* zoomInButton() const { return zoomIn_; }
    BarButton* actualSizeButton() const { return actualSize_; }
    BarButton* zoomToFitButton() const { return zoomToFit_; }
    BarButton* zoomOutButton() const { return zoomOut_; }
    BarButton* arrangeButton() const { return arrange_; }
    SessionMenu* sessionMenu() const { return sessionMenu_; }

  private:
    void tellZoomUsed() const;
    void refreshZoom();

    std::function<void(const std::string&)> featureUsed_;
    const ModelProperty<std::shared_ptr<DeviceCanvas>>& shownCanvas_;
    std::shared_ptr<DeviceCanvas> canvas_;
    std::shared_ptr<DeviceSession> session_;
    TypeTextButton* typeText_ = nullptr;
    BarButton* zoomIn_;
    BarButton* actualSize_;
    BarButton* zoomToFit_;
    BarButton* zoomOut_;
    BarButton* arrange_;
    SessionMenu* sessionMenu_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
