/*
 * Asks before a device is unpaired and reports when that fails. ask() shows a box and returns;
 * pressing its confirm button starts unpair(), which works in a detached task and brings a failure
 * to showFailure() on the main thread. Success shows nothing here.
 */
#include "sidebar/UnpairConfirmation.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <exception>

#include "appmodel/DeviceUnpairingService.h"
#include "common/MainQueueBridge.h"
#include "common/OutsideText.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

UnpairConfirmation::UnpairConfirmation(std::shared_ptr<DeviceUnpairingService> unpairing, QWidget* over)
    : QObject(over), unpairing_(std::move(unpairing)), over_(over) {}

// The boxes are children of the window, not of this object, so they wouldn't go with it.
UnpairConfirmation::~UnpairConfirmation() {
    if (question_) question_->deleteLater();
    if (failure_) failure_->deleteLater();
}

// A null device gives the general words "the device" in place of a quoted name.
std::string UnpairConfirmation::title(const DeviceRecord* device) {
    return Localization::lookup(LocalizedString(
        "Unpair %@?",
        {device ? OutsideText::quoted(device->name).toStdString() : Localization::lookup("the device")}));
}

void UnpairConfirmation::ask(const DeviceRecord& device) {
    // A question still open is closed before the new one is made, which leaves its device paired.
    if (question_) question_->close();
    auto* box = new QMessageBox(over_ ? over_->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    const QString heading = QString::fromStdString(title(&device));
    box->setWindowTitle(heading);
    box->setText(heading);
    box->setInformativeText(QString::fromStdString(device.unpairMessage().localized));
    OutsideText::plain(box);
    auto* confirm =
        box->addButton(QString::fromStdString(Localization::lookup("Unpair")), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QMessageBox::Cancel);
    // Return and Escape keep the pairing: only a deliberate press ends it.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    // The udid is copied because the device is a reference that may no longer be valid when the
    // button is pressed.
    connect(confirm, &QPushButton::clicked, this, [this, udid = device.udid.text()] { unpair(udid); });
    question_ = box;
    box->open();
}

void UnpairConfirmation::unpair(const std::string& udid) {
    // Weak, so that a task yet to run doesn't keep the service alive. If the service has gone by
    // then, nothing is unpaired and no failure is reported.
    std::weak_ptr<DeviceUnpairingService> weak = unpairing_;
    QPointer<QObject> self = this;
    // The unpairing waits on the device: off the main thread, its failure
    // brought back to it.
    Task<>::detached(
        [weak, udid, self, this] {
            std::optional<std::string> failure;
            try {
                if (auto unpairing = weak.lock()) unpairing->unpair(udid, true);
            } catch (const std::exception& error) {
                failure = displayDescription(error);
            }
            if (!failure) return;
            onMainThread(self,
                         [this, text = std::move(*failure)]() mutable { showFailure(std::move(text)); });
        },
        "tolvane.sidebar.unpair");
}

void UnpairConfirmation::showFailure(std::string text) {
    error_ = text;
    // A second failure while the box is up reuses it and replaces its text, so boxes don't pile
    // up.
    if (!failure_) {
        auto* box = new QMessageBox(over_ ? over_->window() : nullptr);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->setIcon(QMessageBox::Warning);
        box->setStandardButtons(QMessageBox::Ok);
        // error_ keeps the text until the box is dismissed.
        connect(box, &QMessageBox::finished, this, [this] { error_.reset(); });
        failure_ = box;
    }
    const QString heading = QString::fromStdString(Localization::lookup("Couldn't Unpair"));
    failure_->setWindowTitle(heading);
    failure_->setText(heading);
    failure_->setInformativeText(QString::fromStdString(text));
    OutsideText::plain(failure_.data());
    failure_->open();
}

}  // namespace tolvane
