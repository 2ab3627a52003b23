#pragma once
// The page of one emulator creation job in the main window's detail area:
// the emulator to be, greyed, with the job's ring over it; a card with the
// amounts, speed, time left and one line per package, with Pause or Resume
// and Cancel Download; or, for a failed job, its message with Remove and
// Try Again. It follows the creator's job list and holds no job state.
#include <QtWidgets/QScrollArea>
#include <memory>
#include <string>
#include <vector>

#include "android/AndroidEmulatorCreator.h"
#include "common/MainQueueBridge.h"

class QLabel;
class QLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tolvane {

class DownloadRing;
class EmulatorCreationService;

class EmulatorDownloadView : public QScrollArea {
    Q_OBJECT
  public:
    EmulatorDownloadView(std::shared_ptr<EmulatorCreationService> creation, AndroidEmulatorCreator::Job job,
                         QWidget* parent = nullptr);

    const AndroidEmulatorCreator::Job& job() const { return job_; }
    // "Downloading Android 16 · Google Play", "Download paused", "Download failed".
    QString subtitle() const;

    QLabel* amountLabel() const { return amount_; }
    QLabel* timeLeftLabel() const { return timeLeft_; }
    QLabel* percentLabel() const { return cardPercent_; }
    QLabel* failureLabel() const { return failure_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* removeButton() const { return remove_; }
    QWidget* card() const { return card_; }
    QWidget* failureBlock() const { return failureBlock_; }
    // One per package: its mark (a ring, or a check once installed) and label.
    struct StepLine {
        QLabel* label;
        QLabel* check;
        DownloadRing* ring;
    };
    const std::vector<StepLine>& steps() const { return steps_; }

  Q_SIGNALS:
    void subtitleChanged();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* pictureSection(QWidget* content);
    QLayout* titleRows(QWidget* content);
    QWidget* progressCard(QWidget* content);
    QLayout* cardButtons();
    QWidget* failureSection(QWidget* content);
    void watchJob();
    // The window shows the page's title, its subtitle after it.
    void titleWindow();
    void refresh();
    void rebuildSteps();

    std::shared_ptr<EmulatorCreationService> creation_;
    AndroidEmulatorCreator::Job job_;
    DownloadRing* bigRing_ = nullptr;
    QLabel* bigPercent_ = nullptr;
    QWidget* card_ = nullptr;
    QLabel* amount_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* cardPercent_ = nullptr;
    QVBoxLayout* stepsLayout_ = nullptr;
    std::vector<StepLine> steps_;
    QLabel* creationMark_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* explanation_ = nullptr;
    QWidget* failureBlock_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
