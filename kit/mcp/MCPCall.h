#pragma once
// The context of one tool call: its id, the batch it runs in, whether the
// caller wants machine-readable data, and what the call did (the device it
// used, its structured data, the element it acted on). Bound as a task-local
// value while the call runs (current()).
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "flows/FlowRecordedCall.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"

namespace tolvane {

class MCPCall {
public:
    struct Device {
        std::string name;
        std::string udid;
        bool operator==(const Device&) const = default;
    };
    // The screen element a call acted on, as a recorded flow names it.
    using Element = FlowRecordedCall::Element;

    MCPCall(std::optional<Uuid> batchID, bool wantsData);
    MCPCall(const MCPCall&) = delete;
    MCPCall& operator=(const MCPCall&) = delete;

    const Uuid id;
    const std::optional<Uuid> batchID;
    // True for the command-line tool, false for agents over MCP.
    const bool wantsData;
    Protected<std::optional<Device>> used;
    Protected<std::optional<std::string>> structured;  // JSON bytes
    Protected<std::optional<Element>> named;
    // Set once a device look-up of the call waited its whole bound for a
    // device still on its way: the call's later look-ups (a check before
    // the user is asked, then the call itself) answer without waiting again.
    std::atomic<bool> waitedForArrival{false};

    std::optional<Device> device() const { return used.get(); }

    static std::shared_ptr<MCPCall> current();
    template <class F>
    static decltype(auto) withCurrent(std::shared_ptr<MCPCall> call, F&& body) {
        return binding().withValue(std::move(call), std::forward<F>(body));
    }

private:
    static const TaskLocal<std::shared_ptr<MCPCall>>& binding();
};

// A tool call resolved and worked on this device: noted in the current call,
// and made the current agent's session device when it has none yet.
void noteDeviceUsed(const std::string& name, const std::string& udid);

}  // namespace tolvane
