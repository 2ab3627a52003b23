#include "xcode/DeveloperDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "protocols/plist/PropertyList.h"

#include "foundation/Lock.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "logging/Log.h"

namespace tolvane::DeveloperDirectory {

namespace fs = std::filesystem;

namespace {

constexpr const char* xcodeBundleID = "com.apple.dt.Xcode";
constexpr const char* mainXcode = "/Applications/Xcode.app";

// Where the paths the decision speaks of are on disk: under the folder in
// TOLVANE_DEVELOPER_ROOT, or where they say.
class Root {
  public:
    Root() {
        const char* chosen = std::getenv("TOLVANE_DEVELOPER_ROOT");
        if (!chosen || !*chosen) return;
        std::error_code ec;
        base_ = fs::weakly_canonical(fs::absolute(chosen), ec);
        if (ec || base_ == "/") base_.clear();
    }

    fs::path disk(const std::string& path) const {
        if (base_.empty()) return path;
        return fs::path(base_.string() + (path.empty() || path.front() != '/' ? "/" : "") + path);
    }

    // A path on disk as seen from the root; nullopt when it lies outside.
    std::optional<std::string> seen(const fs::path& onDisk) const {
        if (base_.empty()) return onDisk.string();
        const std::string text = onDisk.string(), base = base_.string();
        if (text == base) return "/";
        if (text.size() > base.size() && text.compare(0, base.size(), base) == 0 && text[base.size()] == '/')
            return text.substr(base.size());
        return std::nullopt;
    }

  private:
    fs::path base_;  // empty for "/"
};

bool exists(const Root& root, const std::string& path) {
    std::error_code ec;
    return fs::exists(root.disk(path), ec);
}

// The bundle identifier and short version of an Info.plist, in any of the
// property-list encodings; nullopt when it is no dictionary.
struct BundleInfo {
    std::optional<std::string> identifier;
    std::optional<std::string> shortVersion;
};

std::optional<std::string> stringItem(const PlistDictionary& dictionary, const char* key) {
    const PropertyList* item = dictionary.find(key);
    if (!item || !item->string()) return std::nullopt;
    return *item->string();
}

std::optional<BundleInfo> loadBundleInfo(const fs::path& file) {
    const auto contents = paths::readContents(file);
    if (!contents || contents->empty()) return std::nullopt;
    const std::string& bytes = *contents;
    try {
        auto root = PropertyList::read(std::string_view(bytes));
        const auto* dictionary = root.dictionary();
        if (!dictionary) return std::nullopt;
        return BundleInfo{stringItem(*dictionary, "CFBundleIdentifier"),
                          stringItem(*dictionary, "CFBundleShortVersionString")};
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
}

// Xcode bundles in a folder: entries named "Xcode….app", in listing order.
void listXcodes(const Root& root, const std::string& folder, std::vector<std::string>& candidates) {
    std::error_code ec;
    fs::directory_iterator entries(root.disk(folder), ec);
    if (ec) return;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (name.rfind("Xcode", 0) == 0 && name.ends_with(".app")) candidates.push_back(folder + "/" + name);
    }
}

std::vector<Xcode> installedXcodes(const Root& root) {
    // Linux keeps no register of applications by bundle identifier, so the
    // application folders are the only source.
    std::vector<std::string> candidates;
    listXcodes(root, "/Applications", candidates);
    listXcodes(root, paths::home().string() + "/Applications", candidates);

    std::vector<Xcode> xcodes;
    std::set<std::string> seen;
    for (const auto& candidate : candidates) {
        std::error_code ec;
        fs::path resolved = fs::canonical(root.disk(candidate), ec);
        if (ec) resolved = root.disk(candidate).lexically_normal();
        auto path = root.seen(resolved);
        if (!path) continue;
        if (path->find("/.Trash/") != std::string::npos) continue;
        if (!seen.insert(*path).second) continue;
        auto info = loadBundleInfo(root.disk(*path + "/Contents/Info.plist"));
        if (!info || info->identifier != xcodeBundleID) continue;
        if (!exists(root, *path + "/Contents/Developer/usr/bin/simctl")) continue;
        xcodes.push_back(Xcode{*path, info->shortVersion.value_or("0")});
    }
    return xcodes;
}

// The newest; among equal versions the one at /Applications/Xcode.app, else
// the path that sorts first.
std::optional<Xcode> best(const std::vector<Xcode>& xcodes) {
    if (xcodes.empty()) return std::nullopt;
    const Xcode* chosen = &xcodes.front();
    for (const auto& candidate : xcodes) {
        const int order = text::compareNumeric(candidate.version, chosen->version);
        if (order > 0) {
            chosen = &candidate;
        } else if (order == 0) {
            const bool candidateMain = candidate.path == mainXcode, chosenMain = chosen->path == mainXcode;
            if ((candidateMain && !chosenMain) ||
                (!candidateMain && !chosenMain && candidate.path < chosen->path))
                chosen = &candidate;
        }
    }
    return *chosen;
}

Protected<std::optional<Choice>>& recorded() {
    static Protected<std::optional<Choice>> box;
    return box;
}

}  // namespace

std::string Choice::summary() const {
    if (const auto* s = asSelected()) return s->folder;
    if (const auto* i = asInstalled())
        return i->insteadOf + " (not an Xcode); Tolvane uses " + i->xcode.path + " (Xcode " +
               i->xcode.version + ")";
    return asMissing()->selected + " (not an Xcode); no Xcode found";
}

Choice useInstalledXcodeIfNeeded() {
    const Root root;

    std::optional<std::string> linkTarget;
    {
        std::error_code ec;
        auto target = fs::read_symlink(root.disk("/var/db/xcode_select_link"), ec);
        if (!ec) linkTarget = target.string();
    }

    std::string selected;
    if (const char* variable = std::getenv("DEVELOPER_DIR"); variable && *variable)
        selected = variable;
    else if (linkTarget && !linkTarget->empty())
        selected = *linkTarget;
    else if (exists(root, "/Applications/Xcode.app/Contents/Developer"))
        selected = "/Applications/Xcode.app/Contents/Developer";
    else if (exists(root, "/Library/Developer/CommandLineTools"))
        selected = "/Library/Developer/CommandLineTools";
    else
        selected = "/Applications/Xcode.app/Contents/Developer";

    // A selected application bundle stands for its developer folder.
    std::string folder = selected;
    if (folder.ends_with("/")) folder.pop_back();
    if (folder.ends_with(".app")) folder += "/Contents/Developer";

    std::optional<Choice> decided;
    if (exists(root, folder + "/usr/bin/simctl")) {
        decided = Choice::selected(selected);
    } else if (auto xcode = best(installedXcodes(root))) {
        ::setenv("DEVELOPER_DIR", xcode->developerDir().c_str(), 1);
        decided = Choice::installed(*xcode, selected);
    } else {
        decided = Choice::missing(selected);
    }

    recorded().set(decided);
    if (!decided->asSelected()) Log::info("developer folder: " + decided->summary());
    return *decided;
}

std::optional<Choice> choice() {
    return recorded().get();
}

}  // namespace tolvane::DeveloperDirectory
