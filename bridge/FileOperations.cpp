#include "FileOperations.h"

#include <array>

#include "DeviceVitals.h"
#include "SystemLog.h"

namespace tolvane::bridge::files {

namespace {

// One line per operation; "links" says whether the operation tries every
// link (withLink) or works on the first.
constexpr std::array operationTable{
    OperationEntry{"crash_list", notServedYet},          // all
    OperationEntry{"crash_pull", notServedYet},          // all
    OperationEntry{"crash_delete", notServedYet},        // all
    OperationEntry{"container_list", notServedYet},      // all
    OperationEntry{"container_pull", notServedYet},      // first
    OperationEntry{"container_push", notServedYet},      // first
    OperationEntry{"container_download", notServedYet},  // first
    OperationEntry{"container_replace", notServedYet},   // first
    OperationEntry{"syslog", syslog},                    // all
    OperationEntry{"vitals", vitals},                    // all
    OperationEntry{"app_icons", appIcons},               // first
};

}  // namespace

std::span<const OperationEntry> operations() { return operationTable; }

quellink::Awaitable<Reply> dispatch(const std::string& op, Task& task, const Links& links,
                                    const nlohmann::json& request) {
    for (const OperationEntry& entry : operationTable)
        if (entry.op == op) co_return co_await entry.run(task, links, request);
    throw TaskFailure("unknown request '" + op + "'");
}

quellink::Awaitable<Reply> notServedYet(Task&, const Links&, const nlohmann::json& request) {
    std::string op;
    if (auto member = request.find("op"); member != request.end() && member->is_string()) op = *member;
    throw TaskFailure("the bridge doesn't serve \"" + op + "\" yet");
    co_return Reply{};
}

}  // namespace tolvane::bridge::files
