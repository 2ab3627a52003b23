#pragma once
// The content of the device inspector's Info tab: what the selected device
// is (name, model, system, connection, identifier), how its mirror session
// is doing, and its action buttons, in a grouped form that follows the
// selection, the device's record and its session as they change. It holds
// the device waiting for the unpair question while that question is open.
//
//   auto* pane = new DeviceInfoPane(model, parent);
//
// Two pieces come from areas the inspector sits beside, through the
// environment the shell sets: the simulator's slim or full row, and the
// unpair question.
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "common/MainQueueBridge.h"
#include "common/SessionWatch.h"
#include "devices/DeviceRecord.h"
#include "engine/EngineKind.h"
#include "foundation/Geometry.h"

class QGroupBox;
class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace tolvane {

class AndroidPhoneDetails;
class AppModel;
class DeviceActions;
class DeviceSession;
class InfoTabRow;
struct SimulatorInfo;
struct SimulatorList;
class WiFiConnectionsRow;

class DeviceInfoPane : public QWidget {
    Q_OBJECT
  public:
    struct Environment {
        // The simulator's "Version" row (slim or full), made for the pane;
        // none: the row is left out.
        std::function<QWidget*(std::shared_ptr<AppModel>, const SimulatorInfo&, QWidget* parent)>
            simulatorVersionRow;
        // Asks over `over` whether to unpair the device and unpairs it when
        // confirmed, showing a failure itself; calls `closed` once the
        // question has closed. None: nothing is unpaired.
        std::function<void(std::shared_ptr<AppModel>, const DeviceRecord&, QWidget* over,
                           std::function<void()> closed)>
            confirmUnpair;
    };
    // The environment every pane takes, set by the app's shell.
    static void setEnvironment(Environment environment);
    static const Environment& environment();

    explicit DeviceInfoPane(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // ---- Texts of the rows
    // "iPhone 17 Pro (iPhone18,1)", the product type alone, or "—".
    static QString modelText(const DeviceRecord& device);
    // The system version, with the API level of an Android phone that knows it.
    static QString systemText(const DeviceRecord& device);
    static QString engineText(EngineKind kind);
    // "1179×2556"; "—" before the first picture.
    static QString resolutionText(const Size& size);
    // The paired-phone row's label and value, if the device has one.
    static std::optional<std::pair<QString, QString>> pairedPhones(const DeviceRecord& device,
                                                                   const SimulatorList& simulators);
    // The "Status" of a device without a session.
    static QString statusWithoutSession(const AppModel& model, const DeviceRecord& device);

    // ---- What is shown
    // The device described, if any.
    const std::optional<DeviceRecord>& device() const { return device_; }
    // The device waiting for the unpair question.
    const std::optional<DeviceRecord>& unpairing() const { return unpairing_; }
    QLabel* noDeviceLabel() const { return noDevice_; }
    QGroupBox* slowWiFiSection() const { return slowWiFi_; }
    QGroupBox* deviceSection() const { return deviceBox_; }
    QGroupBox* sessionSection() const { return sessionBox_; }
    // The rows shown in a section, top to bottom, as (label, value); a row
    // made of several (the phone details) gives each of its own lines.
    std::vector<std::pair<QString, QString>> shownRows(QGroupBox* section) const;
    // The value shown under a label in a section, if such a row shows.
    std::optional<QString> shownValue(QGroupBox* section, const QString& label) const;
    QWidget* simulatorVersionRow() const { return simulatorRow_; }
    AndroidPhoneDetails* androidPhoneDetails() const { return androidDetails_; }
    WiFiConnectionsRow* wifiConnectionsRow() const { return wifiRow_; }
    DeviceActions* actions() const { return actions_; }

  private:
    void refresh();
    void showDevice(const DeviceRecord& device, const std::shared_ptr<DeviceSession>& session);
    void showSession(const DeviceRecord& device, const std::shared_ptr<DeviceSession>& session);
    void placeSimulatorRow(const DeviceRecord& device);
    void askUnpair(const DeviceRecord& device);
    InfoTabRow* addRow(QVBoxLayout* section, const QString& label);
    QVBoxLayout* sectionLayout(QGroupBox* box) const;

    std::shared_ptr<AppModel> model_;
    std::optional<DeviceRecord> device_;
    std::optional<DeviceRecord> unpairing_;
    int unpairQuestion_ = 0;

    QStackedLayout* pages_ = nullptr;
    QLabel* noDevice_ = nullptr;
    QGroupBox* slowWiFi_ = nullptr;
    QGroupBox* deviceBox_ = nullptr;
    QGroupBox* sessionBox_ = nullptr;
    QGroupBox* actionsBox_ = nullptr;

    InfoTabRow* name_ = nullptr;
    InfoTabRow* modelRow_ = nullptr;
    InfoTabRow* system_ = nullptr;
    QWidget* simulatorHolder_ = nullptr;
    QWidget* simulatorRow_ = nullptr;
    std::string simulatorRowUDID_;
    QWidget* androidHolder_ = nullptr;
    AndroidPhoneDetails* androidDetails_ = nullptr;
    InfoTabRow* connection_ = nullptr;
    QWidget* wifiHolder_ = nullptr;
    WiFiConnectionsRow* wifiRow_ = nullptr;
    InfoTabRow* paired_ = nullptr;
    InfoTabRow* udid_ = nullptr;

    InfoTabRow* engine_ = nullptr;
    InfoTabRow* mirror_ = nullptr;
    InfoTabRow* quality_ = nullptr;
    InfoTabRow* resolution_ = nullptr;
    InfoTabRow* frameRate_ = nullptr;
    InfoTabRow* input_ = nullptr;
    InfoTabRow* status_ = nullptr;

    DeviceActions* actions_ = nullptr;
    std::optional<DeviceRecord> actionsDevice_;

    ModelWatch watch_{this};
    SessionWatch sessionWatch_{this};
};

}  // namespace tolvane
