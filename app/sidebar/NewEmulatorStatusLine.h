#pragma once
// The new-emulator sheet's footer line: a spinner while Google's list is
// read, else a symbol and the text of what creating will involve, tinted
// for warnings. A pure view of the status the sheet works out.
#include <QtWidgets/QWidget>

#include "sidebar/NewEmulatorSheetState.h"

class QLabel;
class QProgressBar;

namespace tolvane {

class NewEmulatorStatusLine : public QWidget {
    Q_OBJECT
  public:
    explicit NewEmulatorStatusLine(QWidget* parent = nullptr);

    void setStatus(const NewEmulatorSheetState::Status& status);
    const NewEmulatorSheetState::Status& status() const { return status_; }
    QString text() const;
    bool showsSpinner() const;

  private:
    NewEmulatorSheetState::Status status_{NewEmulatorSheetState::StatusKind::loading, "", "", {}};
    QProgressBar* spinner_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* text_ = nullptr;
};

}  // namespace tolvane
