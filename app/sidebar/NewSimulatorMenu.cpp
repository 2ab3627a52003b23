#include "sidebar/NewSimulatorMenu.h"

#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "common/Icons.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/AddMenuEntries.h"
#include "sidebar/MenuEntryItem.h"
#include "simulator/SimulatorLifecycle.h"

namespace tolvane {

namespace {

// The heading of the simulator alert when one of these jobs fails.
std::string newSimulatorFailureTitle() {
    return Localization::lookup("Simulator");
}

}  // namespace

NewSimulatorMenu::NewSimulatorMenu(std::shared_ptr<AppModel> model, QWidget* parent)
    : QMenu(parent), model_(std::move(model)) {
    setTitle(tr("New Simulator"));
    connect(this, &QMenu::aboutToShow, this, &NewSimulatorMenu::rebuild);
    rebuild();
}

void NewSimulatorMenu::rebuild() {
    clear();
    fill(this, model_);
}

void NewSimulatorMenu::fill(QMenu* menu, const std::shared_ptr<AppModel>& model) {
    const auto& registry = *model->registry();
    const auto content = AddMenuEntries::newSimulator(registry.addableSimulators(), registry.simulatorList());

    if (!content.available.empty()) {
        menu->addSection(tr("Available"));
        for (const auto& entry : content.available) {
            auto* item =
                MenuEntryItem::add(menu, Icons::symbol(entry.symbol), MenuEntryItem::titleText(entry.title),
                                   QString::fromStdString(entry.subtitle));
            connect(item, &QAction::triggered, menu,
                    [model, udid = entry.udid] { startSimulator(model, udid); });
        }
    }
    for (const auto& family : content.families) {
        menu->addSection(QString::fromStdString(family.header));
        for (const auto& type : family.types) {
            auto* item = menu->addAction(MenuEntryItem::titleText(type.name));
            connect(item, &QAction::triggered, menu, [model, type] { createSimulator(model, type); });
        }
    }
    if (content.note) menu->addAction(QString::fromStdString(*content.note))->setEnabled(false);
}

void NewSimulatorMenu::startSimulator(const std::shared_ptr<AppModel>& model, const std::string& udid) {
    // The job runs on the model's own task, as the model's other device jobs
    // do, and never outlives it.
    AppModel* app = model.get();
    app->deviceJobs().run(std::nullopt, newSimulatorFailureTitle(),
                      [app, udid] { app->startSimulator(udid, true, false, std::nullopt); });
}

void NewSimulatorMenu::createSimulator(const std::shared_ptr<AppModel>& model,
                                       const SimulatorDeviceType& type) {
    AppModel* app = model.get();
    app->deviceJobs().run(std::nullopt, newSimulatorFailureTitle(), [app, type] {
        std::optional<SimulatorRuntime> runtime;
        std::shared_ptr<SimulatorLifecycle> lifecycle;
        MainQueue::sync([&] {
            // Counted before any check, so a creation that fails counts too.
            if (app->featureUsed) app->featureUsed("create_simulator");
            runtime = app->registry()->simulatorList().newestRuntime(type);
            lifecycle = app->simulators;
        });
        if (!runtime) throw TolvaneError::localized(AddMenuEntries::missingRuntime(type));
        if (!lifecycle) throw TolvaneError("The simulators can't be reached before the app has started.");
        const auto udid = lifecycle->create(type.name, type.identifier, runtime->identifier);
        // The registry knows the new simulator before it is started.
        app->registry()->reloadSimulators();
        app->startSimulator(udid, true, false, std::nullopt);
    });
}

}  // namespace tolvane
