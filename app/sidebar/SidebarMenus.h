#pragma once
// The context menus of the sidebar's rows: a canvas's, a real device's, a
// simulator's or emulator's, and an emulator download's, with the canvas
// items and the mirroring item the device menus share. Every menu is made
// afresh from the model each time it opens, and again while it is open
// when what it shows changes. Items that need the user's confirmation, or
// another window, hand their subject to the sidebar's prompts.
//
//   SidebarPrompts prompts = confirmations->prompts();
//   prompts.renameCanvas = [this](const std::string& id) { beginRename(id); };
//   prompts.openWindow = [open](const std::string& udid) { open(deviceWindowScene, ...); };
//   auto* menu = SidebarMenu::forDevice(model, udid, prompts, list);
//   menu->popup(globalPosition);
#include <QtWidgets/QMenu>
#include <functional>
#include <memory>
#include <string>

#include "android/AndroidEmulatorCreator.h"
#include "common/MainQueueBridge.h"

class QStyleOptionMenuItem;

namespace tolvane {

class AppModel;
class DeviceCanvas;
struct DeviceRecord;

// What the menus hand over to the sidebar: the subject of a confirmation,
// the canvas to rename in place, the device to open in a window of its own,
// the Settings pane to open, the new-simulator submenu and the
// new-emulator sheet. An absent entry
// leaves its item out or disabled, as each says.
struct SidebarPrompts {
    std::function<void(const DeviceRecord&)> unpair;        // "Unpair…" of a real Apple device
    std::function<void(const DeviceRecord&)> remove;        // "Remove from List…" of a virtual device
    std::function<void(const DeviceRecord&)> wipe;          // "Wipe Data…" of an emulator
    std::function<void(const DeviceRecord&)> deleteDevice;  // "Delete…" of a simulator or emulator
    std::function<void(const AndroidEmulatorCreator::Job&)> cancelDownload;
    std::function<void(const std::string& canvasID)> renameCanvas;
    std::function<void(const std::shared_ptr<DeviceCanvas>&)> deleteCanvas;
    std::function<void(const std::string& udid)> openWindow;    // "Open in New Window"
    std::function<void(const std::string& pane)> openSettings;  // none: "Live Stream Settings…" disabled
    std::function<void(QMenu* into)> addNewSimulatorMenu;  // none: a simulator's menu starts at its separator
    std::function<void()> newEmulator;                     // "New Emulator…": the new-emulator sheet
};

namespace SidebarMenus {

// The property that marks an item whose title is drawn in red.
inline constexpr const char* redTitle = "tolvaneRedTitle";

void fillCanvasMenu(QMenu* menu, const std::shared_ptr<AppModel>& model,
                    const std::shared_ptr<DeviceCanvas>& canvas, const SidebarPrompts& prompts);
// The menu of a row of the devices section (iPhones, Android phones…).
void fillDeviceMenu(QMenu* menu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device,
                    const SidebarPrompts& prompts);
// The menu of a simulator's or an emulator's row.
void fillVirtualDeviceMenu(QMenu* menu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device,
                           const SidebarPrompts& prompts);
void fillDownloadMenu(QMenu* menu, const std::shared_ptr<AppModel>& model,
                      const AndroidEmulatorCreator::Job& job, const SidebarPrompts& prompts);

// "Add to Canvas" / "Remove from Canvas" with one canvas or none; with two
// or more the "Add to Canvas" submenu and, while the current canvas holds
// the device, "Remove from “<name>”".
void addCanvasItems(QMenu* menu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device);
// "Start Mirroring" or "Stop Mirroring".
QAction* addMirroringItem(QMenu* menu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device);

}  // namespace SidebarMenus

// A context menu that fills itself each time it opens, and again while it
// is open whenever the devices, the canvases, the mirrors, the starts and
// stops or the emulator jobs change; it draws the items marked red in red.
class SidebarMenu : public QMenu {
    Q_OBJECT
  public:
    using Fill = std::function<void(QMenu*)>;
    SidebarMenu(std::shared_ptr<AppModel> model, Fill fill, QWidget* parent = nullptr);

    // The menu of a device's row by what the registry lists under the UDID
    // when it opens: the devices section's for a real device, else the
    // simulators' and emulators'. Empty for a device no longer listed.
    static SidebarMenu* forDevice(std::shared_ptr<AppModel> model, std::string udid, SidebarPrompts prompts,
                                  QWidget* parent = nullptr);
    // Empty once the canvas is no longer in the model's list.
    static SidebarMenu* forCanvas(std::shared_ptr<AppModel> model, std::string canvasID,
                                  SidebarPrompts prompts, QWidget* parent = nullptr);
    // Empty once the job has left the creator's list.
    static SidebarMenu* forJob(std::shared_ptr<AppModel> model, std::string jobID, SidebarPrompts prompts,
                               QWidget* parent = nullptr);

    // Fills the menu again from the model now.
    void refill();
    // The colour the item's title is drawn in.
    QColor titleColour(const QAction* action) const;

  protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;

  private:
    void changed();

    std::shared_ptr<AppModel> model_;
    Fill fill_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
