#pragma once
// The app's error alert: while the device jobs hold an error to show
// (deviceJobs().error()), a window-modal message box over the given window
// says it, titled by errorTitle(), else by what the selected device is
// ("Emulator", an Android phone's name, "Simulator"). A new error before OK
// replaces the texts; dismissing the box clears the error and its title
// through the model, and a new error raises the box again.
//
//   new ErrorAlert(model, mainWindow);  // owned by the window
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <memory>
#include <string>

#include "common/MainQueueBridge.h"

class QWidget;

namespace tolvane {

class AppModel;

class ErrorAlert : public QObject {
    Q_OBJECT
  public:
    ErrorAlert(std::shared_ptr<AppModel> model, QWidget* window);
    ~ErrorAlert() override;

    // The heading the alert gives the model's error now.
    static std::string title(const AppModel& model);
    // The box on screen now, if any.
    QMessageBox* box() const { return box_; }

  private:
    void follow();

    std::shared_ptr<AppModel> model_;
    QPointer<QWidget> window_;
    QPointer<QMessageBox> box_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
