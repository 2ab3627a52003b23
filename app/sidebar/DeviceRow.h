#pragma once
// One device's row in the sidebar: its icon (the drawn picture of a
// simulator or emulator, the symbol of a real device) with the dot of its
// mirroring state, its name over its kind or what blocks it, the marker of
// an agent at work, and its OS version over its link. The row only shows:
// the sections give it the device, its session, its issue and whether the
// app is starting it, and give it again when they change. It follows the
// session's status and last agent action by itself; the agent marker
// leaves by one timer set for the moment it ends. While someone waits for
// the user on the device, its line says so beside a mark that is announced
// as it shows, with the request's words: heard whichever device the window
// shows, where no desktop notification may tell of it.
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "common/MainQueueBridge.h"
#include "common/OutsideText.h"
#include "devices/DeviceIssue.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"

class QLabel;
class QTimer;

namespace tolvane {

class DeviceSession;
class SimulatorIcon;
class StatusDot;

class DeviceRow : public QWidget {
    Q_OBJECT
  public:
    DeviceRow(DeviceRecord device, std::shared_ptr<DeviceSession> session, std::optional<DeviceIssue> issue,
              bool starting, QWidget* parent = nullptr);

    void set(DeviceRecord device, std::shared_ptr<DeviceSession> session, std::optional<DeviceIssue> issue,
             bool starting);

    // The open hand-off of the device that the row shows (its first), or none.
    void setHandoff(std::optional<HandoffRequest> request);

    const DeviceRecord& device() const { return device_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* lineLabel() const { return line_; }
    QLabel* lineSymbol() const { return lineSymbol_; }
    // The mark of the hand-off, a notification named by its request.
    QLabel* handoffMark() const { return handoffMark_; }
    StatusDot* dot() const { return dot_; }
    SimulatorIcon* simulatorIcon() const { return simulatorIcon_; }
    QLabel* agentMarker() const { return agent_; }
    QLabel* osLabel() const { return os_; }
    QLabel* linkLabel() const { return link_; }
    // When the agent marker is next redrawn by itself; none while no agent acts.
    bool agentTimerRunning() const;

  private:
    void watchSession();
    void refresh();

    DeviceRecord device_;
    std::shared_ptr<DeviceSession> session_;
    std::optional<DeviceIssue> issue_;
    bool starting_ = false;
    std::optional<HandoffRequest> handoff_;

    QWidget* iconBox_ = nullptr;
    QLabel* tile_ = nullptr;  // a real device's symbol
    SimulatorIcon* simulatorIcon_ = nullptr;
    StatusDot* dot_ = nullptr;
    OutsideTextLabel* name_ = nullptr;
    QLabel* lineSymbol_ = nullptr;
    QLabel* handoffMark_ = nullptr;
    QLabel* line_ = nullptr;
    QLabel* agent_ = nullptr;
    QLabel* os_ = nullptr;
    QLabel* link_ = nullptr;
    QTimer* agentEnds_ = nullptr;
    ModelWatch watch_{this};
};

// The devices section's row while no real device is known.
class NoDeviceRow : public QWidget {
    Q_OBJECT
  public:
    explicit NoDeviceRow(QWidget* parent = nullptr);
};

// A symbol centred on the rounded tile that real devices and canvases have
// in their rows.
QLabel* sidebarSymbolTile(const char* symbol, int pointSize, QWidget* parent);

}  // namespace tolvane
