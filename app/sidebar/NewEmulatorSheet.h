#pragma once
// The sheet in which the user makes a new Android emulator: a device, an
// Android version and its Google services, a name, the hardware, whether
// to start it when ready and, when the downloads need it, agreement to the
// SDK's licences. "Create" hands the request to the app model, which
// downloads what is missing in the background; the sheet closes at once.
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>
#include <memory>
#include <optional>
#include <string>

#include "common/MainQueueBridge.h"
#include "foundation/Task.h"
#include "sidebar/HardwareForm.h"
#include "sidebar/LicenseSheet.h"
#include "sidebar/NewEmulatorSheetState.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;

namespace tolvane {

class AndroidSDKService;
class DeviceRegistry;
class EmulatorCreationService;
class NewEmulatorPreview;
class NewEmulatorStatusLine;

class NewEmulatorSheet : public QDialog {
    Q_OBJECT
  public:
    // What the sheet reaches of the app: it reads the SDK's package list
    // from `androidSDK`, hands the request to `creation`, and keeps clear of
    // the names of the emulators `registry` lists.
    struct Needs {
        std::shared_ptr<AndroidSDKService> androidSDK;
        std::shared_ptr<EmulatorCreationService> creation;
        std::shared_ptr<DeviceRegistry> registry;
    };

    // `sdk` is the Android SDK found on this computer (located when none is
    // given); `freeSpace` answers the room on a volume (the file system's
    // when none is given).
    NewEmulatorSheet(Needs needs, QWidget* parent = nullptr, std::optional<AndroidSDK> sdk = std::nullopt,
                     NewEmulatorSheetState::FreeSpace freeSpace = {});
    ~NewEmulatorSheet() override;

    // Opens a sheet over `window`, window-modal, deleted once closed; the
    // menus that offer a new emulator call this.
    static NewEmulatorSheet* open(Needs needs, QWidget* window);

    const NewEmulatorSheetState& state() const { return state_; }
    QComboBox* devicePicker() const { return device_; }
    QComboBox* androidPicker() const { return android_; }
    QPushButton* servicesButton(AndroidSystemImage::Services services) const;
    QLineEdit* nameField() const { return name_; }
    QLabel* hardwareSummary() const { return hardwareSummary_; }
    QCheckBox* startToggle() const { return start_; }
    QCheckBox* agreeToggle() const { return agree_; }
    QPushButton* readLicenseButton() const { return readLicense_; }
    QLabel* warningLabel() const { return warning_; }
    QLabel* servicesNote() const { return servicesNote_; }
    NewEmulatorStatusLine* statusLine() const { return status_; }
    NewEmulatorPreview* preview() const { return preview_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* createButton() const { return create_; }
    // The open hardware popup, licence sheet or failure alert, if any.
    HardwareForm* hardwareForm() const { return hardwareForm_; }
    LicenseSheet* licenseSheet() const { return licenseSheet_; }
    QMessageBox* errorAlert() const { return errorAlert_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* choiceSection();
    QWidget* namingSection();
    QWidget* hardwareSection();
    QWidget* finishSection();
    QLayout* footerRow();
    void connectControls();
    void customizeHardware();
    void readLicense();
    NewEmulatorSheetState::Repository repository() const;
    void repositoryChanged();
    // After a choice: the plan follows a new selected version, then every
    // control shows the state.
    void changed();
    void refresh();
    void fillAndroidPicker();
    void createEmulator();

    std::shared_ptr<AndroidSDKService> androidSDK_;
    std::shared_ptr<EmulatorCreationService> creation_;
    std::shared_ptr<DeviceRegistry> registry_;
    NewEmulatorSheetState state_;
    bool hadRepository_ = false;
    bool appeared_ = false;
    std::string shownPath_;
    bool refreshing_ = false;
    Task<> loading_;

    NewEmulatorPreview* preview_ = nullptr;
    QComboBox* device_ = nullptr;
    QComboBox* android_ = nullptr;
    QButtonGroup* services_ = nullptr;
    QLabel* warning_ = nullptr;
    QLabel* servicesNote_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* hardwareSummary_ = nullptr;
    QPushButton* customize_ = nullptr;
    QCheckBox* start_ = nullptr;
    QWidget* agreeRow_ = nullptr;
    QCheckBox* agree_ = nullptr;
    QPushButton* readLicense_ = nullptr;
    NewEmulatorStatusLine* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* create_ = nullptr;
    QPointer<HardwareForm> hardwareForm_;
    QPointer<LicenseSheet> licenseSheet_;
    QPointer<QMessageBox> errorAlert_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
