#pragma once
// The app model the window tests build their views over: settings in
// memory (the test's own), a registry with no device sources that reads
// them, and a hand-off centre of its own; on the clock given (the process
// clock without one).
//
//   model = windowTestModel(defaults);
//   model->registry()->store(record);
#include <memory>

#include "appmodel/AppModel.h"
#include "approvals/HandoffCenter.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"

namespace tolvane::testing {

inline std::shared_ptr<AppModel> windowTestModel(const std::shared_ptr<UserDefaults>& defaults,
                                                 std::shared_ptr<Clock> clock = nullptr) {
    AppModel::Services services;
    services.defaults = defaults;
    services.clock = std::move(clock);
    DeviceRegistry::Sources sources;
    sources.defaults = defaults;
    services.registry = DeviceRegistry::create(std::move(sources));
    services.handoff = std::make_shared<HandoffCenter>();
    return std::make_shared<AppModel>(false, std::move(services));
}

}  // namespace tolvane::testing
