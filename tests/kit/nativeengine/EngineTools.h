#pragma once
// The tools' context for tests of tools on a real-device engine: an agent
// host (headless unless the test brings its own) whose one device, selected,
// is the engine's.
#include <memory>
#include <optional>

#include "devices/DeviceRecord.h"
#include "nativeengine/NativeEngine.h"
#include "support/FakeAgentHost.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

namespace tolvane::testing {

class HeadlessAgentHost : public FakeAgentHost {
public:
    bool isHeadless() override { return true; }
};

// `record` stands for the engine's own record when given (as the registry
// would list the device).
inline TolvaneTools::ToolContext engineToolContext(const std::shared_ptr<NativeEngine>& engine,
                                                   std::shared_ptr<FakeAgentHost> host = nullptr,
                                                   std::optional<DeviceRecord> record = std::nullopt) {
    if (!host) host = std::make_shared<HeadlessAgentHost>();
    const DeviceRecord listed = record.value_or(engine->device());
    host->records = {listed};
    host->selected = listed.udid.text();
    host->engines[listed.udid.text()] = engine;
    return {host, std::make_shared<TolvaneTools::Listings>(), {}};
}

}  // namespace tolvane::testing
