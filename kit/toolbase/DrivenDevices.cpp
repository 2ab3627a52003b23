#include "toolbase/DrivenDevices.h"

#include <algorithm>

#include "devices/BridgeFailureText.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPErrorInfo.h"
#include "toolbase/AgentHost.h"

namespace tolvane::TolvaneTools {

namespace {

// A device as the call found it: whether it was connected and its engine
// had not failed, so that only what changed during the call counts.
struct DrivenDevice {
    DeviceRecord record;
    std::shared_ptr<DeviceEngine> engine;
    AgentHost* host;
    bool engineFailed;
};

using DrivenList = Protected<std::vector<DrivenDevice>>;

const TaskLocal<std::shared_ptr<DrivenList>>& drivenBinding() {
    static const TaskLocal<std::shared_ptr<DrivenList>> binding;
    return binding;
}

bool failed(const DeviceEngine& engine) {
    return engine.status().phase == EngineStatus::Phase::failed;
}

// What happened to the device since it was noted; none while it is there.
std::optional<std::string> wentAway(const DrivenDevice& driven) {
    const auto& was = driven.record;
    if (was.isConnected()) {
        const auto now = driven.host->devices();
        const auto listed = std::find_if(now.begin(), now.end(),
                                         [&](const DeviceRecord& record) { return record.udid == was.udid; });
        if (listed != now.end() && !listed->isConnected())
            return std::string(was.isSimulator() ? "The simulator shut down" : "device is not connected");
    }
    if (!driven.engineFailed && failed(*driven.engine))
        return BridgeFailureText::plain(driven.engine->status().message);
    return std::nullopt;
}

}  // namespace

void noteDrivenDevice(const DeviceRecord& record, const std::shared_ptr<DeviceEngine>& engine,
                      AgentHost& host) {
    const auto bound = drivenBinding().get();
    if (!bound || !*bound || !engine) return;
    (*bound)->append(DrivenDevice{record, engine, &host, failed(*engine)});
}

std::optional<TolvaneError> wentAwayRefusal() {
    const auto bound = drivenBinding().get();
    if (!bound || !*bound) return std::nullopt;
    for (const auto& driven : (*bound)->get()) {
        const auto what = wentAway(driven);
        if (!what) continue;
        auto text = BridgeFailureText::notReady(
            driven.record.name,
            *what + " while this call acted on it, so what the call did there may not have happened");
        if (!text.ends_with('.')) text += '.';
        return TolvaneError(std::move(text), ToolErrorCode::deviceNotReady);
    }
    return std::nullopt;
}

std::vector<MCPContent> answerUnlessDeviceWent(const std::function<std::vector<MCPContent>()>& body) {
    return drivenBinding().withValue(std::make_shared<DrivenList>(), [&] {
        std::vector<MCPContent> answer;
        try {
            answer = body();
        } catch (const CancellationError&) {
            throw;
        } catch (const MCPToolFailure&) {
            throw;
        } catch (const TolvaneError& error) {
            // A refusal that already says the device isn't there stands.
            if (error.code() == ToolErrorCode::deviceNotReady) throw;
            if (auto refusal = wentAwayRefusal()) throw *refusal;
            throw;
        } catch (const std::exception&) {
            if (auto refusal = wentAwayRefusal()) throw *refusal;
            throw;
        }
        if (auto refusal = wentAwayRefusal()) throw *refusal;
        return answer;
    });
}

}  // namespace tolvane::TolvaneTools
