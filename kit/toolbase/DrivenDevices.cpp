#include "toolbase/DrivenDevices.h"

#include <algorithm>

#include "devices/BridgeFailureText.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorSteps.h"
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

// What a call drove, and the sentences that say it started a device first.
struct CallDevices {
    std::vector<DrivenDevice> driven;
    std::vector<std::string> started;
};

using DrivenList = Protected<CallDevices>;

const TaskLocal<std::shared_ptr<DrivenList>>& drivenBinding() {
    static const TaskLocal<std::shared_ptr<DrivenList>> binding;
    return binding;
}

bool failed(const DeviceEngine& engine) {
    return engine.status().phase == EngineStatus::Phase::failed;
}

// What happened to a device, and what the agent does about it where the
// words themselves don't lead to it.
struct Loss {
    std::string words;
    std::string nextStep;
};

// What happened to a device that took input and no longer does (or left the
// list: an unplugged iPhone goes from it at once). A simulator or emulator
// comes back through start_simulator, not a cable.
Loss lost(const DeviceRecord& was) {
    if (!was.isVirtual()) return {"device is not connected", ""};
    return {was.isSimulator() ? "The simulator shut down" : "The emulator stopped running",
            SimulatorSteps::startAgain(was.name)};
}

TolvaneError refusalFor(const std::string& name, const Loss& loss, const std::string& during) {
    auto text = BridgeFailureText::notReady(name, loss.words + " " + during);
    if (!text.ends_with('.')) text += '.';
    if (!loss.nextStep.empty()) text += " " + loss.nextStep;
    return TolvaneError(std::move(text), ToolErrorCode::deviceNotReady);
}

// What happened to the device since it was noted; none while it is there.
std::optional<Loss> wentAway(const DrivenDevice& driven) {
    const auto& was = driven.record;
    if (takesInput(was)) {
        const auto now = driven.host->devices();
        const auto listed = std::find_if(now.begin(), now.end(),
                                         [&](const DeviceRecord& record) { return record.udid == was.udid; });
        if (listed == now.end() || !takesInput(*listed)) return lost(was);
    }
    // A simulator's engine fails when its connection closes, whether or not
    // the simulator still runs.
    if (!driven.engineFailed && failed(*driven.engine)) {
        const auto why = driven.engine->status().message;
        return Loss{BridgeFailureText::plain(why), was.isSimulator() ? SimulatorSteps::afterFailure(was.name, why) : ""};
    }
    return std::nullopt;
}

}  // namespace

bool takesInput(const DeviceRecord& record) {
    if (record.androidPhone) return record.androidPhone->state() == AndroidPhone::State::online;
    return record.isConnected();
}

TolvaneError lostDeviceRefusal(const DeviceRecord& device, const std::string& during) {
    return refusalFor(device.name, lost(device), during);
}

void noteDrivenDevice(const DeviceRecord& record, const std::shared_ptr<DeviceEngine>& engine,
                      AgentHost& host) {
    const auto bound = drivenBinding().get();
    if (!bound || !*bound || !engine) return;
    (*bound)->write(
        [&](CallDevices& call) { call.driven.push_back(DrivenDevice{record, engine, &host, failed(*engine)}); });
}

std::optional<TolvaneError> wentAwayRefusal() {
    const auto bound = drivenBinding().get();
    if (!bound || !*bound) return std::nullopt;
    for (const auto& driven : (*bound)->get(&CallDevices::driven)) {
        if (const auto what = wentAway(driven))
            return refusalFor(driven.record.name, *what,
                              "while this call acted on it, so what the call did there may not have happened");
    }
    return std::nullopt;
}

void noteStartedForTheCall(const std::string& sentence) {
    const auto bound = drivenBinding().get();
    if (!bound || !*bound) return;
    (*bound)->write([&](CallDevices& call) {
        if (std::find(call.started.begin(), call.started.end(), sentence) == call.started.end())
            call.started.push_back(sentence);
    });
}

namespace {

// The answer with the sentences of the devices the call started that its
// own text doesn't already say, after its last text.
std::vector<MCPContent> tellingStarted(std::vector<MCPContent> answer, const std::vector<std::string>& started) {
    auto last = std::find_if(answer.rbegin(), answer.rend(),
                             [](const MCPContent& content) { return content.kind == MCPContent::Kind::text; });
    for (const auto& sentence : started) {
        if (last == answer.rend()) {
            answer.push_back(MCPContent::makeText(sentence));
            last = answer.rbegin();
        } else if (last->text.find(sentence) == std::string::npos) {
            last->text += (last->text.empty() ? "" : " ") + sentence;
        }
    }
    return answer;
}

// A refusal that says too that the call started a device, which stays up.
TolvaneError tellingStarted(const TolvaneError& error, const std::vector<std::string>& started) {
    auto text = error.message();
    for (const auto& sentence : started)
        if (text.find(sentence) == std::string::npos) text += " " + sentence;
    return TolvaneError(std::move(text), error.code(), error.inputSent());
}

// Whether the failure is a refusal that says a device isn't ready, in the
// words of `BridgeFailureText::notReady`.
bool toldNotReady(const TolvaneError& error) {
    return error.code() == ToolErrorCode::deviceNotReady && error.message().find(" isn't ready: ") != std::string::npos;
}

}  // namespace

std::vector<MCPContent> answerUnlessDeviceWent(const std::function<std::vector<MCPContent>()>& body) {
    const auto call = std::make_shared<DrivenList>();
    const auto started = [&] { return call->get(&CallDevices::started); };
    return drivenBinding().withValue(call, [&] {
        std::vector<MCPContent> answer;
        try {
            answer = body();
        } catch (const CancellationError&) {
            // A wait that ended because its device's session went with the
            // device: nobody cancelled the call, the device went.
            if (!this_task::isCancelled())
                if (auto refusal = wentAwayRefusal()) throw *refusal;
            throw;
        } catch (const MCPToolFailure&) {
            throw;
        } catch (const TolvaneError& error) {
            // A refusal that already says the device isn't ready stands; one
            // in an engine's own words ("<name>: The connection to the
            // simulator closed") tells neither that the call's input may
            // not have happened nor what to do, so it gives way too.
            if (!toldNotReady(error))
                if (auto refusal = wentAwayRefusal()) throw *refusal;
            // Rebuilt only to add a sentence: the error keeps its own type.
            if (const auto sentences = started(); !sentences.empty()) throw tellingStarted(error, sentences);
            throw;
        } catch (const std::exception&) {
            if (auto refusal = wentAwayRefusal()) throw *refusal;
            throw;
        }
        if (auto refusal = wentAwayRefusal()) throw *refusal;
        return tellingStarted(std::move(answer), started());
    });
}

}  // namespace tolvane::TolvaneTools
