#pragma once
// The sidebar's questions before a device leaves the list, an emulator's
// data is wiped, a simulator or emulator is deleted or a canvas is
// deleted, and the alert that shows a failed simulator or emulator job.
// Each question is a window-modal box over the sidebar's window, made for
// the record taken when the menu item was chosen; at most one of each kind
// is open, and a new one replaces it. A confirmed operation goes on by
// itself once the box has closed.
//
//   auto* confirmations = new SidebarConfirmations(model, sidebar);
//   SidebarPrompts prompts = confirmations->prompts();
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <memory>
#include <string>

#include "common/MainQueueBridge.h"
#include "sidebar/SidebarMenus.h"

class QWidget;

namespace tolvane {

class AppModel;
class DeviceCanvas;
class UnpairConfirmation;
struct DeviceRecord;

class SidebarConfirmations : public QObject {
    Q_OBJECT
  public:
    SidebarConfirmations(std::shared_ptr<AppModel> model, QWidget* over);
    ~SidebarConfirmations() override;

    void askRemove(const DeviceRecord& device);
    void askWipe(const DeviceRecord& device);
    void askDelete(const DeviceRecord& device);
    void askDeleteCanvas(const std::shared_ptr<DeviceCanvas>& canvas);
    void askUnpair(const DeviceRecord& device);
    void askCancelDownload(const AndroidEmulatorCreator::Job& job);

    // The prompts of the sidebar's menus that these questions answer; the
    // sidebar adds its own (renaming a canvas, opening windows).
    SidebarPrompts prompts();

    // The questions on screen now, if any.
    QMessageBox* removing() const { return removing_; }
    QMessageBox* wiping() const { return wiping_; }
    QMessageBox* deleting() const { return deleting_; }
    QMessageBox* deletingCanvas() const { return deletingCanvas_; }
    QMessageBox* cancellingDownload() const { return cancellingDownload_; }
    UnpairConfirmation* unpair() const { return unpair_; }

    // Titles: the record's name, else the words that stand for it.
    static std::string removeTitle(const DeviceRecord* device);
    static std::string wipeTitle(const DeviceRecord* device);
    static std::string deleteTitle(const DeviceRecord* device);
    static std::string deleteCanvasTitle(const DeviceCanvas* canvas);
    static std::string removeMessage(const DeviceRecord& device);
    static std::string wipeMessage();
    static std::string deleteMessage(const DeviceRecord& device);
    static std::string deleteCanvasMessage();
    // The reported task's title of a failed simulator deletion.
    static std::string deleteFailureTitle(const DeviceRecord& device);

  private:
    // A window-modal question with the destructive button and Cancel; it
    // takes the place of `slot`'s open one.
    QMessageBox* ask(QPointer<QMessageBox>& slot, const std::string& title, const std::string& message,
                     const std::string& confirm, std::function<void()> confirmed);

    std::shared_ptr<AppModel> model_;
    QPointer<QWidget> over_;
    QPointer<QMessageBox> removing_;
    QPointer<QMessageBox> wiping_;
    QPointer<QMessageBox> deleting_;
    QPointer<QMessageBox> deletingCanvas_;
    QPointer<QMessageBox> cancellingDownload_;
    UnpairConfirmation* unpair_ = nullptr;
};

}  // namespace tolvane
