#pragma once
// The app's error alert: while the device jobs hold an error to show
// (deviceJobs().error()), a window-modal message box over the given window
// says it, titled by errorTitle(), else by what the selected device is
// ("Emulator", an Android phone's name, "Simulator"). A new error before OK
// replaces the texts; dismissing the box clears the error and its title
// through the jobs, and a new error raises the box again.
//
//   new ErrorAlert(shareService(model, &AppModel::deviceJobs), model->registry(), model->selectedUDID(),
//                  mainWindow);  // owned by the window
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <memory>
#include <optional>
#include <string>

#include "appmodel/ModelProperty.h"
#include "common/MainQueueBridge.h"

class QWidget;

namespace tolvane {

class DeviceJobsService;
class DeviceRegistry;

class ErrorAlert : public QObject {
    Q_OBJECT
  public:
    // `registry` and `selectedUDID` name the selected device for the title.
    ErrorAlert(std::shared_ptr<DeviceJobsService> deviceJobs, std::shared_ptr<DeviceRegistry> registry,
               const ModelProperty<std::optional<std::string>>& selectedUDID, QWidget* window);
    ~ErrorAlert() override;

    // The heading the alert gives the jobs' error now.
    static std::string title(const DeviceJobsService& deviceJobs,
                             const std::shared_ptr<DeviceRegistry>& registry,
                             const std::optional<std::string>& selectedUDID);
    // The box on screen now, if any.
    QMessageBox* box() const { return box_; }

  private:
    void follow();

    std::shared_ptr<DeviceJobsService> deviceJobs_;
    std::shared_ptr<DeviceRegistry> registry_;
    const ModelProperty<std::optional<std::string>>& selectedUDID_;
    QPointer<QWidget> window_;
    QPointer<QMessageBox> box_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
