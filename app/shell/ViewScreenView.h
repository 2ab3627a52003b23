#pragma once
// The View Screen placeholder: a device that could be mirrored but isn't
// (its mirror stopped, or not mirrored automatically) shown by its picture,
// name and kind, with "View Screen" (also the Return key) to mirror it and
// the Auto Mirror checkbox. It titles its window after the device.
#include <QtWidgets/QWidget>
#include <memory>

#include "common/MainQueueBridge.h"
#include "devices/DeviceRecord.h"
#include "sidebar/SimulatorFramePicture.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tolvane {

class AppModel;

class ViewScreenView : public QWidget {
    Q_OBJECT
  public:
    ViewScreenView(std::shared_ptr<AppModel> model, DeviceRecord device, QWidget* parent = nullptr);

    const DeviceRecord& device() const { return device_; }
    // The device's framed picture.
    SimulatorFramePicture* picture() const { return picture_; }
    QLabel* kindLine() const { return kind_; }
    QPushButton* viewScreenButton() const { return viewScreen_; }
    QCheckBox* autoMirrorBox() const { return autoMirror_; }

    // The picture's height in a column of this height: 40 % of it, at most 300.
    static int pictureHeight(int columnHeight);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void startMirroring();

    std::shared_ptr<AppModel> model_;
    DeviceRecord device_;
    SimulatorFramePicture* picture_ = nullptr;
    QLabel* kind_ = nullptr;
    QPushButton* viewScreen_ = nullptr;
    QCheckBox* autoMirror_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
