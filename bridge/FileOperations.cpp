#include "FileOperations.h"

#include <array>

#include "AppContainers.h"
#include "CrashReportTasks.h"
#include "FileTrees.h"
#include "SystemLog.h"
#include "VitalsTask.h"

namespace tolvane::bridge::files {

namespace {

// One line per operation; "links" says whether the operation tries every
// link (withLink) or works on the first.
constexpr std::array operationTable{
    OperationEntry{"crash_list", crashList},                  // all
    OperationEntry{"crash_pull", crashPull},                  // all
    OperationEntry{"crash_delete", crashDelete},              // all
    OperationEntry{"container_list", containerList},          // all
    OperationEntry{"container_pull", containerPull},          // first
    OperationEntry{"container_push", containerPush},          // first
    OperationEntry{"container_download", containerDownload},  // first
    OperationEntry{"container_replace", containerReplace},    // first
    OperationEntry{"syslog", syslog},                         // all
    OperationEntry{"vitals", vitals},                         // all
    OperationEntry{"app_icons", appIcons},                    // first
};

}  // namespace

std::span<const OperationEntry> operations() { return operationTable; }

quellink::Awaitable<Reply> dispatch(const std::string& op, Task& task, const Links& links,
                                    const nlohmann::json& request) {
    for (const OperationEntry& entry : operationTable)
        if (entry.op == op) co_return co_await entry.run(task, links, request);
    throw TaskFailure("unknown request '" + op + "'");
}

}  // namespace tolvane::bridge::files
