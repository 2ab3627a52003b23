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

// The words of each kind of loss: what happened (from the engine's own
// failure where there is one), and what the agent does about it where the
// words themselves don't lead to it. A simulator or emulator comes back
// through start_simulator, not a cable; a simulator's engine fails when its
// connection closes, whether or not the simulator still runs.
struct LossWording {
    DeviceLoss::Kind kind;
    std::string (*words)(const std::string& why);
    std::string (*nextStep)(const std::string& name, const std::string& why);
};

std::string noStep(const std::string&, const std::string&) { return {}; }
std::string startAgain(const std::string& name, const std::string&) { return SimulatorSteps::startAgain(name); }

const LossWording lossWordings[] = {
    {DeviceLoss::Kind::notConnected, [](const std::string&) { return std::string("device is not connected"); },
     noStep},
    {DeviceLoss::Kind::simulatorShutDown, [](const std::string&) { return std::string("The simulator shut down"); },
     startAgain},
    {DeviceLoss::Kind::emulatorStopped,
     [](const std::string&) { return std::string("The emulator stopped running"); }, startAgain},
    {DeviceLoss::Kind::simulatorEngineFailed, [](const std::string& why) { return BridgeFailureText::plain(why); },
     SimulatorSteps::afterFailure},
    {DeviceLoss::Kind::engineFailed, [](const std::string& why) { return BridgeFailureText::plain(why); }, noStep},
};

// How a device that took input and no longer does (or left the list: an
// unplugged iPhone goes from it at once) was lost.
DeviceLoss::Kind lostKind(const DeviceRecord& was) {
    if (!was.isVirtual()) return DeviceLoss::Kind::notConnected;
    return was.isSimulator() ? DeviceLoss::Kind::simulatorShutDown : DeviceLoss::Kind::emulatorStopped;
}

TolvaneError refusalFor(const std::string& name, const DeviceLoss& loss, const std::string& during) {
    auto text = BridgeFailureText::notReady(name, loss.words + " " + during);
    if (!text.ends_with('.')) text += '.';
    if (!loss.nextStep.empty()) text += " " + loss.nextStep;
    return TolvaneError(std::move(text), ToolErrorCode::deviceNotReady);
}

// What became of a device the call drove, as the host lists it now.
std::optional<DeviceLoss> goneSinceNoted(const DrivenDevice& driven) {
    const auto now = driven.host->devices();
    const auto listed = std::find_if(now.begin(), now.end(), [&](const DeviceRecord& record) {
        return record.udid.text() == driven.record.udid.text();
    });
    return wentAway(driven.record, driven.engineFailed,
                    listed == now.end() ? std::nullopt : std::optional<DeviceRecord>(*listed),
                    driven.engine->status());
}

}  // namespace

bool takesInput(const DeviceRecord& record) {
    if (record.androidPhone) return record.androidPhone->state() == AndroidPhone::State::online;
    return record.isConnected();
}

DeviceLoss lossWords(DeviceLoss::Kind kind, const std::string& name, const std::string& why) {
    const auto row = std::find_if(std::begin(lossWordings), std::end(lossWordings),
                                  [&](const LossWording& wording) { return wording.kind == kind; });
    return DeviceLoss{kind, row->words(why), row->nextStep(name, why)};
}

std::optional<DeviceLoss> wentAway(const DeviceRecord& was, bool engineFailedThen,
                                   const std::optional<DeviceRecord>& now, const EngineStatus& engineNow) {
    if (takesInput(was) && (!now || !takesInput(*now))) return lossWords(lostKind(was), was.name, "");
    if (!engineFailedThen && engineNow.phase == EngineStatus::Phase::failed)
        return lossWords(was.isSimulator() ? DeviceLoss::Kind::simulatorEngineFailed : DeviceLoss::Kind::engineFailed,
                         was.name, engineNow.message);
    return std::nullopt;
}

TolvaneError lostDeviceRefusal(const DeviceRecord& device, const std::string& during) {
    return refusalFor(device.name, lossWords(lostKind(device), device.name, ""), during);
}

void noteDrivenDevice(const DeviceRecord& record, const std::shared_ptr<DeviceEngine>& engine,
                      AgentHost& host) {
    const auto bound = drivenBinding().get();
    if (!bound || !*bound || !engine) return;
    (*bound)->write(
        [&](CallDevices& call) { call.driven.push_back(DrivenDevice{record, engine, &host, failed(*engine)}); });
}

namespace {

constexpr const char* duringTheCall = "while this call acted on it, so what the call did there may not have happened";

// A refusal in the bridge's words that a device the call drove, which took
// input when the call noted it, is not connected: it went while the call
// acted on it, whether or not the list has seen it go yet.
std::optional<TolvaneError> lostInTheBridgesWords(const TolvaneError& error) {
    const auto bound = drivenBinding().get();
    if (!bound || !*bound) return std::nullopt;
    for (const auto& driven : (*bound)->get(&CallDevices::driven))
        if (takesInput(driven.record) &&
            error.message().starts_with(driven.record.name + " isn't ready: device is not connected"))
            return lostDeviceRefusal(driven.record, duringTheCall);
    return std::nullopt;
}

}  // namespace

std::optional<TolvaneError> wentAwayRefusal() {
    const auto bound = drivenBinding().get();
    if (!bound || !*bound) return std::nullopt;
    for (const auto& driven : (*bound)->get(&CallDevices::driven)) {
        if (const auto what = goneSinceNoted(driven)) return refusalFor(driven.record.name, *what, duringTheCall);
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
            if (!toldNotReady(error)) {
                if (auto refusal = wentAwayRefusal()) throw *refusal;
            } else if (auto refusal = lostInTheBridgesWords(error)) {
                // That refusal's words leave out that the call's input may
                // not have happened.
                throw *refusal;
            }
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
