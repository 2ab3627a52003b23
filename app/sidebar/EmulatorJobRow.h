#pragma once
// A creation job's row in the sidebar: its ring with a small Android
// picture, its name and status, and, on hover or selection, a button that
// asks to stop it (never while the emulator is being written).
#include <QtWidgets/QWidget>
#include <functional>

#include "android/AndroidEmulatorCreator.h"

class QLabel;
class QToolButton;

namespace tolvane {

class DownloadRing;

class EmulatorJobRow : public QWidget {
    Q_OBJECT
  public:
    EmulatorJobRow(AndroidEmulatorCreator::Job job, bool isSelected, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

    void setJob(AndroidEmulatorCreator::Job job);
    void setSelected(bool selected);
    const AndroidEmulatorCreator::Job& job() const { return job_; }

    QLabel* nameLabel() const { return name_; }
    QLabel* statusLabel() const { return status_; }
    QToolButton* cancelButton() const { return cancel_; }
    DownloadRing* ring() const { return ring_; }

  protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    void refresh();

    AndroidEmulatorCreator::Job job_;
    bool selected_;
    bool hovering_ = false;
    std::function<void()> onCancel_;
    DownloadRing* ring_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* status_ = nullptr;
    QToolButton* cancel_ = nullptr;
};

}  // namespace tolvane
