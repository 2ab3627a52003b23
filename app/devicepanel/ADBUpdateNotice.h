#pragma once
// The notice of the issue view when an Android phone on USB stays offline
// and the adb in use is older than Tolvane needs: the version, what that
// means, and the command that updates adb, selectable and with a copy
// button, in an orange-tinted box.
//
//   auto* notice = new ADBUpdateNotice(*update);
#include <QtWidgets/QWidget>

#include "android/ADBUpdate.h"

class QLabel;

namespace tolvane {

class CopyButton;

class ADBUpdateNotice : public QWidget {
    Q_OBJECT
  public:
    explicit ADBUpdateNotice(ADBUpdate update, QWidget* parent = nullptr);

    const ADBUpdate& update() const { return update_; }
    QLabel* headline() const { return headline_; }
    QLabel* explanation() const { return explanation_; }
    QLabel* command() const { return command_; }
    CopyButton* copyButton() const { return copy_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ADBUpdate update_;
    QLabel* headline_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* command_ = nullptr;
    CopyButton* copy_ = nullptr;
};

}  // namespace tolvane
