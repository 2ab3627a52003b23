#pragma once
// The reports tab's tests: a real app model whose device-files service
// reads the crash reports of a simulator of the stand-in xcrun (booted in
// a state folder of the test's own, its reports written by the test app's
// crash launch) and reaches a real iPhone through a stand-in of the native
// bridge's device tasks. The desktop's side of the actions (opening files,
// the file manager, the folder dialog) is recorded instead of run.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QMessageBox>

#include "FakeAgentHost.h"
#include "FakeDeviceTasks.h"
#include "QtTestSupport.h"
#include "StandInSimulators.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "android/AndroidDeviceFiles.h"
#include "appmodel/AppModel.h"
#include "approvals/HandoffCenter.h"
#include "foundation/UserDefaults.h"
#include "devicepanel/ReportActions.h"
#include "devicepanel/ReportsTab.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorDeviceFiles.h"

namespace tolvane::testing {

struct ReportsTabRig {
    static constexpr const char* testApp = "com.vantorel.tolvane.testapp";
    static constexpr const char* phoneUDID = "00008110-000A1B2C3D4E";

    ReportsTabRig() {
        qtApplication();
        AppModel::Services services;
        services.defaults = defaults;
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        services.registry = DeviceRegistry::create(std::move(sources));
        services.handoff = std::make_shared<HandoffCenter>();
        files = std::make_shared<AndroidDeviceFiles>(home.path() / "cache", sims.home() / "DiagnosticReports",
                                                     bridge.runner());
        services.deviceFiles = files;
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };

        ReportActions::Environment environment;
        environment.openFile = [this](const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); };
        environment.showFiles = [this](const std::vector<std::filesystem::path>& files) {
            shown.push_back(files);
        };
        environment.chooseFolder = [this](const QString& message, const QString&) {
            folderMessages.push_back(message);
            return chosenFolder;
        };
        ReportActions::setEnvironment(std::move(environment));
    }
    ~ReportsTabRig() {
        tab.reset();
        ReportActions::setEnvironment({});
        model.reset();
        runEvents();
        try {
            sims.run({"simctl", "shutdown", "all"});
        } catch (const std::exception&) {
        }
    }

    // A booted simulator of the stand-in on the device list.
    std::string addSimulator(const std::string& name = "Reports Phone") {
        const auto udid = sims.create(name);
        sims.boot(udid);
        model->registry()->store(bootedPhoneRecord(udid, name));
        return udid;
    }
    // A real iPhone on the device list, reached through the bridge's tasks.
    std::string addPhone(const std::string& name = "Pat's iPhone") {
        model->registry()->store(readyUSBPhone(phoneUDID, name));
        return phoneUDID;
    }
    // The test app crashes at launch on the simulator; true once its report
    // is written.
    bool crash(const std::string& udid) {
        const auto before = reportFiles().size();
        sims.run({"simctl", "launch", udid, testApp, "-TolvaneCrash"});
        return runEventsUntil([&] { return reportFiles().size() > before; }, std::chrono::seconds(30));
    }
    std::vector<std::filesystem::path> reportFiles() const {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(sims.home() / "DiagnosticReports", error))
            if (entry.path().extension() == ".ips") found.push_back(entry.path());
        return found;
    }

    // The tab, shown, over the selected device.
    ReportsTab& show(const std::optional<std::string>& udid) {
        model->select(udid);
        tab = std::make_unique<ReportsTab>(model);
        tab->resize(360, 520);
        tab->show();
        return *tab;
    }
    bool readDone() {
        return runEventsUntil([&] { return !tab->loading(); });
    }

    // The alerts over the tab, oldest first.
    std::vector<QMessageBox*> alerts() const {
        std::vector<QMessageBox*> found;
        for (auto* box : tab->findChildren<QMessageBox*>(QStringLiteral("reportsAlert")))
            if (box->isVisible()) found.push_back(box);
        return found;
    }
    void closeAlerts() {
        for (auto* box : alerts()) box->done(QMessageBox::Ok);
        runEvents();
    }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    StandInSimulators sims;
    TempDir home;
    FakeDeviceTasks bridge;
    std::shared_ptr<AndroidDeviceFiles> files;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<ReportsTab> tab;
    std::vector<std::string> features;
    std::vector<std::string> opened;
    std::vector<std::vector<std::filesystem::path>> shown;
    std::vector<QString> folderMessages;
    std::optional<std::filesystem::path> chosenFolder;
};

}  // namespace tolvane::testing
