#pragma once
// The last control of a device's control bar: a purple capsule with the
// sparkles (and "MCP" where there is room) that opens the MCP popover. It
// looks the same whatever the server does; only its tooltip says whether
// agents can use the device now. The popover works on the whole app model,
// and the view that holds the button makes it; the button itself follows
// the server and counts its opening.
//
//   auto* mcp = new MCPButton({shareService(model, &AppModel::mcp), shareHook(model, &AppModel::featureUsed),
//                              mcpPopoverMaker(model, session, openWindow)},
//                             session, showsText, row);
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <functional>
#include <memory>
#include <string>

#include "agent/MCPPopover.h"
#include "common/MainQueueBridge.h"

namespace tolvane {

class DeviceSession;
class MCPServerService;

class MCPButton : public QAbstractButton {
    Q_OBJECT
  public:
    // What the button reaches of the app besides the session.
    struct Needs {
        std::shared_ptr<MCPServerService> mcp;
        // Told the feature when a click opens the popover.
        std::function<void(const std::string&)> featureUsed;
        // Makes the popover a click shows, as the view that holds the button
        // would have it.
        MCPPopoverMaker makePopover;
    };

    MCPButton(Needs needs, std::shared_ptr<DeviceSession> session, bool showsText, QWidget* parent = nullptr);
    ~MCPButton() override;

    static constexpr int buttonHeight = 38;
    // The system purple of the button and of the popover's symbol tile.
    static QColor purple();

    bool showsText() const { return showsText_; }
    bool showing() const { return showing_; }
    // What a click does: opening counts the use, closing doesn't.
    void toggle();
    MCPPopover* popover() const;
    bool hovering() const { return hovering_; }
    // The white over the purple: pressed 0.2, hovered 0.1, else none.
    double overlayOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& position) const override;

  private:
    void refreshToolTip();
    void setShowing(bool showing);

    std::shared_ptr<MCPServerService> mcp_;
    std::function<void(const std::string&)> featureUsed_;
    std::shared_ptr<DeviceSession> session_;
    bool showsText_;
    MCPPopoverMaker makePopover_;
    bool showing_ = false;
    bool hovering_ = false;
    QPointer<QWidget> popup_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
