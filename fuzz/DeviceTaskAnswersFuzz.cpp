// Answers of the bridge's device tasks, as JSON from the device: any answer
// is read into processes, folder entries, transfer progress and vitals, or
// into nothing, never a failure; a process always has a name, and an entry
// its name.
#include <nlohmann/json.hpp>

#include "devicedata/AppFiles.h"
#include "devicedata/BridgeProcesses.h"
#include "devicedata/DeviceTaskRunner.h"
#include "devicedata/DeviceVitals.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto answer = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
    if (answer.is_discarded()) return 0;
    for (const auto& process : processesFromBridgeReply(answer))
        fuzz::check(!process.name.empty(), "a process has a name");
    const auto entries = answer.is_object() && answer.contains("entries") ? answer["entries"] : nlohmann::json();
    if (entries.is_array())
        for (const auto& entry : entries)
            if (const auto read = AppFileEntry::ofBridgeEntry(entry))
                fuzz::check(entry["name"].get<std::string>() == read->name, "an entry keeps its name");
    (void)TransferProgress::fromJSON(answer);
    (void)dateMember(answer, "modified");
    (void)DeviceVitals(answer);
    return 0;
}
