#include "sidebar/SidebarMenus.h"

#include <QtWidgets/QStyleOptionMenuItem>
#include <algorithm>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/AndroidWiFiService.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/DeviceUnpairingService.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/SharedMembers.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "common/LiveStreamMenu.h"
#include "common/ModelMenuItem.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Localization.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

using Job = AndroidEmulatorCreator::Job;
using JobCase = Job::State::Case;

QString menuText(const char* english) {
    return QString::fromStdString(Localization::lookup(english));
}

QString menuText(const char* pattern, const std::string& argument) {
    return QString::fromStdString(Localization::lookup(LocalizedString(pattern, {argument})));
}

// An item that hands its subject to one of the sidebar's prompts.
template <class Subject>
QAction* promptItem(QMenu* menu, const QString& title, const std::function<void(const Subject&)>& prompt,
                    Subject subject) {
    QAction* item = menu->addAction(title);
    QObject::connect(item, &QAction::triggered, menu, [prompt, subject = std::move(subject)] {
        if (prompt) prompt(subject);
    });
    return item;
}

void markRed(QAction* item, bool red = true) {
    item->setProperty(SidebarMenus::redTitle, red);
}

void countFeature(AppModel& model, AnalyticsFeature feature) {
    if (model.featureUsed) model.featureUsed(std::string(rawValue(feature)));
}

void addCopyItem(QMenu* menu, const QString& title, const std::string& udid) {
    QObject::connect(menu->addAction(title), &QAction::triggered, menu, [udid] {
        auto pasteboard = HostPasteboard::general();
        if (!pasteboard) return;
        pasteboard->clearContents();
        pasteboard->writeString(udid);
    });
}

void addOpenInNewWindow(QMenu* menu, const std::shared_ptr<AppModel>& model, const std::string& udid,
                        const SidebarPrompts& prompts) {
    modelMenuItem(menu, menuText("Open in New Window"), model,
                  [udid, open = prompts.openWindow](AppModel& held) {
                      countFeature(held, AnalyticsFeature::openInNewWindow);
                      if (open) open(udid);
                  });
}

void addLiveStreamMenu(QMenu* menu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device,
                       const SidebarPrompts& prompts) {
    if (!device.isConnected()) return;
    menu->addMenu(new LiveStreamMenu(shareService(model, &AppModel::media), device.udid.text(),
                                     prompts.openSettings, menu));
}

void addNewEmulator(QMenu* menu, const SidebarPrompts& prompts) {
    QAction* item = menu->addAction(menuText("New Emulator…"));
    item->setEnabled(bool(prompts.newEmulator));
    QObject::connect(item, &QAction::triggered, menu, [open = prompts.newEmulator] {
        if (open) open();
    });
}

// The first USB link online decides whether the phone can change over.
bool hasOnlineUSBLink(const AndroidPhone& phone) {
    return std::any_of(phone.links.begin(), phone.links.end(), [](const AndroidPhone::Link& link) {
        return link.isUSB && link.state == AndroidPhone::State::online;
    });
}

// Start, or shut down, reconnect and the mirroring item.
void addStartAndStop(QMenu* menu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device) {
    const std::string udid = device.udid.text();
    const bool stopping = model->simulatorsStopping().get().contains(udid);
    const bool starting = model->simulatorsStarting().get().contains(udid);
    const auto shutDown = [&] {
        modelMenuItem(menu, menuText("Shut Down"), model, [udid](AppModel& held) {
            held.deviceJobs().shutDownVirtualDevice(udid);
        })->setEnabled(!stopping);
    };
    if (device.isConnected()) {
        shutDown();
        modelMenuItem(menu, menuText("Reconnect"), model, [udid](AppModel& held) { held.reconnect(udid); });
        SidebarMenus::addMirroringItem(menu, model, device);
        return;
    }
    if (device.emulator && (device.emulator->state != AndroidEmulator::State::shutdown || starting)) {
        shutDown();
        return;
    }
    const bool booting = device.simulator && device.simulator->state == SimulatorState::booting;
    modelMenuItem(menu, menuText("Start"), model, [udid](AppModel& held) {
        held.deviceJobs().startVirtualDevice(udid);
    })->setEnabled(!starting && !booting);
}

}  // namespace

namespace SidebarMenus {

void addCanvasItems(QMenu* menu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device) {
    const std::string udid = device.udid.text();
    const auto canvases = model->canvases().canvases().get();
    const auto current = model->canvas().get();
    const bool onCurrent = current && current->contains(udid);
    const auto removeItem = [&](const QString& title) {
        modelMenuItem(menu, title, model, [udid](AppModel& held) { held.removeFromCanvas(udid, true); });
    };
    if (canvases.size() < 2) {
        if (onCurrent)
            removeItem(menuText("Remove from Canvas"));
        else
            modelMenuItem(menu, menuText("Add to Canvas"), model,
                          [udid](AppModel& held) { held.addToCanvas(udid); });
        return;
    }
    QMenu* add = menu->addMenu(menuText("Add to Canvas"));
    for (const auto& canvas : canvases) {
        if (canvas->contains(udid)) continue;
        std::weak_ptr<DeviceCanvas> target = canvas;
        modelMenuItem(add, QString::fromStdString(canvas->name().get()), model,
                      [udid, target](AppModel& held) {
                          if (auto canvas = target.lock()) held.addToCanvas(udid, std::nullopt, canvas);
                      });
    }
    add->addSeparator();
    modelMenuItem(add, menuText("New Canvas"), model, [udid](AppModel& held) {
        held.setCanvas(held.canvases().make());
        held.addToCanvas(udid);
    });
    if (onCurrent)
        removeItem(menuText("Remove from “%@”", OutsideText::menuItem(current->name().get()).toStdString()));
}

QAction* addMirroringItem(QMenu* menu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device) {
    const std::string udid = device.udid.text();
    if (model->isMirroringStopped(udid))
        return modelMenuItem(menu, menuText("Start Mirroring"), model,
                             [udid](AppModel& held) { held.startMirroring(udid); });
    return modelMenuItem(menu, menuText("Stop Mirroring"), model, [udid](AppModel& held) {
        countFeature(held, AnalyticsFeature::stopMirroring);
        held.stopMirroring(udid);
    });
}

void fillCanvasMenu(QMenu* menu, const std::shared_ptr<AppModel>& model,
                    const std::shared_ptr<DeviceCanvas>& canvas, const SidebarPrompts& prompts) {
    promptItem(menu, menuText("Rename"), prompts.renameCanvas, canvas->id());
    std::weak_ptr<DeviceCanvas> weak = canvas;
    modelMenuItem(menu, menuText("Arrange"), model, [weak](AppModel& held) {
        auto canvas = weak.lock();
        if (!canvas) return;
        held.showCanvas(canvas);
        countFeature(held, AnalyticsFeature::arrangeCanvas);
        held.canvas().get()->arrange(true);
    })->setEnabled(!canvas->isEmpty());
    menu->addSeparator();
    markRed(promptItem(menu, menuText("Delete Canvas…"), prompts.deleteCanvas, canvas));
}

void fillDeviceMenu(QMenu* menu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device,
                    const SidebarPrompts& prompts) {
    const std::string udid = device.udid.text();
    addOpenInNewWindow(menu, model, udid, prompts);
    addCanvasItems(menu, model, device);
    menu->addSeparator();
    modelMenuItem(menu, menuText("Reconnect"), model, [udid](AppModel& held) { held.reconnect(udid); });
    addMirroringItem(menu, model, device);
    menu->addSeparator();
    addCopyItem(menu, device.isAndroidPhone() ? menuText("Copy Serial Number") : menuText("Copy UDID"), udid);
    addLiveStreamMenu(menu, model, device, prompts);
    menu->addSeparator();
    const auto& phone = device.androidPhone;
    if (phone && !phone->offersUnpair()) {
        const bool enabled = hasOnlineUSBLink(*phone) && !model->androidWiFi().connecting().get().contains(udid);
        modelMenuItem(menu, menuText("Connect over Wi-Fi"), model, [device](AppModel& held) {
            AppModel* running = &held;
            const std::string udid = device.udid.text();
            held.deviceJobs().run(device, Localization::lookup("Couldn’t Connect over Wi-Fi"),
                              [running, udid] { running->androidWiFi().connect(udid); });
        })->setEnabled(enabled);
    }
    QAction* remove = modelMenuItem(menu, menuText("Remove from List"), model,
                                    [udid](AppModel& held) { held.removal().removeRealDevice(udid, true); });
    remove->setToolTip(menuText(
        "Stops mirroring it and keeps agents off it, but leaves it paired. Add it back with the + button."));
    menu->setToolTipsVisible(true);
    if (!phone) {
        const bool can = model->unpairing().canUnpair(device);
        QAction* unpair = promptItem(menu, menuText("Unpair…"), prompts.unpair, device);
        unpair->setEnabled(can);
        markRed(unpair, can);
    } else if (phone->offersUnpair()) {
        markRed(modelMenuItem(menu, menuText("Unpair"), model, [device](AppModel& held) {
            AppModel* running = &held;
            const std::string udid = device.udid.text();
            held.deviceJobs().run(device, Localization::lookup("Couldn’t Unpair"),
                              [running, udid] { running->androidWiFi().disconnect(udid); });
        }));
    }
}

void fillVirtualDeviceMenu(QMenu* menu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device,
                           const SidebarPrompts& prompts) {
    const std::string udid = device.udid.text();
    const bool emulator = device.isEmulator();
    if (emulator)
        addNewEmulator(menu, prompts);
    else if (prompts.addNewSimulatorMenu)
        prompts.addNewSimulatorMenu(menu);
    menu->addSeparator();
    addOpenInNewWindow(menu, model, udid, prompts);
    addCanvasItems(menu, model, device);
    menu->addSeparator();
    addStartAndStop(menu, model, device);
    menu->addSeparator();
    addCopyItem(menu, emulator ? menuText("Copy AVD Name") : menuText("Copy UDID"), udid);
    addLiveStreamMenu(menu, model, device, prompts);
    if (emulator) {
        // An emulator must be shut down before its files can change.
        const bool busy = model->emulatorCreation().isStartingOrStopping(udid);
        menu->addSeparator();
        modelMenuItem(menu, menuText("Duplicate"), model, [udid](AppModel& held) {
            held.emulatorCreation().requestDuplicateEmulator(udid);
        })->setEnabled(!busy);
        promptItem(menu, menuText("Wipe Data…"), prompts.wipe, device)->setEnabled(!busy);
        QAction* erase = promptItem(menu, menuText("Delete…"), prompts.deleteDevice, device);
        markRed(erase);
        erase->setEnabled(!busy);
    }
    menu->addSeparator();
    if (!emulator) {
        const auto state = device.simulator ? device.simulator->state : SimulatorState::shutdown;
        const bool busy = model->simulatorsStarting().get().contains(udid) ||
                          model->simulatorsStopping().get().contains(udid) ||
                          state == SimulatorState::booting || state == SimulatorState::shuttingDown;
        QAction* erase = promptItem(menu, menuText("Delete…"), prompts.deleteDevice, device);
        markRed(erase);
        erase->setEnabled(!busy);
    }
    markRed(promptItem(menu, menuText("Remove from List…"), prompts.remove, device));
}

void fillDownloadMenu(QMenu* menu, const std::shared_ptr<AppModel>& model, const Job& job,
                      const SidebarPrompts& prompts) {
    const std::string id = job.id;
    const JobCase state = job.state.kind;
    addNewEmulator(menu, prompts);
    menu->addSeparator();
    const auto onCreator = [&](const char* title, void (AndroidEmulatorCreator::*step)(const std::string&)) {
        return modelMenuItem(menu, menuText(title), model, [id, step](AppModel& held) {
            if (const auto& creator = held.emulatorCreation().creator) ((*creator).*step)(id);
        });
    };
    switch (state) {
        case JobCase::downloading:
        case JobCase::installing:
            onCreator("Pause Download", &AndroidEmulatorCreator::pause)
                ->setEnabled(state != JobCase::installing);
            break;
        case JobCase::paused:
            onCreator("Resume Download", &AndroidEmulatorCreator::resume);
            break;
        case JobCase::failed:
            onCreator("Try Again", &AndroidEmulatorCreator::resume);
            break;
    }
    menu->addSeparator();
    QAction* cancel = promptItem(menu, menuText("Cancel Download…"), prompts.cancelDownload, job);
    markRed(cancel);
    cancel->setEnabled(state != JobCase::installing);
}

}  // namespace SidebarMenus

SidebarMenu::SidebarMenu(std::shared_ptr<AppModel> model, Fill fill, QWidget* parent)
    : QMenu(parent), model_(std::move(model)), fill_(std::move(fill)) {
    setObjectName(QStringLiteral("sidebarMenu"));
    connect(this, &QMenu::aboutToShow, this, &SidebarMenu::refill);
    const auto again = [this] { changed(); };
    watch_.on(model_->registry()->allDevicesChanged(), again);
    watch_.on(model_->canvas().changed(), again);
    watch_.on(
        const_cast<Observable<std::vector<std::shared_ptr<DeviceCanvas>>>&>(model_->canvases().canvases())
            .changed,
        again);
    watch_.on(model_->sessionsChanged, again);
    watch_.on(model_->stoppedUDIDs().changed(), again);
    watch_.on(model_->mirrorRequested().changed(), again);
    watch_.on(model_->simulatorsStarting().changed(), again);
    watch_.on(model_->simulatorsStopping().changed(), again);
    watch_.on(model_->androidWiFi().connecting().changed(), again);
    if (const auto& creator = model_->emulatorCreation().creator)
        watch_.on(const_cast<Observable<std::vector<Job>>&>(creator->jobs()).changed, again);
    refill();
}

void SidebarMenu::refill() {
    clear();
    if (fill_) fill_(this);
}

void SidebarMenu::changed() {
    // A closed menu is filled afresh when it opens.
    if (isVisible()) refill();
}

QColor SidebarMenu::titleColour(const QAction* action) const {
    QStyleOptionMenuItem option;
    initStyleOption(&option, action);
    return option.palette.color(QPalette::Active, QPalette::Text);
}

void SidebarMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    if (!action || !action->property(SidebarMenus::redTitle).toBool() || !action->isEnabled()) return;
    const QColor red = Theme::color(Theme::Color::red);
    for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        option->palette.setColor(QPalette::Normal, role, red);
}

SidebarMenu* SidebarMenu::forDevice(std::shared_ptr<AppModel> model, std::string udid, SidebarPrompts prompts,
                                    QWidget* parent) {
    std::weak_ptr<AppModel> weak = model;
    return new SidebarMenu(
        std::move(model),
        [weak, udid, prompts](QMenu* menu) {
            auto held = weak.lock();
            if (!held) return;
            const auto device = held->registry()->device(udid);
            if (!device) return;
            if (device->isVirtual())
                SidebarMenus::fillVirtualDeviceMenu(menu, held, *device, prompts);
            else
                SidebarMenus::fillDeviceMenu(menu, held, *device, prompts);
        },
        parent);
}

SidebarMenu* SidebarMenu::forCanvas(std::shared_ptr<AppModel> model, std::string canvasID,
                                    SidebarPrompts prompts, QWidget* parent) {
    std::weak_ptr<AppModel> weak = model;
    return new SidebarMenu(
        std::move(model),
        [weak, canvasID, prompts](QMenu* menu) {
            auto held = weak.lock();
            if (!held) return;
            if (auto canvas = held->canvases().canvas(canvasID))
                SidebarMenus::fillCanvasMenu(menu, held, canvas, prompts);
        },
        parent);
}

SidebarMenu* SidebarMenu::forJob(std::shared_ptr<AppModel> model, std::string jobID, SidebarPrompts prompts,
                                 QWidget* parent) {
    std::weak_ptr<AppModel> weak = model;
    return new SidebarMenu(
        std::move(model),
        [weak, jobID, prompts](QMenu* menu) {
            auto held = weak.lock();
            if (!held || !held->emulatorCreation().creator) return;
            if (auto job = held->emulatorCreation().creator->job(jobID))
                SidebarMenus::fillDownloadMenu(menu, held, *job, prompts);
        },
        parent);
}

}  // namespace tolvane
