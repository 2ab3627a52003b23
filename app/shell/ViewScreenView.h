#pragma once
// The View Screen placeholder: a device that could be mirrored but isn't
// (its mirror stopped, or not mirrored automatically) shown by its picture,
// name and kind, with "View Screen" (also the Return key) to mirror it and
// the Auto Mirror checkbox. It titles its window after the device.
//
//   new ViewScreenView({model->autoMirror(), [model](bool on) { model->setAutoMirror(on); },
//                       [model](const std::string& udid) { model->startMirroring(udid); }},
//                      record);
#include <QtWidgets/QWidget>
#include <functional>
#include <string>

#include "appmodel/ModelProperty.h"

#include "common/MainQueueBridge.h"
#include "devices/DeviceRecord.h"
#include "sidebar/SimulatorFramePicture.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tolvane {

class ViewScreenView : public QWidget {
    Q_OBJECT
  public:
    // What the page reaches of the app: the Auto Mirror setting and its
    // change, and the start of a device's mirror (by UDID).
    struct Needs {
        const ModelProperty<bool>& autoMirror;
        std::function<void(bool)> setAutoMirror;
        std::function<void(const std::string&)> startMirroring;
    };

    ViewScreenView(Needs needs, DeviceRecord device, QWidget* parent = nullptr);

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

    Needs needs_;
    DeviceRecord device_;
    SimulatorFramePicture* picture_ = nullptr;
    QLabel* kind_ = nullptr;
    QPushButton* viewScreen_ = nullptr;
    QCheckBox* autoMirror_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
