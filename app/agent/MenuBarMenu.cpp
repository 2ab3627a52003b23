#include "agent/MenuBarMenu.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>
#include <chrono>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/AgentSetupTexts.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/ToolCallService.h"
#include "common/Icons.h"
#include "common/ModelMenuItem.h"
#include "common/OutsideText.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "engine/EngineStatus.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

QString menuBarText(const char* english) {
    return QCoreApplication::translate("MenuBarMenu", english);
}

QString menuBarVerbatim(const std::string& text) {
    return QString::fromStdString(text);
}

void menuBarFeature(AppModel& model, AnalyticsFeature feature) {
    if (model.featureUsed) model.featureUsed(std::string(rawValue(feature)));
}

QAction* menuBarNote(QMenu* menu, const QString& text) {
    QAction* note = menu->addAction(text);
    note->setEnabled(false);
    return note;
}

// A two-line item: the title, and under it (beside it where the menu can't
// break lines) a second line.
QString menuBarTwoLines(const QString& title, const QString& second) {
    return second.isEmpty() ? title : title + QLatin1Char('\t') + second;
}

void menuBarCopy(const MenuBarMenu::Actions& actions, AppModel& model, const std::string& text) {
    auto pasteboard = actions.pasteboard ? actions.pasteboard : HostPasteboard::general();
    if (pasteboard) {
        pasteboard->clearContents();
        pasteboard->writeString(text);
    }
    menuBarFeature(model, AnalyticsFeature::copyAgentSetup);
}

void menuBarDeviceItems(QMenu* submenu, const std::shared_ptr<AppModel>& model, const DeviceRecord& device,
                        const MenuBarMenu::Actions& actions) {
    const std::string udid = device.udid.text();
    const QString udidText = QString::fromStdString(udid);
    auto open = actions.openWindow;
    auto activate = actions.activate;
    modelMenuItem(submenu, menuBarText("Show"), model, [udid, udidText, open, activate](AppModel& held) {
        if (held.detachedUDIDs.count(udid)) {
            if (open) open(deviceWindowScene, udidText);
        } else {
            held.select(udid);
            if (open) open(QStringLiteral("main"), QString());
        }
        if (activate) activate();
    });
    modelMenuItem(submenu, menuBarText("Open in New Window"), model,
                  [udidText, open, activate](AppModel& held) {
                      menuBarFeature(held, AnalyticsFeature::openInNewWindow);
                      if (open) open(deviceWindowScene, udidText);
                      if (activate) activate();
                  });

    const auto found = model->sessions().find(udid);
    if (found != model->sessions().end()) {
        submenu->addSeparator();
        std::weak_ptr<DeviceSession> weakSession = found->second;
        auto folder = actions.screenshotFolder;
        auto sound = actions.screenshotSound;
        auto pasteboard = actions.pasteboard;
        QAction* screenshot = submenu->addAction(menuBarText("Save Screenshot"));
        QObject::connect(screenshot, &QAction::triggered, submenu, [weakSession, folder, sound, pasteboard] {
            auto session = weakSession.lock();
            auto board = pasteboard ? pasteboard : HostPasteboard::general();
            if (!session || !board) return;
            session->saveScreenshot(folder ? folder() : std::filesystem::path(), *board, sound);
        });
        const bool recording = model->media().recorders().get().count(udid) > 0;
        modelMenuItem(submenu, recording ? menuBarText("Stop Recording") : menuBarText("Start Recording"),
                      model, [udid](AppModel& held) { held.media().toggleRecording(udid); });
    }

    submenu->addSeparator();
    if (model->isMirroringStopped(udid)) {
        modelMenuItem(submenu, menuBarText("Start Mirroring"), model,
                      [udid](AppModel& held) { held.startMirroring(udid); });
    } else {
        modelMenuItem(submenu, menuBarText("Reconnect"), model,
                      [udid](AppModel& held) { held.reconnect(udid); });
        modelMenuItem(submenu, menuBarText("Stop Mirroring"), model, [udid](AppModel& held) {
            menuBarFeature(held, AnalyticsFeature::stopMirroring);
            held.stopMirroring(udid);
        });
    }
    if (device.isVirtual()) {
        submenu->addSeparator();
        QAction* shutDown =
            modelMenuItem(submenu, menuBarText("Shut Down"), model,
                          [udid](AppModel& held) { held.deviceJobs().shutDownVirtualDevice(udid); });
        shutDown->setEnabled(!model->simulatorsStopping().get().count(udid));
    }
}

}  // namespace

std::vector<DeviceRecord> MenuBarMenu::listedDevices(const AppModel& model) {
    std::vector<DeviceRecord> real, simulators, emulators;
    const auto& sessions = model.sessions();
    const auto& starting = model.simulatorsStarting().get();
    for (const auto& device : model.registry()->devices()) {
        if (!(device.isConnected() || device.isRunning() || sessions.count(device.udid.text()) ||
              starting.count(device.udid.text())))
            continue;
        if (!device.isVirtual())
            real.push_back(device);
        else if (device.isSimulator())
            simulators.push_back(device);
        else
            emulators.push_back(device);
    }
    real.insert(real.end(), simulators.begin(), simulators.end());
    real.insert(real.end(), emulators.begin(), emulators.end());
    return real;
}

QString MenuBarMenu::statusText(const AppModel& model, const DeviceRecord& device) {
    using Phase = EngineStatus::Phase;
    const std::string& udid = device.udid.text();
    const auto found = model.sessions().find(udid);
    if (found != model.sessions().end()) {
        const auto& session = *found->second;
        switch (session.status().get().phase) {
            case Phase::streaming:
                //: Mirror status: the device is mirrored
                return menuBarText("Live");
            case Phase::needsAttention:
            case Phase::failed:
                return menuBarVerbatim(session.statusText());
            case Phase::stopped:
                return menuBarText("Mirroring Stopped");
            default:
                return menuBarText("Connecting…");
        }
    }
    if (model.stoppedUDIDs().get().count(udid)) return menuBarText("Mirroring Stopped");
    if (model.simulatorsStopping().get().count(udid))
        return menuBarVerbatim(title(SimulatorState::shuttingDown));
    if (model.simulatorsStarting().get().count(udid)) return menuBarVerbatim(title(SimulatorState::booting));
    if (device.simulator && device.simulator->state != SimulatorState::booted)
        return menuBarVerbatim(title(device.simulator->state));
    if (device.emulator && device.emulator->state != AndroidEmulator::State::booted)
        return menuBarVerbatim(AndroidEmulator::title(device.emulator->state));
    if (const auto issue = model.issue(device)) return menuBarVerbatim(issue->label(device).localized);
    if (device.isKnown() && device.isConnected() && !model.autoMirror().get() &&
        !model.mirrorRequested().get().count(udid))
        return menuBarText("Not Mirrored");
    return menuBarText("Connecting…");
}

QString MenuBarMenu::statusLine(const AppModel& model, const DeviceRecord& device) {
    QStringList parts{statusText(model, device)};
    if (model.media().recorders().get().count(device.udid.text()))
        //: Menu bar: the device's screen is being recorded
        parts.push_back(menuBarText("Recording"));
    parts.push_back(menuBarVerbatim(device.localizedConnectionLabel()));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString MenuBarMenu::serverStatus(const AppModel& model) {
    if (model.mcp().mcpServer()) return menuBarText("Running on port %1").arg(model.mcpPort());
    if (const auto& error = model.mcp().mcpError().get()) return menuBarVerbatim(*error);
    if (model.mcpEnabled().get()) return menuBarText("Starting…");
    return menuBarText("Agents can't use your devices");
}

std::optional<QString> MenuBarMenu::lastCall(const AppModel& model) {
    const auto& rows = model.toolCalls().activity().get();
    if (rows.empty()) return std::nullopt;
    const auto& newest = rows.front();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(newest.date.time_since_epoch()).count();
    const QString time = QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), QLocale::ShortFormat);
    const QString tool = QString::fromStdString(newest.tool);
    return newest.isError ? menuBarText("Last call: %1 failed at %2").arg(tool, time)
                          : menuBarText("Last call: %1 at %2").arg(tool, time);
}

std::vector<DeviceRecord> MenuBarMenu::startable(const AppModel& model,
                                                 const std::vector<std::string>& shortlist) {
    std::vector<DeviceRecord> candidates;
    const auto& starting = model.simulatorsStarting().get();
    for (const auto& udid : shortlist) {
        auto record = model.registry()->device(udid);
        if (!record || record->isRunning() || record->isConnected() || starting.count(udid)) continue;
        candidates.push_back(std::move(*record));
    }
    return candidates;
}

QString MenuBarMenu::startTitle(bool simulators, bool emulators) {
    if (simulators && emulators) return menuBarText("Start Simulator or Emulator");
    if (simulators) return menuBarText("Start Simulator");
    if (emulators) return menuBarText("Start Emulator");
    return QString();
}

void MenuBarMenu::build(QMenu* menu, const std::shared_ptr<AppModel>& model, const Actions& actions) {
    menu->clear();
    // Submenus of the last build go with it.
    for (QMenu* old : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    if (!model) return;

    menu->addSection(menuBarText("Devices"));
    const auto devices = listedDevices(*model);
    if (devices.empty()) menuBarNote(menu, menuBarText("No Devices Connected"));
    for (const auto& device : devices) {
        auto* submenu =
            new QMenu(menuBarTwoLines(OutsideText::menuItem(device.name), statusLine(*model, device)), menu);
        submenu->setIcon(Icons::symbol(device.symbolName()));
        menuBarDeviceItems(submenu, model, device, actions);
        menu->addMenu(submenu);
    }
    const auto simulators = startable(*model, model->simulatorShortlist().get());
    const auto emulators = startable(*model, model->emulatorShortlist().get());
    if (!simulators.empty() || !emulators.empty()) {
        auto* start = new QMenu(startTitle(!simulators.empty(), !emulators.empty()), menu);
        auto addCandidates = [&](const char* header, const std::vector<DeviceRecord>& candidates) {
            if (candidates.empty()) return;
            start->addSection(menuBarText(header));
            for (const auto& candidate : candidates) {
                QString second;
                if (candidate.osVersion)
                    second = menuBarText("%1 %2").arg(QString::fromStdString(candidate.platformName()),
                                                      QString::fromStdString(*candidate.osVersion));
                const std::string udid = candidate.udid.text();
                QAction* item =
                    modelMenuItem(start, menuBarTwoLines(OutsideText::menuItem(candidate.name), second),
                                  model,
                                  [udid](AppModel& held) { held.deviceJobs().startVirtualDevice(udid); });
                item->setIcon(Icons::symbol(candidate.symbolName()));
            }
        };
        addCandidates("Simulators", simulators);
        addCandidates("Android Emulators", emulators);
        menu->addMenu(start);
    }

    menu->addSection(menuBarText("MCP"));
    QAction* server = modelMenuItem(menu, menuBarText("MCP Server"), model,
                                    [](AppModel& held) { held.setMcpEnabled(!held.mcpEnabled().get()); });
    server->setCheckable(true);
    server->setChecked(model->mcpEnabled().get());
    menuBarNote(menu, serverStatus(*model));
    if (model->mcpEnabled().get())
        if (const auto last = lastCall(*model)) menuBarNote(menu, *last);
    auto* connect = new QMenu(menuBarText("Connect an Agent"), menu);
    modelMenuItem(connect, menuBarText("Copy Claude Code Command"), model, [actions](AppModel& held) {
        menuBarCopy(actions, held, AgentSetupTexts::claudeCodeCommand());
    });
    modelMenuItem(connect, menuBarText("Copy Codex Command"), model,
                  [actions](AppModel& held) { menuBarCopy(actions, held, AgentSetupTexts::codexCommand()); });
    modelMenuItem(connect, menuBarText("Copy JSON Configuration"), model, [actions](AppModel& held) {
        menuBarCopy(actions, held, AgentSetupTexts::mcpJSONConfiguration());
    });
    connect->addSeparator();
    auto open = actions.openWindow;
    auto activate = actions.activate;
    modelMenuItem(connect, menuBarText("MCP Settings…"), model, [open, activate](AppModel& held) {
        openSettings(open, held.defaults(), "mcp");
        if (activate) activate();
    });
    menu->addMenu(connect);

    menu->addSeparator();
    QAction* main = menu->addAction(menuBarText("Open Tolvane"));
    QObject::connect(main, &QAction::triggered, menu, [open, activate] {
        if (open) open(QStringLiteral("main"), QString());
        if (activate) activate();
    });
    QAction* settings = menu->addAction(menuBarText("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QObject::connect(settings, &QAction::triggered, menu, [open, activate] {
        // The pane last shown stays: nothing is written under settingsPane.
        if (open) open(settingsWindowScene, QString());
        if (activate) activate();
    });
    menu->addSeparator();
    QAction* quit = menu->addAction(menuBarText("Quit Tolvane"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    auto quitting = actions.quit;
    QObject::connect(quit, &QAction::triggered, menu, [quitting] {
        if (quitting) quitting();
    });
}

}  // namespace tolvane
