#pragma once
// What a device's area shows while the device has an issue: the issue's
// symbol, title and hint for the device; while the fix is on the device,
// that Tolvane waits for it; for an Android phone on USB that stays offline
// with an outdated adb, the adb update notice; and the buttons that fix the
// issue. It titles its window with the device.
//
// While it shows an offline Android phone on USB it asks adb for its version
// every 3 seconds (after each answer), so that the notice comes and goes
// with the adb in use.
//
//   auto* view = new DeviceIssueView({model, shareService(model, &AppModel::androidSDK)}, record, issue);
//   view->setIssue(record, newIssue);  // the container's redraw
#include <QtWidgets/QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "android/ADBUpdate.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "foundation/Task.h"
#include "devicepanel/IssueActions.h"

class QLabel;
class QVBoxLayout;

namespace tolvane {

class ADBUpdateNotice;
class AndroidSDKService;
class AppModel;

class DeviceIssueView : public QWidget {
    Q_OBJECT
  public:
    // Between one adb version check's answer and the next check.
    static constexpr std::chrono::seconds checkInterval{3};

    // The buttons act through `model` in `environment` (IssueActions); the
    // adb check finds the SDK as `androidSDK` does.
    struct Needs {
        std::shared_ptr<AppModel> model;
        std::shared_ptr<AndroidSDKService> androidSDK;
        IssueActions::Environment environment = IssueActions::environment();
    };

    DeviceIssueView(Needs needs, DeviceRecord device, DeviceIssue issue, QWidget* parent = nullptr);
    ~DeviceIssueView() override;

    const DeviceRecord& device() const { return device_; }
    const DeviceIssue& issue() const { return issue_; }
    // The device and issue as they read now. The buttons start afresh for
    // another device or issue; the version check starts again when the
    // device, the issue or the device's USB link changes.
    void setIssue(DeviceRecord device, DeviceIssue issue);

    const std::string& symbol() const { return symbol_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* hintLabel() const { return hint_; }
    // The "Waiting for …" row, and its text.
    QWidget* waitingRow() const { return waiting_; }
    QLabel* waitingText() const { return waitingText_; }
    // The last version check's finding; the notice while it holds one.
    const std::optional<ADBUpdate>& adbUpdate() const { return adbUpdate_; }
    ADBUpdateNotice* notice() const { return notice_; }
    IssueActions* actions() const { return actions_; }
    // How many version checks have answered since the view was made.
    int checksAnswered() const { return checksAnswered_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct CheckKey {
        std::string udid;
        DeviceIssue issue;
        bool isUSB;
        bool operator==(const CheckKey&) const = default;
    };
    CheckKey checkKey() const;
    void refresh();
    void startChecking();
    void stopChecking();
    void setADBUpdate(std::optional<ADBUpdate> update);
    void titleWindow();

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<AndroidSDKService> androidSDK_;
    DeviceRecord device_;
    DeviceIssue issue_;
    IssueActions::Environment environment_;
    std::string symbol_;
    QVBoxLayout* column_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* waiting_ = nullptr;
    QLabel* waitingText_ = nullptr;
    std::optional<ADBUpdate> adbUpdate_;
    ADBUpdateNotice* notice_ = nullptr;
    IssueActions* actions_ = nullptr;
    QString actionsIdentity_;
    std::optional<CheckKey> checking_;  // the key of the running check
    Task<> check_;
    int generation_ = 0;  // which check may store its finding
    int checksAnswered_ = 0;
};

}  // namespace tolvane
