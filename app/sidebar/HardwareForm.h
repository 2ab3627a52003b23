#pragma once
// The small form that tunes a new emulator's virtual hardware. Every
// control writes the whole value back to its owner at once; "Done" only
// closes the form and "Restore Defaults" puts every field back.
#include <QtWidgets/QFrame>
#include <functional>

#include "android/AndroidDeviceProfile.h"
#include "android/AndroidHardware.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

namespace tolvane {

class HardwareForm : public QFrame {
    Q_OBJECT
  public:
    using Write = std::function<void(const AndroidHardware&)>;
    HardwareForm(AndroidHardware hardware, const AndroidDeviceProfile& profile, Write write,
                 QWidget* parent = nullptr);

    const AndroidHardware& hardware() const { return hardware_; }
    // The cores offered: 1 to the smaller of this computer's processors and 8.
    static int maximumCores();

    QSpinBox* memoryStepper() const { return memory_; }
    QSpinBox* coresStepper() const { return cores_; }
    QComboBox* storagePicker() const { return storage_; }
    QComboBox* graphicsPicker() const { return graphics_; }
    QComboBox* startupPicker() const { return startup_; }
    QCheckBox* keyboardToggle() const { return keyboard_; }
    QComboBox* frontCameraPicker() const { return front_; }
    QComboBox* backCameraPicker() const { return back_; }
    QComboBox* networkPicker() const { return network_; }
    QPushButton* restoreButton() const { return restore_; }
    QPushButton* doneButton() const { return done_; }

  private:
    void display(const AndroidHardware& hardware);
    void change(const std::function<void(AndroidHardware&)>& edit);

    AndroidHardware hardware_;
    Write write_;
    bool showing_ = false;
    QSpinBox* memory_ = nullptr;
    QSpinBox* cores_ = nullptr;
    QComboBox* storage_ = nullptr;
    QComboBox* graphics_ = nullptr;
    QComboBox* startup_ = nullptr;
    QCheckBox* keyboard_ = nullptr;
    QComboBox* front_ = nullptr;
    QComboBox* back_ = nullptr;
    QComboBox* network_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* done_ = nullptr;
};

}  // namespace tolvane
