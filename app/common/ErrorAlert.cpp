#include "common/ErrorAlert.h"

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "common/OutsideText.h"
#include "foundation/Localization.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

ErrorAlert::ErrorAlert(std::shared_ptr<AppModel> model, QWidget* window)
    : QObject(window), model_(std::move(model)), window_(window) {
    watch_.on(model_->deviceJobs().error().changed(), [this] { follow(); });
    watch_.on(model_->deviceJobs().errorTitle().changed(), [this] { follow(); });
    follow();
}

ErrorAlert::~ErrorAlert() {
    if (box_) box_->deleteLater();
}

std::string ErrorAlert::title(const AppModel& model) {
    if (const auto& title = model.deviceJobs().errorTitle().get()) return *title;
    if (const auto& selected = model.selectedUDID().get())
        if (const auto device = model.registry() ? model.registry()->device(*selected) : std::nullopt) {
            if (device->isEmulator()) return Localization::lookup("Emulator");
            if (device->isAndroidPhone()) return device->name;
        }
    return Localization::lookup("Simulator");
}

void ErrorAlert::follow() {
    const auto& message = model_->deviceJobs().error().get();
    if (!message) {
        if (box_) box_->close();
        return;
    }
    const QString heading = QString::fromStdString(title(*model_));
    const QString detail = QString::fromStdString(*message);
    if (!box_) {
        box_ = new QMessageBox(QMessageBox::Warning, heading, heading, QMessageBox::Ok, window_);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setWindowModality(Qt::WindowModal);
        connect(box_, &QMessageBox::finished, this, [this] {
            // Dismissed: the model no longer holds an error to show.
            if (model_->deviceJobs().error().get() || model_->deviceJobs().errorTitle().get())
                model_->deviceJobs().setError(std::nullopt, std::nullopt);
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
