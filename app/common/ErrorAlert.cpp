#include "common/ErrorAlert.h"

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include "appmodel/DeviceJobsService.h"
#include "common/OutsideText.h"
#include "foundation/Localization.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

ErrorAlert::ErrorAlert(std::shared_ptr<DeviceJobsService> deviceJobs,
                       std::shared_ptr<DeviceRegistry> registry,
                       const ModelProperty<std::optional<std::string>>& selectedUDID, QWidget* window)
    : QObject(window),
      deviceJobs_(std::move(deviceJobs)),
      registry_(std::move(registry)),
      selectedUDID_(selectedUDID),
      window_(window) {
    watch_.on(deviceJobs_->error().changed(), [this] { follow(); });
    watch_.on(deviceJobs_->errorTitle().changed(), [this] { follow(); });
    follow();
}

ErrorAlert::~ErrorAlert() {
    if (box_) box_->deleteLater();
}

std::string ErrorAlert::title(const DeviceJobsService& deviceJobs,
                              const std::shared_ptr<DeviceRegistry>& registry,
                              const std::optional<std::string>& selectedUDID) {
    if (const auto& title = deviceJobs.errorTitle().get()) return *title;
    if (const auto& selected = selectedUDID)
        if (const auto device = registry ? registry->device(*selected) : std::nullopt) {
            if (device->isEmulator()) return Localization::lookup("Emulator");
            if (device->isAndroidPhone()) return device->name;
        }
    return Localization::lookup("Simulator");
}

void ErrorAlert::follow() {
    const auto& message = deviceJobs_->error().get();
    if (!message) {
        if (box_) box_->close();
        return;
    }
    const QString heading = QString::fromStdString(title(*deviceJobs_, registry_, selectedUDID_.get()));
    const QString detail = QString::fromStdString(*message);
    if (!box_) {
        box_ = new QMessageBox(QMessageBox::Warning, heading, heading, QMessageBox::Ok, window_);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setWindowModality(Qt::WindowModal);
        connect(box_, &QMessageBox::finished, this, [this] {
            // Dismissed: the model no longer holds an error to show.
            if (deviceJobs_->error().get() || deviceJobs_->errorTitle().get())
                deviceJobs_->setError(std::nullopt, std::nullopt);
        });
    }
    box_->setWindowTitle(heading);
    box_->setText(heading);
    box_->setInformativeText(detail);
    // The error may quote a device, an app or a tool's output.
    OutsideText::plain(box_);
    box_->open();
}

}  // namespace tolvane
