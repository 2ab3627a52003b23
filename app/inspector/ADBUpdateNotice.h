#pragma once
// The notice of the issue view when an Android phone on USB stays offline
// and the adb in use is older than Tolvane needs: the version, what that
// means, and the command that updates adb, selectable and with a copy
// button, in an orange-tinted box.
//
//   auto* notice = new ADBUpdateNotice(*update);
#include <QtWidgets/QWidget>
#include <chrono>

#include "android/ADBUpdate.h"

class QLabel;
class QToolButton;

namespace tolvane {

class ADBUpdateNotice : public QWidget {
    Q_OBJECT
  public:
    explicit ADBUpdateNotice(ADBUpdate update, QWidget* parent = nullptr);

    // How long the copy button says "Copied".
    static constexpr std::chrono::milliseconds copiedDuration{1500};

    const ADBUpdate& update() const { return update_; }
    QLabel* headline() const { return headline_; }
    QLabel* explanation() const { return explanation_; }
    QLabel* command() const { return command_; }
    QToolButton* copyButton() const { return copy_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void copy();

    ADBUpdate update_;
    QLabel* headline_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* command_ = nullptr;
    QToolButton* copy_ = nullptr;
    int copies_ = 0;  // which copy the pending "Copy" belongs to
};

}  // namespace tolvane
