#pragma once
// One device on the canvas: its live mirror (a device screen view of its
// session) or, while it has no session here, a placeholder card; over the
// mirror a status overlay while the mirror starts or is in trouble; a name
// tag centred above it, the selection ring of a placeholder and the resize
// grip of the selected tile. The tile's frame, set by the canvas view, is
// the device's area grown by a 28-point margin that holds the tag, ring and
// grip; clicks in the rest of the margin fall through to what lies below.
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "common/SessionWatch.h"
#include "devices/DeviceRecord.h"
#include "engine/EngineStatus.h"
#include "foundation/Geometry.h"
#include "mirror/DeviceScreenTile.h"

namespace tolvane {

class AppModel;
class CanvasGripView;
class CanvasRingView;
class CanvasTagView;
class DeviceCanvasView;
class DeviceScreenView;
class DeviceSession;

class CanvasTileView : public QWidget, public DeviceScreenTile {
    Q_OBJECT
  public:
    CanvasTileView(std::string udid, DeviceCanvasView* canvasView);
    ~CanvasTileView() override;

    const std::string& udid() const { return udid_; }
    DeviceCanvasView* canvasView() const;

    // Brings the tile in line with its device: the mirror of `session`
    // (none: the placeholder), the name to tag it with (the record's,
    // else the one the canvas remembered), and whether it is selected.
    void configure(const std::shared_ptr<DeviceSession>& session, const std::optional<DeviceRecord>& device,
                   const std::optional<std::string>& name, bool showsDeviceFrame, bool isSelected,
                   const std::shared_ptr<AppModel>& model);

    DeviceScreenView* screen() const { return screen_; }
    QWidget* placeholder() const { return placeholder_; }
    QWidget* status() const { return status_; }
    std::optional<EngineStatus::Phase> statusPhase() const { return statusPhase_; }
    CanvasTagView* nameTag() const { return nameTag_; }
    CanvasRingView* ring() const { return ring_; }
    CanvasGripView* grip() const { return grip_; }
    const std::optional<DeviceRecord>& device() const { return device_; }
    bool isSelected() const { return isSelected_; }

    // Makes the tile's device the selected one.
    void select() override;
    // A move of the tile from inside its mirror.
    void beginMove(const QMouseEvent& event) override;
    void continueMove(const QMouseEvent& event) override;
    void finishMove() override;
    // The gap the board keeps between this tile and the ones beside it, at
    // the board's zoom: its tag keeps to its half.
    void setBesideGap(double gap);
    // The tile's context menu, at a point of the screen.
    void showMenu(QPoint global) override;
    // Whether a point of the tile takes the click: near the device, on the
    // tag, or on the grip while it shows.
    bool answers(QPoint at) const;
    // The screen's natural size changed (a rotation settled): the canvas
    // hears of it and the screen takes the whole tile again.
    void screenSizeChanged() override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void updateStatus(const std::shared_ptr<DeviceSession>& session, const std::shared_ptr<AppModel>& model);
    void updateRing();
    // The first measurement of a newly attached screen, once it was laid
    // out.
    void measureScreen();
    void reportScreenSize();
    void layoutParts();
    void removeScreen();
    void removeStatus();

    const std::string udid_;
    QPointer<DeviceCanvasView> canvasView_;
    DeviceScreenView* screen_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QWidget* status_ = nullptr;
    std::optional<EngineStatus::Phase> statusPhase_;
    std::weak_ptr<DeviceSession> statusSession_;
    CanvasTagView* nameTag_;
    CanvasRingView* ring_;
    CanvasGripView* grip_;
    std::optional<DeviceRecord> device_;
    bool isSelected_ = false;
    double besideGap_ = std::numeric_limits<double>::infinity();
    // The session's status reaches the overlay as it changes.
    SessionWatch sessionWatch_{this};
    std::weak_ptr<AppModel> model_;
};

}  // namespace tolvane
