/*
 * Marks projects in two hops: match picks the projects and the app list, a detached task does the
 * slow listing and file reading, and store, posted back to the main queue, writes the results. The
 * task works on copies and never touches the members, which therefore need no lock. matchIfChanged
 * sits in front of match and drops a request equal to the last one.
 */
#include "build/InstalledProjectApps.h"

#include <exception>

#include "build/BuildProjects.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"

namespace tolvane {

// The constructor is private, so std::make_shared can't reach it. A shared_ptr must own the object
// because match relies on weak_from_this.
std::shared_ptr<InstalledProjectApps> InstalledProjectApps::create(Sources sources) {
    return std::shared_ptr<InstalledProjectApps>(new InstalledProjectApps(std::move(sources)));
}

void InstalledProjectApps::clear() {
    installed_.clear();
    if (sources_.changed) sources_.changed();
}

void InstalledProjectApps::match(const std::optional<DeviceRecord>& device,
                                 const std::vector<BuildProject>& projects, bool refresh) {
    if (!device || (device->isVirtual() && !device->isConnected())) return clear();
    const auto kind = device->isAndroid() ? BuildProject::Kind::android : BuildProject::Kind::xcode;
    std::vector<BuildProject> relevant;
    for (const auto& project : projects)
        if (project.kind == kind) relevant.push_back(project);
    if (relevant.empty()) return clear();
    // An empty kept list still counts as kept and starts no listing; only an absent one does.
    std::optional<Apps> kept;
    if (!refresh && sources_.keptApps) kept = sources_.keptApps(device->udid.text());
    std::vector<BuildProject> unknown;
    for (const auto& project : relevant)
        if (!identifiers_.count(project.path)) unknown.push_back(project);
    if (!kept) ++listings_;
    // Held weakly, the object may go away while the task runs; the result is then dropped.
    std::weak_ptr<InstalledProjectApps> weak = weak_from_this();
    Task<>::detached(
        [weak, list = sources_.listApps, device = *device, kept, unknown, relevant] {
            Apps apps;
            if (kept) {
                apps = *kept;
            } else {
                try {
                    apps = list(device);
                } catch (const std::exception&) {
                    // Leaves before the project files are read, so their identifiers still count
                    // as unknown at the next match.
                    return;
                }
            }
            std::vector<std::pair<std::string, std::vector<std::string>>> identifiers;
            for (const auto& project : unknown)
                identifiers.emplace_back(project.path, BuildProjects::appIdentifiers(project));
            MainQueue::post([weak, udid = device.udid.text(), apps = std::move(apps),
                             identifiers = std::move(identifiers), relevant]() mutable {
                if (const auto self = weak.lock()) self->store(udid, apps, std::move(identifiers), relevant);
            });
        },
        "tolvane.build-match");
}

void InstalledProjectApps::store(const std::string& udid, const Apps& apps,
                                 std::vector<std::pair<std::string, std::vector<std::string>>> identifiers,
                                 const std::vector<BuildProject>& relevant) {
    // Kept before the device check: identifiers belong to the projects and hold whichever device
    // is on show.
    for (auto& [path, ids] : identifiers) identifiers_[path] = std::move(ids);
    if (!sources_.shownDevice || sources_.shownDevice() != udid) return;
    std::map<std::string, DeviceCtl::AppInfo> matched;
    for (const auto& project : relevant) {
        std::vector<std::string> candidates;
        if (sources_.builtApp)
            if (const auto built = sources_.builtApp(project)) candidates.push_back(*built);
        if (const auto found = identifiers_.find(project.path); found != identifiers_.end())
            candidates.insert(candidates.end(), found->second.begin(), found->second.end());
        if (const auto app = BuildProjects::installedApp(candidates, apps)) matched[project.path] = *app;
    }
    // The whole map is replaced, so a project that matched earlier but not now loses its mark.
    installed_ = std::move(matched);
    if (sources_.changed) sources_.changed();
}

void InstalledProjectApps::matchIfChanged(const std::optional<DeviceRecord>& device,
                                          const std::vector<BuildProject>& projects, bool always) {
    Key key;
    if (device) {
        key.udid = device->udid.text();
        key.connected = device->isConnected();
    }
    // Order counts: the same paths in another order make a different key.
    for (const auto& project : projects) key.projects.push_back(project.path);
    if (!always && matchedKey_ == key) return;
    // Set before the match has a result, so after a failed listing the same key asks for nothing
    // more unless `always` is set.
    matchedKey_ = std::move(key);
    match(device, projects, false);
}

void InstalledProjectApps::forget(const std::string& projectPath) {
    identifiers_.erase(projectPath);
}

}  // namespace tolvane
