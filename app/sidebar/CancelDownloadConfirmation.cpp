/*
 * Asks whether a running creation job should be stopped, and passes a yes on to the creation
 * service. present() returns as soon as the box is open, and the answer arrives later through the
 * button and finished handlers. The box deletes itself when it closes, so the caller gets a
 * QPointer that turns null by itself.
 */
#include "sidebar/CancelDownloadConfirmation.h"

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "appmodel/EmulatorCreationService.h"
#include "common/OutsideText.h"
#include "sidebar/EmulatorJobTexts.h"

namespace tolvane {

QPointer<QMessageBox> CancelDownloadConfirmation::present(QWidget* over,
                                                          std::shared_ptr<EmulatorCreationService> creation,
                                                          const AndroidEmulatorCreator::Job& job,
                                                          std::function<void()> closed) {
    auto* box = new QMessageBox(over);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(QString::fromStdString(EmulatorJobTexts::cancelTitle(job)));
    box->setInformativeText(QString::fromStdString(EmulatorJobTexts::cancelMessage(job)));
    // The emulator's name was typed by the user or given by an agent.
    OutsideText::plain(box);
    auto* stop = box->addButton(QObject::tr("Stop Download"), QMessageBox::DestructiveRole);
    auto* keep = box->addButton(QObject::tr("Keep Downloading"), QMessageBox::RejectRole);
    // Escape and Return both lead to keeping the download, so stopping it takes a deliberate
    // choice.
    box->setEscapeButton(keep);
    box->setDefaultButton(keep);
    // `job` is a reference that may be gone by the time a button is pressed, so the handler keeps
    // a copy of the id.
    const std::string id = job.id;
    QObject::connect(stop, &QPushButton::clicked, box, [creation, id] {
        if (creation) creation->cancelEmulatorCreation(id);
    });
    QObject::connect(box, &QMessageBox::finished, box, [closed] {
        if (closed) closed();
    });
    box->open();
    return box;
}

}  // namespace tolvane
