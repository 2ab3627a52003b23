#pragma once
// The question before a real device is unpaired, and the alert that says
// why an unpairing failed. The unpairing goes on by itself once the
// question has closed; its failure shows "Couldn't Unpair" with the
// error's text until the user presses OK. Lives as long as the sidebar.
//
//   auto* unpair = new UnpairConfirmation(shareService(model, &AppModel::unpairing), sidebar);
//   prompts.unpair = [unpair](const DeviceRecord& device) { unpair->ask(device); };
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace tolvane {

class DeviceUnpairingService;
struct DeviceRecord;

class UnpairConfirmation : public QObject {
    Q_OBJECT
  public:
    UnpairConfirmation(std::shared_ptr<DeviceUnpairingService> unpairing, QWidget* over);
    ~UnpairConfirmation() override;

    // Asks, window-modally over the sidebar's window, whether to unpair the
    // device; a question already open for another device gives way.
    void ask(const DeviceRecord& device);

    // "Unpair <name>?", "Unpair the device?" without one.
    static std::string title(const DeviceRecord* device);

    // The question and the failure alert on screen now, if any.
    QMessageBox* question() const { return question_; }
    QMessageBox* failureAlert() const { return failure_; }
    // The text of the last failure, until its alert closes.
    const std::optional<std::string>& error() const { return error_; }

  private:
    void unpair(const std::string& udid);
    void showFailure(std::string text);

    std::shared_ptr<DeviceUnpairingService> unpairing_;
    QPointer<QWidget> over_;
    QPointer<QMessageBox> question_;
    QPointer<QMessageBox> failure_;
    std::optional<std::string> error_;
};

}  // namespace tolvane
