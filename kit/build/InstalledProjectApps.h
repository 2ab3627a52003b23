#pragma once
// Which of the listed projects have their app on a device: the device's
// apps (the list kept for it, or listed afresh in the background) matched
// against each project's app identifiers, the app last built from it first,
// then the identifiers its project files name (read once per project, in
// the background, and kept).
//
// Lives on the main queue: a match is asked for there, and its result is
// stored and told there. A listing that ends after another device came on
// show tells nothing about the one on show; one that fails leaves the marks
// as they were.
//
//   auto apps = InstalledProjectApps::create(std::move(sources));
//   apps->matchIfChanged(device, projects, false);
//   ... apps->installed().at(project.path) once told
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build/BuildProject.h"
#include "devices/DeviceRecord.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

class InstalledProjectApps : public std::enable_shared_from_this<InstalledProjectApps> {
public:
    using Apps = std::vector<DeviceCtl::AppInfo>;
    struct Sources {
        // The device's apps as last kept for it; none when none are kept.
        std::function<std::optional<Apps>(const std::string& udid)> keptApps;
        // The device's apps listed afresh, and kept. Blocks (it runs off the
        // main queue) and throws when the device can't be asked.
        std::function<Apps(const DeviceRecord& device)> listApps;
        // The identifier the project's app was last built with, if any.
        std::function<std::optional<std::string>(const BuildProject& project)> builtApp;
        // The UDID of the device on show now; none without one.
        std::function<std::optional<std::string>()> shownDevice;
        // Told on the main queue when the marks may have changed.
        std::function<void()> changed;
    };
    // What a match was asked for.
    struct Key {
        std::optional<std::string> udid;
        bool connected = false;
        std::vector<std::string> projects;
        bool operator==(const Key&) const = default;
    };

    static std::shared_ptr<InstalledProjectApps> create(Sources sources);

    // Matches the device's apps to the projects of its kind, from the kept
    // list unless `refresh` or none is kept. Without a device, with a
    // virtual device that isn't running or without a project of its kind,
    // nothing is marked at once.
    void match(const std::optional<DeviceRecord>& device, const std::vector<BuildProject>& projects,
               bool refresh);
    // Matches (from the kept list) when the device, its connection or the
    // projects differ from the last time this was asked, or `always`.
    void matchIfChanged(const std::optional<DeviceRecord>& device, const std::vector<BuildProject>& projects,
                        bool always);
    // The project's identifiers are read again at its next match.
    void forget(const std::string& projectPath);

    // The installed app of each marked project, by project path.
    const std::map<std::string, DeviceCtl::AppInfo>& installed() const { return installed_; }
    // The identifiers read from each project's files, by project path.
    const std::map<std::string, std::vector<std::string>>& identifiers() const { return identifiers_; }
    // What matchIfChanged last matched for; none before it first did.
    const std::optional<Key>& matchedKey() const { return matchedKey_; }
    // How many fresh listings of a device's apps were asked for.
    int listings() const { return listings_; }

private:
    explicit InstalledProjectApps(Sources sources) : sources_(std::move(sources)) {}
    void clear();
    void store(const std::string& udid, const Apps& apps,
               std::vector<std::pair<std::string, std::vector<std::string>>> identifiers,
               const std::vector<BuildProject>& relevant);

    Sources sources_;
    std::map<std::string, DeviceCtl::AppInfo> installed_;
    std::map<std::string, std::vector<std::string>> identifiers_;
    std::optional<Key> matchedKey_;
    int listings_ = 0;
};

}  // namespace tolvane
