#pragma once
// The panel that opens from the mirror's status chip: whether the mirror is
// live and for how long, how fast frames arrive (the rate and a 30-second
// line), how the device is connected, its battery and free storage, and,
// while the mirror is not live, why and what to do. Its footer copies the
// diagnostics for a bug report and, in a window with an inspector, opens the
// inspector on its Info tab.
//
// Everything comes from the session, which samples the mirror every 0.5
// seconds whether or not the popover is open; the popover only reads the
// device's vitals, at once and every 30 seconds while it is shown.
//
//   MirrorStatusPopover::Environment environment{model->defaults(), model->deviceFiles(), reconnect,
//                                                inspectorSwitch(chip), [popup] { popup->close(); }};
//   auto* popover = new MirrorStatusPopover(session, std::move(environment), popup);
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/MainQueueBridge.h"
#include "devices/DeviceIssue.h"

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tolvane {

class StatusDot;

class DeviceFiles;
class DeviceSession;
class FrameRateSparkline;
class LiveCard;
class SlowWiFiNotice;
class UserDefaults;
class VisibilitySwitch;
struct DeviceRecord;
struct DeviceVitals;

class MirrorStatusPopover : public QWidget {
    Q_OBJECT
  public:
    // The fixing actions of an issue, parented to the popover.
    using IssueActionsView =
        std::function<QWidget*(const DeviceRecord&, const DeviceIssue&, QWidget* parent)>;

    // What the hosting window gives the popover.
    struct Environment {
        // Where "Device Info" stores the inspector's tab; none: not stored.
        std::shared_ptr<UserDefaults> defaults;
        // What the device's vitals are read through; none: no vitals.
        std::shared_ptr<DeviceFiles> deviceFiles;
        // Reconnects the device with this UDID; none: "Reconnect" does nothing.
        std::function<void(const std::string& udid)> reconnect;
        // The window's inspector switch; null in a window without an inspector.
        QPointer<VisibilitySwitch> inspectorPresented;
        // Closes the popover.
        std::function<void()> dismiss;
        // Without it, an issue offers "Reconnect".
        IssueActionsView issueActions;
    };

    static constexpr int fixedWidth = 330;
    // The persisted tab of the device inspector, and the tab "Device Info" opens.
    static constexpr const char* inspectorTabKey = "inspectorTab";
    static constexpr const char* infoTab = "Info";
    static constexpr std::chrono::seconds vitalsInterval{30};
    static constexpr std::chrono::seconds copiedSpan{2};

    MirrorStatusPopover(std::shared_ptr<DeviceSession> session, Environment environment,
                        QWidget* parent = nullptr);
    ~MirrorStatusPopover() override;

    const std::shared_ptr<DeviceSession>& session() const { return session_; }
    bool isLive() const;
    bool copied() const { return copied_; }
    bool vitalsFailed() const { return vitalsFailed_; }
    // True while a vitals read runs.
    bool readingVitals() const { return readingVitals_; }

    QLabel* titleLabel() const { return title_; }
    QLabel* liveForLabel() const { return liveFor_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QWidget* liveSection() const { return live_; }
    QWidget* slowWiFiBox() const { return slowBox_; }
    SlowWiFiNotice* slowWiFiNotice() const { return slowNotice_; }
    LiveCard* frameRateCard() const { return frameCard_; }
    LiveCard* connectionCard() const { return connectionCard_; }
    LiveCard* batteryCard() const { return batteryCard_; }
    LiveCard* storageCard() const { return storageCard_; }
    FrameRateSparkline* sparkline() const { return sparkline_; }
    // The storage card's bar; hidden without a capacity and free space.
    QProgressBar* storageBar() const { return storageBar_; }
    QLabel* storageDetailLabel() const { return storageDetail_; }
    QWidget* notLiveSection() const { return notLive_; }
    QLabel* warningLabel() const { return warning_; }
    // The issue's fixing actions while shown, else null.
    QWidget* issueActionsView() const { return actions_; }
    QPushButton* reconnectButton() const { return reconnect_; }
    // The not-live stats' values: frame rate, connection, last frame.
    QLabel* statsFrameRate() const { return statsFps_; }
    QLabel* statsConnection() const { return statsConnection_; }
    QLabel* statsLastFrame() const { return statsLastFrame_; }
    QPushButton* copyButton() const { return copy_; }
    // Null in a window without an inspector.
    QPushButton* deviceInfoButton() const { return deviceInfo_; }

    void copyDiagnostics();
    void showDeviceInfo();
    void reconnect();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The popover's parts, top to bottom.
    void build();
    QVBoxLayout* buildHeader();
    QWidget* buildLiveSection();
    QWidget* buildNotLiveSection();
    QWidget* buildFooter();
    void refresh();
    void refreshLiveFor();
    void refreshStats();
    void refreshVitals();
    void refreshActions();
    void refreshCopy();
    void readVitals();
    void vitalsRead(int generation, std::optional<DeviceVitals> vitals);
    void stopVitals();

    std::shared_ptr<DeviceSession> session_;
    Environment environment_;
    bool copied_ = false;
    bool vitalsFailed_ = false;
    bool vitalsRunning_ = false;
    bool readingVitals_ = false;
    int vitalsGeneration_ = 0;
    std::optional<std::optional<DeviceIssue>> shownActions_;
    std::optional<int> anchoredBottom_;  // the popup's lower edge when it opened

    StatusDot* dot_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* liveFor_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* live_ = nullptr;
    QWidget* slowBox_ = nullptr;
    SlowWiFiNotice* slowNotice_ = nullptr;
    LiveCard* frameCard_ = nullptr;
    LiveCard* connectionCard_ = nullptr;
    LiveCard* batteryCard_ = nullptr;
    LiveCard* storageCard_ = nullptr;
    FrameRateSparkline* sparkline_ = nullptr;
    QProgressBar* storageBar_ = nullptr;
    QLabel* storageDetail_ = nullptr;
    QWidget* notLive_ = nullptr;
    QLabel* warning_ = nullptr;
    QVBoxLayout* actionsSlot_ = nullptr;
    QWidget* actions_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    QLabel* statsFps_ = nullptr;
    QLabel* statsConnection_ = nullptr;
    QLabel* statsLastFrame_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* deviceInfo_ = nullptr;

    QTimer liveForTimer_;  // the title's duration, every 15 s
    QTimer statsTimer_;    // the not-live stats, every second
    QTimer copiedTimer_;
    QTimer vitalsTimer_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
