#pragma once
// The capsule at the start of the control bar that tells how the mirror is
// doing: a coloured dot by the engine's phase (or a purple mark while an
// agent acts on the device) and, with room, a short status and warning
// marks. A click shows the mirror's details; once per session it opens a
// notice by itself when the picture drops to lower quality over slow Wi-Fi.
//
//   auto* chip = new MirrorStatusChip(session, /*showsText*/ true);
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QAbstractButton>
#include <functional>
#include <memory>
#include <optional>

#include "common/MainQueueBridge.h"

namespace tolvane {

class DeviceSession;
class VisibilitySwitch;

class MirrorStatusChip : public QAbstractButton {
    Q_OBJECT
  public:
    enum class Popover { details, slowWiFi };

    // The popovers' content, which the app's shell provides from the areas
    // above this one; while unset, the details are the diagnostics text and
    // the notice plain text.
    struct PopoverViews {
        // The details of the session; `inspector` is the window's inspector
        // switch (null in a window without one), `dismiss` closes the popover.
        std::function<QWidget*(const std::shared_ptr<DeviceSession>& session, VisibilitySwitch* inspector,
                               std::function<void()> dismiss, QWidget* parent)>
            details;
        // The slow Wi-Fi notice above the popover's OK button.
        std::function<QWidget*(QWidget* parent)> slowWiFiNotice;
    };
    static void setPopoverViews(PopoverViews views);

    MirrorStatusChip(std::shared_ptr<DeviceSession> session, bool showsText, QWidget* parent = nullptr);
    ~MirrorStatusChip() override;

    bool showsText() const { return showsText_; }
    std::optional<Popover> popover() const { return popover_; }
    // The popover's window while one is open.
    QWidget* popoverWindow() const { return popoverWindow_; }
    QSize sizeHint() const override;
    // Whether the chip is on its way to a new width (the agent's mark came
    // or went).
    bool isResizing() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void checkSlowWiFi();
    void setPopover(std::optional<Popover> popover);
    bool slowWiFiKey() const;

    std::shared_ptr<DeviceSession> session_;
    bool showsText_;
    std::optional<Popover> popover_;
    QWidget* popoverWindow_ = nullptr;
    bool lastKey_ = false;
    QTimer agentEnds_;
    // The agent's mark coming or going glides the chip to its new width.
    std::optional<bool> agentDriving_;
    QVariantAnimation* resize_ = nullptr;
    int resizeFrom_ = 0;
    ModelWatch watch_{this};
};

}  // namespace tolvane
