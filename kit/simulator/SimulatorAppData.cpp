#include "devicedata/DeviceFiles.h"
#include "foundation/DeviceIdentifier.h"
#include "simulator/SimulatorAppData.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "devices/DeviceRecord.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "protocols/plist/PropertyList.h"
#include "simulator/Simctl.h"

namespace tolvane::SimulatorAppData {

namespace fs = std::filesystem;

namespace {

// Whether anything (a link too) is at the path.
bool isThere(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The item with all its contents, links copied as links; fails when the
// target is already there.
void copyItem(const fs::path& from, const fs::path& to) {
    if (isThere(to)) throw fs::filesystem_error("Couldn't copy", from, to, std::make_error_code(std::errc::file_exists));
    auto options = fs::copy_options::copy_symlinks;
    if (fs::is_directory(fs::symlink_status(from))) options |= fs::copy_options::recursive;
    fs::copy(from, to, options);
}

// File work apart from the caller: it doesn't inherit the caller's context
// and cancelling the caller doesn't stop it.
template <class F>
auto detached(F&& work, const char* label) {
    return Task<std::invoke_result_t<F>>::detached(std::forward<F>(work), label).value();
}

// The texts of a list whose every element is text; empty otherwise.
std::vector<std::string> texts(const PropertyList* value) {
    std::vector<std::string> out;
    const auto* list = value ? value->array() : nullptr;
    if (!list) return out;
    for (const auto& element : *list) {
        if (!element.string()) return {};
        out.push_back(*element.string());
    }
    return out;
}

const PropertyList* member(const PropertyList* value, std::string_view key) {
    const auto* dictionary = value ? value->dictionary() : nullptr;
    return dictionary ? dictionary->find(key) : nullptr;
}

}  // namespace

void requireBooted(const DeviceRecord& simulator) {
    if (simulator.isConnected()) return;
    throw TolvaneError::localized(LocalizedString(
        "Start %@ first: a shut-down simulator can't say where its apps keep their data.", {simulator.name}));
}

void copyContainer(const fs::path& container, const fs::path& destination) {
    fs::create_directories(destination);
    for (auto name : containerFolders) {
        auto item = container / name;
        if (isThere(item)) copyItem(item, destination / name);
    }
}

void replaceContents(const fs::path& container, const fs::path& source) {
    // Staged inside the container: the same file system, so the swap is
    // renames, and nothing is written outside it.
    auto staging = container / (".tolvane-replacing-" + Uuid::random().string());
    fs::create_directory(staging);
    auto discardStaging = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    try {
        for (auto name : containerFolders) {
            if (isThere(source / name))
                copyItem(source / name, staging / name);
            else
                fs::create_directories(staging / name);
        }
        auto old = staging / "old";
        fs::create_directory(old);
        std::vector<std::string_view> swapped;
        try {
            for (auto name : containerFolders) {
                if (isThere(container / name)) fs::rename(container / name, old / name);
                fs::rename(staging / name, container / name);
                swapped.push_back(name);
            }
        } catch (...) {
            // Put the old items back.
            for (auto name : containerFolders) {
                std::error_code ignored;
                if (std::find(swapped.begin(), swapped.end(), name) != swapped.end())
                    fs::remove_all(container / name, ignored);
                if (isThere(old / name) && !isThere(container / name)) fs::rename(old / name, container / name, ignored);
            }
            throw;
        }
    } catch (...) {
        discardStaging();
        throw;
    }
    discardStaging();
}

bool isInsideDataFolder(const fs::path& container, const DeviceIdentifier& udid) {
    // Judged where the path leads; a trailing separator names the folder
    // itself.
    std::vector<std::string> parts;
    for (const auto& part : container.lexically_normal())
        if (!part.empty()) parts.push_back(part.string());
    // The first "<simulator>/data" on the way down is the data folder of the
    // simulator the path lies in: the app containers inside it are named by
    // UUIDs too, so a "<UDID>/data" further down is a folder of that other
    // simulator, never this one's own.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i + 1] != "data") continue;
        bool own = DeviceIdentifier(parts[i]) == udid;
        if (own || Uuid::parse(parts[i])) return own && i + 2 < parts.size();
    }
    return false;
}

void downloadContainer(const std::string& bundleID, const DeviceRecord& simulator, const fs::path& destination) {
    requireBooted(simulator);
    auto container = Simctl::dataContainer(simulator.udid.text(), bundleID);
    detached([&] { copyContainer(container, destination); }, "tolvane.app-data");
}

void replaceContainer(const std::string& bundleID, const DeviceRecord& simulator, const fs::path& source) {
    requireBooted(simulator);
    auto container = fs::weakly_canonical(Simctl::dataContainer(simulator.udid.text(), bundleID));
    if (!isInsideDataFolder(container, simulator.udid))
        throw TolvaneError::localized(LocalizedString("The data container that simctl named for %@ isn't inside %@'s data folder.",
                                                     {bundleID, simulator.name}));
    try {
        Simctl::terminate(simulator.udid.text(), bundleID);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // A stopped app is only wanted; its data is replaced anyway.
    }
    detached([&] { replaceContents(container, source); }, "tolvane.app-data");
}

std::optional<fs::path> iconFile(const fs::path& app) {
    PropertyList info;
    if (auto bytes = paths::readContents(app / "Info.plist")) {
        try {
            info = PropertyList::read(*bytes);
        } catch (const std::exception&) {
        }
    }
    auto names = texts(member(member(member(&info, "CFBundleIcons"), "CFBundlePrimaryIcon"), "CFBundleIconFiles"));
    auto topLevel = texts(member(&info, "CFBundleIconFiles"));
    names.insert(names.end(), topLevel.begin(), topLevel.end());
    if (names.empty()) return std::nullopt;

    // Listed in name order, so that equal sizes choose alike on every disk.
    std::vector<std::string> listed;
    std::error_code error;
    for (fs::directory_iterator it(app, error); !error && it != fs::directory_iterator(); it.increment(error))
        listed.push_back(it->path().filename().string());
    std::sort(listed.begin(), listed.end());

    std::optional<fs::path> best;
    std::uintmax_t bestSize = 0;
    for (const auto& item : listed) {
        if (!item.ends_with(".png")) continue;
        if (std::none_of(names.begin(), names.end(), [&](const auto& name) { return item.starts_with(name); }))
            continue;
        std::error_code sizeError;
        auto size = fs::file_size(app / item, sizeError);
        if (sizeError) size = 0;
        if (!best || size > bestSize) {
            best = app / item;
            bestSize = size;
        }
    }
    return best;
}

std::map<std::string, fs::path> copyIcons(const std::vector<std::pair<std::string, fs::path>>& apps,
                                          const fs::path& folder) {
    fs::create_directories(folder);
    std::map<std::string, fs::path> copied;
    for (const auto& [bundleID, app] : apps) {
        auto icon = iconFile(app);
        if (!icon) continue;
        auto target = folder / DeviceFiles::iconFileName(bundleID);
        std::error_code error;
        fs::remove(target, error);
        if (fs::copy_file(*icon, target, error); !error) copied[bundleID] = target;
    }
    return copied;
}

std::map<std::string, fs::path> icons(const std::vector<std::string>& bundleIDs, const DeviceRecord& simulator,
                                      const fs::path& folder) {
    requireBooted(simulator);
    std::set<std::string> wanted(bundleIDs.begin(), bundleIDs.end());
    std::vector<std::pair<std::string, fs::path>> apps;
    for (const auto& app : Simctl::apps(simulator.udid.text()))
        if (wanted.contains(app.bundleID) && app.path) apps.emplace_back(app.bundleID, *app.path);
    return detached([&] { return copyIcons(apps, folder); }, "tolvane.app-icons");
}

}  // namespace tolvane::SimulatorAppData
