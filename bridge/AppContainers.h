#pragma once
// Whole app data containers: downloading one into a local folder, and
// replacing its "Documents", "Library" and "tmp" from local folders.
//
// A replace uploads everything into a folder aside inside the container
// first and swaps only once every file has arrived, so a replace that
// fails or is cancelled during the upload leaves the container as it was.
//
// Every failure is a TaskFailure carrying the text the task ends with.
#include <array>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocols/quellink/Async.h"

namespace tolvane::quellink::afc {
class AfcClient;
}

namespace tolvane::bridge::files {

class Task;
class Link;
struct Reply;
struct Stats;

// The top-level folders a replace handles, in this order; nothing else of
// the container is touched.
inline constexpr std::array<const char*, 3> replacedFolders{"Documents", "Library", "tmp"};

// Removes everything under the device folder `folder` (which stays), files
// as they are met and each subfolder after its contents. With a task, a
// cancel ends it with "cancelled" before each folder; without one it runs
// to its end.
quellink::Awaitable<void> emptyContainerDirectory(quellink::afc::AfcClient& afc, const std::string& folder,
                                                  const Task* cancellable);

// Uploads the local folder `localFolder` into the existing device folder
// `deviceFolder`: folders made sure of and counted, regular files uploaded
// and counted, ".DS_Store", links, pipes, sockets and devices skipped: a
// link is never followed, so what it points to never reaches the device.
// Progress names each file as it will be seen under `shownFolder` (the
// device folder when empty).
quellink::Awaitable<void> uploadTree(quellink::afc::AfcClient& afc, const std::string& localFolder,
                                     const std::string& deviceFolder, Stats& stats, Task& task,
                                     const std::string& shownFolder = {});

// Replaces the container's top-level folders with those of `source`; a
// top-level folder `source` lacks is left empty.
quellink::Awaitable<void> replaceContainer(quellink::afc::AfcClient& afc, const std::string& source,
                                           Stats& stats, Task& task);

// Copies the device folder `deviceFolder` ("/" for the whole container)
// into the existing local folder `localFolder`. Items that cannot be saved
// are listed in the stats' skipped items, and so is every symbolic link
// (linkNotSavedText), which is never made here; only "cancelled", a local write
// failure or an unreadable root ends it.
quellink::Awaitable<void> downloadTree(quellink::afc::AfcClient& afc, const std::string& deviceFolder,
                                       const std::string& localFolder, Stats& stats, Task& task);

// "container_download": the whole container into "destination" (made with
// its parents); the transfer counters' JSON.
quellink::Awaitable<Reply> containerDownload(Task& task, const std::vector<Link>& links,
                                             const nlohmann::json& request);
// "container_replace": the container's top-level folders from "source";
// the transfer counters' JSON.
quellink::Awaitable<Reply> containerReplace(Task& task, const std::vector<Link>& links,
                                            const nlohmann::json& request);

}  // namespace tolvane::bridge::files
