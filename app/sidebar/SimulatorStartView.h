#pragma once
// The start screen of a simulator or an Android emulator that isn't
// running, kept while it boots until its first picture arrives: the device
// in its frame and, while it isn't booting, its name, its kind, the note of
// an idle shut-down and "Start" (or the shut-down's progress, or that the
// Android Emulator is missing). A running emulator that adb doesn't list
// gets the device's issue view instead.
//
// Everything it shows follows the app model and the device's record in the
// registry; "Start" hands the start to the model and the screen changes by
// what the model then says.
//
//   auto* view = new SimulatorStartView(model, record);
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/MainQueueBridge.h"
#include "common/OutsideText.h"
#include "common/SessionWatch.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "sidebar/SimulatorStartState.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;
class QSpacerItem;
class QStackedWidget;
class QGraphicsOpacityEffect;
class QVariantAnimation;
class QVBoxLayout;

namespace tolvane {

class AppModel;
class DeviceSession;
class SimulatorFramePicture;

class SimulatorStartView : public QWidget {
    Q_OBJECT
  public:
    // Makes the view of a device's issue; by default a placeholder with the
    // issue's title, symbol and hint.
    using IssueView = std::function<QWidget*(const DeviceRecord&, const DeviceIssue&)>;

    SimulatorStartView(std::shared_ptr<AppModel> model, DeviceRecord device, IssueView issueView = {},
                       QWidget* parent = nullptr);
    ~SimulatorStartView() override;

    // The device as the registry lists it now (the one given while it isn't listed).
    const DeviceRecord& device() const { return device_; }
    SimulatorStartState::Shows shown() const { return shown_; }
    bool isBooting() const { return booting_; }

    SimulatorFramePicture* picture() const { return picture_; }
    // The height the picture is headed for in the view's area; it gets there
    // with a spring.
    double targetPictureHeight() const;
    // The name, the kind line, the note and the action row, as one group.
    QWidget* rows() const { return rows_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* kindLine() const { return kind_; }
    QLabel* idleNote() const { return idle_; }
    // The action row's pages.
    QWidget* shuttingDownRow() const { return shuttingDown_; }
    QLabel* shuttingDownText() const { return shuttingDownText_; }
    QLabel* emulatorMissingText() const { return missing_; }
    QPushButton* startButton() const { return start_; }
    // The issue view while the issue shows.
    QWidget* issueView() const { return issue_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void watchSession();
    void showIssue(const DeviceIssue& issue);
    void moveTo(bool booting, bool animated);
    void applyProgress(double progress);
    void titleWindow();
    void start();

    std::shared_ptr<AppModel> model_;
    DeviceRecord device_;
    IssueView makeIssueView_;
    SimulatorStartState::Shows shown_ = SimulatorStartState::Shows::shutDown;
    bool booting_ = false;

    QWidget* normal_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    SimulatorFramePicture* picture_ = nullptr;
    QSpacerItem* pictureGap_ = nullptr;
    QWidget* rows_ = nullptr;
    QGraphicsOpacityEffect* rowsOpacity_ = nullptr;
    OutsideTextLabel* name_ = nullptr;
    QLabel* kind_ = nullptr;
    QLabel* idle_ = nullptr;
    QStackedWidget* actions_ = nullptr;
    QWidget* shuttingDown_ = nullptr;
    QLabel* shuttingDownText_ = nullptr;
    QLabel* missing_ = nullptr;
    QPushButton* start_ = nullptr;
    QShortcut* returnKey_ = nullptr;
    QShortcut* enterKey_ = nullptr;
    QWidget* issue_ = nullptr;
    std::optional<DeviceIssue> shownIssue_;

    // The spring between the small and the large picture: 0 small, 1 large.
    QVariantAnimation* motion_ = nullptr;
    double progress_ = 0;
    double motionFrom_ = 0;

    ModelWatch watch_{this};
    SessionWatch sessionWatch_{this};
};

}  // namespace tolvane
