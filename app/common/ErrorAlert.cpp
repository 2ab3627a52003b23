#include "common/ErrorAlert.h"

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include "appmodel/AppModel.h"

namespace tolvane {

ErrorAlert::ErrorAlert(std::shared_ptr<AppModel> model, QWidget* window)
    : QObject(window), model_(std::move(model)), window_(window) {
    watch_.on(model_->simulatorError().changed(), [this] { follow(); });
    watch_.on(model_->simulatorErrorTitle().changed(), [this] { follow(); });
    follow();
}

ErrorAlert::~ErrorAlert() {
    if (box_) box_->deleteLater();
}

void ErrorAlert::follow() {
    const auto& message = model_->simulatorError().get();
    if (!message) {
        if (box_) box_->close();
        return;
    }
    const auto& title = model_->simulatorErrorTitle().get();
    const QString heading = QString::fromStdString(title.value_or(*message));
    const QString detail = title ? QString::fromStdString(*message) : QString();
    if (!box_) {
        box_ = new QMessageBox(QMessageBox::Warning, heading, heading, QMessageBox::Ok, window_);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setWindowModality(Qt::WindowModal);
        connect(box_, &QMessageBox::finished, this, [this] {
            // Dismissed: the model no longer holds an error to show.
            if (model_->simulatorError().get() || model_->simulatorErrorTitle().get())
                model_->setSimulatorError(std::nullopt, std::nullopt);
        });
    }
    box_->setWindowTitle(heading);
    box_->setText(heading);
    box_->setInformativeText(detail);
    box_->open();
}

}  // namespace tolvane
