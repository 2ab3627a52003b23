#pragma once
// The question before a creation job is stopped: its downloaded bytes go
// and its emulator is not made. The job is the value taken when the user
// asked, so the figure in the message is that moment's.
#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <functional>
#include <memory>
#include <optional>

#include "android/AndroidEmulatorCreator.h"

class QWidget;

namespace tolvane {

class EmulatorCreationService;

class CancelDownloadConfirmation {
  public:
    // Opens the question window-modally over `over`; "Stop Download" stops
    // the job, "Keep Downloading" and closing do nothing.
    // `closed` runs however it ends.
    static QPointer<QMessageBox> present(QWidget* over, std::shared_ptr<EmulatorCreationService> creation,
                                         const AndroidEmulatorCreator::Job& job,
                                         std::function<void()> closed = {});
};

}  // namespace tolvane
