/*
 * Asks before the sidebar removes, wipes, deletes, unpairs or cancels a download, and passes a
 * confirmed choice on to the app model's services. prompts() hands the questions out as callbacks;
 * most of them end in ask(), which opens a message box without blocking and runs the given action
 * only if the confirming button is clicked. Unpairing and cancelling a download have confirmations
 * of their own. Questions may stay open for long, so their actions hold the model weakly and carry
 * copies of what they need.
 */
#include "sidebar/SidebarConfirmations.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/SharedMembers.h"
#include "canvas/DeviceCanvas.h"
#include "common/OutsideText.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/CancelDownloadConfirmation.h"
#include "sidebar/UnpairConfirmation.h"

namespace tolvane {

namespace {

// A device names itself, and an agent may name a canvas: quoted as text.
std::string confirmationTitle(const char* pattern, const std::optional<std::string>& name,
                              const char* fallback) {
    // Without a name the fallback is looked up and put into the pattern: a null device gives
    // "Delete the device?" in the user's language.
    return Localization::lookup(LocalizedString(
        pattern, {name ? OutsideText::quoted(*name).toStdString() : Localization::lookup(fallback)}));
}

std::optional<std::string> nameOf(const DeviceRecord* device) {
    return device ? std::optional<std::string>(device->name) : std::nullopt;
}

}  // namespace

SidebarConfirmations::SidebarConfirmations(std::shared_ptr<AppModel> model, QWidget* over)
    : QObject(over),
      model_(std::move(model)),
      over_(over),
      unpair_(new UnpairConfirmation(shareService(model_, &AppModel::unpairing), over)) {
    // Owned by this object from here on, so it is destroyed along with it.
    unpair_->setParent(this);
}

SidebarConfirmations::~SidebarConfirmations() {
    // The boxes belong to the window, not to this object, and would stay open after it.
    // deleteLater() lets a box finish if this destructor runs from within one of its signals;
    // boxes already deleted read as null.
    for (auto* box : {removing_.data(), wiping_.data(), deleting_.data(), deletingCanvas_.data(),
                      cancellingDownload_.data()})
        if (box) box->deleteLater();
}

std::string SidebarConfirmations::removeTitle(const DeviceRecord* device) {
    return confirmationTitle("Remove %@ from the list?", nameOf(device), "the device");
}

std::string SidebarConfirmations::wipeTitle(const DeviceRecord* device) {
    return confirmationTitle("Wipe the data of %@?", nameOf(device), "the emulator");
}

std::string SidebarConfirmations::deleteTitle(const DeviceRecord* device) {
    return confirmationTitle("Delete %@?", nameOf(device), "the device");
}

std::string SidebarConfirmations::deleteCanvasTitle(const DeviceCanvas* canvas) {
    return confirmationTitle("Delete “%@”?",
                             canvas ? std::optional<std::string>(canvas->name().get()) : std::nullopt,
                             "the canvas");
}

std::string SidebarConfirmations::removeMessage(const DeviceRecord& device) {
    return Localization::lookup(device.isConnected()
                                    ? "It shuts down and leaves the list. Add it again with the + button."
                                    : "Add it again with the + button. It also comes back when it runs.");
}

std::string SidebarConfirmations::wipeMessage() {
    return Localization::lookup(
        "Its apps, accounts, settings and files are erased: it starts as new the next time. This can't be "
        "undone.");
}

std::string SidebarConfirmations::deleteMessage(const DeviceRecord& device) {
    // Asked first, so a running emulator gets the Trash text too; whether the device is connected
    // changes the wording only for the others.
    if (device.isEmulator())
        return Localization::lookup(
            "The emulator and its data move to the Trash. Android Studio stops listing it too.");
    if (device.isConnected())
        return Localization::lookup(
            "It shuts down, and its apps and data are gone for good. xcrun simctl stops listing it too.");
    return Localization::lookup("Its apps and data are gone for good. xcrun simctl stops listing it too.");
}

std::string SidebarConfirmations::deleteCanvasMessage() {
    return Localization::lookup("Its devices stay in Tolvane, and on any other canvas they're on.");
}

std::string SidebarConfirmations::deleteFailureTitle(const DeviceRecord& device) {
    return Localization::lookup(
        LocalizedString("Couldn’t Delete %@", {OutsideText::quoted(device.name).toStdString()}));
}

// Each kind of question has its own slot, so asking again replaces the open box of that kind and
// leaves the others alone. The call returns while the box is still open, and `confirmed` runs
// later or not at all.
QMessageBox* SidebarConfirmations::ask(QPointer<QMessageBox>& slot, const std::string& title,
                                       const std::string& message, const std::string& confirm,
                                       std::function<void()> confirmed) {
    if (slot) slot->close();
    auto* box = new QMessageBox(over_ ? over_->window() : nullptr);
    // The box deletes itself after any answer, and the slot, a QPointer, then turns null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromStdString(title));
    box->setText(QString::fromStdString(title));
    box->setInformativeText(QString::fromStdString(message));
    OutsideText::plain(box);
    // `confirm` is a key for the localized label, not the label itself.
    auto* yes = box->addButton(QString::fromStdString(Localization::lookup(confirm.c_str())),
                               QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QMessageBox::Cancel);
    // Return and Escape leave everything as it is: only a deliberate press
    // removes, wipes or deletes.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    // With this object as the receiver the connection ends when it does, so no action runs on its
    // behalf afterwards.
    connect(yes, &QPushButton::clicked, this, std::move(confirmed));
    slot = box;
    box->open();
    return box;
}

void SidebarConfirmations::askRemove(const DeviceRecord& device) {
    // Weak, so an open question doesn't keep the model alive; if the model is gone by the time of
    // the click, nothing happens.
    std::weak_ptr<AppModel> weak = model_;
    // The UDID is copied, because `device` is only a reference and the box outlives this call.
    ask(removing_, removeTitle(&device), removeMessage(device), "Remove", [weak, udid = device.udid.text()] {
        if (auto model = weak.lock()) model->removal().removeDevice(udid, true);
    });
}

void SidebarConfirmations::askWipe(const DeviceRecord& device) {
    std::weak_ptr<AppModel> weak = model_;
    ask(wiping_, wipeTitle(&device), wipeMessage(), "Wipe Data", [weak, udid = device.udid.text()] {
        if (auto model = weak.lock()) model->emulatorCreation().requestWipeEmulatorData(udid);
    });
}

void SidebarConfirmations::askDelete(const DeviceRecord& device) {
    std::weak_ptr<AppModel> weak = model_;
    // The whole record is copied: the action still needs its kind, its name for the failure title
    // and its UDID.
    ask(deleting_, deleteTitle(&device), deleteMessage(device), "Delete", [weak, device] {
        auto model = weak.lock();
        if (!model) return;
        // Emulators go to the creation service; anything else is deleted as a simulator, in a
        // device job that is given the title to use for a failure.
        if (device.isEmulator()) return model->emulatorCreation().requestDeleteEmulator(device.udid.text());
        // The job takes a weak model of its own, since it may run after this handler has returned
        // and let go of `model`.
        model->deviceJobs().run(device, deleteFailureTitle(device), [weak, udid = device.udid.text()] {
            if (auto held = weak.lock()) held->deleteSimulator(udid);
        });
    });
}

void SidebarConfirmations::askDeleteCanvas(const std::shared_ptr<DeviceCanvas>& canvas) {
    std::weak_ptr<AppModel> weak = model_;
    ask(deletingCanvas_, deleteCanvasTitle(canvas.get()), deleteCanvasMessage(), "Delete Canvas",
        [weak, canvas] {
            if (auto model = weak.lock()) model->deleteCanvas(canvas);
        });
}

void SidebarConfirmations::askUnpair(const DeviceRecord& device) {
    unpair_->ask(device);
}

void SidebarConfirmations::askCancelDownload(const AndroidEmulatorCreator::Job& job) {
    // Same rule as in ask(): a question still open gives way to the new one.
    if (cancellingDownload_) cancellingDownload_->close();
    cancellingDownload_ = CancelDownloadConfirmation::present(
        over_ ? over_->window() : nullptr, shareService(model_, &AppModel::emulatorCreation), job);
}

SidebarPrompts SidebarConfirmations::prompts() {
    // The callbacks may be kept longer than this object; once it is gone they do nothing.
    QPointer<SidebarConfirmations> self = this;
    SidebarPrompts prompts;
    // Wraps a member function that takes a record into such a guarded callback. The download and
    // canvas prompts take other arguments and are written out below.
    const auto forRecord = [self](void (SidebarConfirmations::*asking)(const DeviceRecord&)) {
        return [self, asking](const DeviceRecord& device) {
            if (self) (self.data()->*asking)(device);
        };
    };
    prompts.unpair = forRecord(&SidebarConfirmations::askUnpair);
    prompts.remove = forRecord(&SidebarConfirmations::askRemove);
    prompts.wipe = forRecord(&SidebarConfirmations::askWipe);
    prompts.deleteDevice = forRecord(&SidebarConfirmations::askDelete);
    prompts.cancelDownload = [self](const AndroidEmulatorCreator::Job& job) {
        if (self) self->askCancelDownload(job);
    };
    prompts.deleteCanvas = [self](const std::shared_ptr<DeviceCanvas>& canvas) {
        if (self) self->askDeleteCanvas(canvas);
    };
    return prompts;
}

}  // namespace tolvane
