#pragma once
// The row of device controls at the bottom of a device window: the
// mirror's status chip, the navigation buttons, screenshot and recording,
// rotation, a foldable's fold controls, the menu of further controls and
// the MCP button, in the widest of three variants that fits the width it is
// given; and the popover that says why a device action failed.
//
//   auto* bar = new DeviceControlBar(model, session, this);
#include <QtWidgets/QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/LaterOnce.h"
#include "common/MainQueueBridge.h"
#include "common/OpenWindowAction.h"

namespace tolvane {

class AppModel;
class DeviceSession;

class DeviceControlBar : public QWidget {
    Q_OBJECT
  public:
    DeviceControlBar(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                     QWidget* parent = nullptr);
    ~DeviceControlBar() override;

    // The variant shown now: 0 the widest, 2 the narrowest.
    int variant() const { return variant_; }
    // The row of a variant (all three are kept; one shows).
    QWidget* row(int variant) const { return rows_[variant]; }
    // The failed action's popover while it shows.
    QWidget* warningPopover() const { return popover_; }

    // The Screenshot button's work: the picture into the screenshot folder
    // and on the pasteboard, the shutter once it is taken.
    void saveScreenshotToDesktop();

    // The platform's parts, replaceable in tests.
    std::function<std::filesystem::path()> desktopFolder;
    std::function<void()> playShutterSound;
    // Opens the web views window for a device; set by the window's host.
    std::function<void(const std::string& udid)> openWebViews;
    // Opens windows for the MCP popover (the Settings window); set by the host.
    OpenWindowAction openWindow;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void rebuild();
    QWidget* buildRow(int variant);
    void chooseVariant();
    void showWarning();
    void closePopover();

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<DeviceSession> session_;
    int variant_ = 0;
    std::array<QWidget*, 3> rows_{};
    // What the rows were built for; they are rebuilt when it changes.
    struct Shape {
        std::string device;
        bool fold = false;
        bool recording = false;
        bool operator==(const Shape&) const = default;
    };
    std::optional<Shape> shape_;
    // Later, not inside the handler of a member that may be replaced.
    LaterOnce rebuildLater_{this, [this] { rebuild(); }};
    QWidget* popover_ = nullptr;
    std::string popoverWarning_;  // the id of the warning it shows
    ModelWatch watch_{this};
};

}  // namespace tolvane
