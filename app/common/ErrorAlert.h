#pragma once
// The app's error alert: while the app model holds an error to show
// (simulatorError, titled by simulatorErrorTitle), a window-modal message
// box over the given window says it; dismissing the box clears the error
// through the model, and a new error raises the box again.
//
//   new ErrorAlert(model, mainWindow);  // owned by the window
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <memory>

#include "common/MainQueueBridge.h"

class QWidget;

namespace tolvane {

class AppModel;

class ErrorAlert : public QObject {
    Q_OBJECT
  public:
    ErrorAlert(std::shared_ptr<AppModel> model, QWidget* window);
    ~ErrorAlert() override;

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
