/*
 * Gathers the Xcode and Android projects a user can build from three sources: DerivedData entries,
 * Android Studio's recent-projects files and paths given by the caller. recent() merges them by
 * path, drops those that are gone or have no app to build, and sorts them by date; listed() then
 * adds chosen paths and takes out hidden ones. Files that are absent, too large or malformed give
 * no project instead of an error. A project's files also yield its app identifiers, which
 * installedApp() matches against the apps on a device.
 */
#include "build/BuildProjects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <expat.h>

#include "build/Gradle.h"
#include "foundation/HomeTilde.h"
#include "foundation/Paths.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "protocols/plist/PropertyList.h"

namespace fs = std::filesystem;

namespace tolvane {

namespace {

// The files read here are small (a recent-projects list, a workspace's
// contents, a DerivedData entry's info, a project file of a few megabytes);
// one far larger is nobody's project and is not read into memory.
constexpr std::size_t projectFileLimit = 64 << 20;

// Asks for one byte more than the limit, so a file of exactly the limit passes and a longer one is
// recognised and refused, not handed on cut short.
std::optional<std::string> readSmallFile(const fs::path& path) {
    auto contents = paths::readContents(path, 0, projectFileLimit + 1);
    if (!contents || contents->size() > projectFileLimit) return std::nullopt;
    return contents;
}

// For the XML and project files that are searched as text. Property lists go through
// readSmallFile() instead, because a binary one need not be valid UTF-8.
std::optional<std::string> readUTF8File(const fs::path& path) {
    auto contents = readSmallFile(path);
    if (!contents || !text::isValidUTF8(*contents)) return std::nullopt;
    return contents;
}

bool projectsExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// A path without dot segments, doubled or trailing separators.
fs::path standardized(const fs::path& path) {
    // Works on the text alone: "/a/b/../c/" becomes "/a/c", links are not resolved, and the root
    // "/" keeps its only separator.
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The last component of a path as a URL names it: trailing separators
// aside.
std::string lastComponent(const fs::path& path) { return standardized(path).filename().string(); }
// The extension without its dot, exactly as written ("xcodeproj").
std::string extensionOf(const fs::path& path) {
    // Standardised first because a path ending in a separator has an empty file name:
    // "/x/App.xcodeproj/" would otherwise have no extension.
    const auto extension = standardized(path).extension().string();
    return extension.empty() ? extension : extension.substr(1);
}
std::string stem(const fs::path& path) { return standardized(path).stem().string(); }

bool isContainerExtension(const std::string& extension) {
    return extension == "xcodeproj" || extension == "xcworkspace";
}

// On failure the result is the clock's epoch, which is also a possible date. A caller that must
// tell the two apart passes `known`, as projects() does.
Clock::WallTime modificationDate(const fs::path& path, bool* known = nullptr) {
    std::error_code error;
    const auto date = fs::last_write_time(path, error);
    if (known) *known = !error;
    if (error) return {};
    return std::chrono::time_point_cast<Clock::WallTime::duration>(std::chrono::file_clock::to_sys(date));
}

// The caller checks isReasonableSeconds() first: converting a floating-point value that the target
// integer can't hold is undefined.
Clock::WallTime wallTime(double secondsSince1970) {
    return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(
        std::chrono::duration<double>(secondsSince1970)));
}

// Dates far outside any file's life can't be held as a time point (whose
// nanoseconds reach the year 2262).
constexpr double latestSeconds = 9e9;
bool isReasonableSeconds(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) < latestSeconds; }

// A date out of range counts as not recorded, so the project itself is still listed, only without
// a date.
std::optional<Clock::WallTime> plistWallTime(const PlistDate& date) {
    if (!isReasonableSeconds(static_cast<double>(date.seconds))) return std::nullopt;
    return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(
        std::chrono::seconds(date.seconds) + std::chrono::nanoseconds(date.nanoseconds)));
}

// The names come in the order the file system gives them. A folder that is absent or can't be read
// gives an empty list.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

// ---- A small element tree of an XML document, read with expat ------------

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    // Links between elements are indices, not pointers, because the vector that holds them moves
    // its elements as it grows.
    std::size_t parent = 0;  // index; the document node is 0
    std::vector<std::size_t> children;

    const std::string* attribute(std::string_view wanted) const {
        for (const auto& [key, value] : attributes)
            if (key == wanted) return &value;
        return nullptr;
    }
};

// Recent-project lists nest a handful of levels; deeper documents are
// refused rather than walked.
constexpr std::size_t xmlMaximumDepth = 256;

// Elements are appended as their start tags are met, so `nodes` is in document order. `open` is
// the path of indices from the document node down to the innermost element not yet closed; its
// last index is the parent of the next element.
struct XmlTree {
    std::vector<XmlElement> nodes{XmlElement{}};  // nodes[0]: the document
    std::vector<std::size_t> open{0};
    XML_Parser parser = nullptr;
    bool failed = false;

    static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& tree = *static_cast<XmlTree*>(data);
        // `open` also holds the document node, so 256 nested elements are accepted and the 257th
        // stops the parse.
        if (tree.open.size() > xmlMaximumDepth) {
            tree.failed = true;
            XML_StopParser(tree.parser, XML_FALSE);
            return;
        }
        XmlElement element;
        element.name = name;
        for (auto a = attributes; *a; a += 2) element.attributes.emplace_back(a[0], a[1]);
        element.parent = tree.open.back();
        const auto index = tree.nodes.size();
        // The parent is looked up again after this append, since growing the vector would
        // invalidate a reference taken before it.
        tree.nodes.push_back(std::move(element));
        tree.nodes[tree.open.back()].children.push_back(index);
        tree.open.push_back(index);
    }
    static void end(void* data, const XML_Char*) {
        auto& tree = *static_cast<XmlTree*>(data);
        // The document node is never popped, so open.back() stays valid. Expat may still report
        // the end of an empty element after its start handler stopped the parser, although that
        // element was never pushed.
        if (tree.open.size() > 1) tree.open.pop_back();
    }

    // None when the text is not a well-formed document.
    static std::optional<XmlTree> parse(std::string_view text) {
        XmlTree tree;
        tree.parser = XML_ParserCreate(nullptr);
        if (!tree.parser) return std::nullopt;
        // The parser holds the address of this local tree, so it is used and freed entirely within
        // this function, before the tree is returned.
        XML_SetUserData(tree.parser, &tree);
        XML_SetElementHandler(tree.parser, &XmlTree::start, &XmlTree::end);
        bool ok = true;
        // Fed in pieces: expat takes an int length.
        constexpr std::size_t piece = 1 << 20;
        for (std::size_t at = 0; ok && at < text.size(); at += piece) {
            const auto length = std::min(piece, text.size() - at);
            ok = XML_Parse(tree.parser, text.data() + at, static_cast<int>(length), XML_FALSE) == XML_STATUS_OK;
        }
        // The empty final piece tells expat that the text has ended. A cut-off document such as
        // "<a><b>" is only found to be incomplete here.
        ok = ok && XML_Parse(tree.parser, "", 0, XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(tree.parser);
        tree.parser = nullptr;
        if (!ok || tree.failed || tree.nodes.size() < 2) return std::nullopt;
        return tree;
    }

    // Looks at direct children only. The pointer refers into `nodes` and is valid as long as the
    // tree is.
    const XmlElement* firstChild(const XmlElement& element, std::string_view name) const {
        for (const auto index : element.children)
            if (nodes[index].name == name) return &nodes[index];
        return nullptr;
    }
};

bool hasAttribute(const XmlElement& element, std::string_view name, std::string_view value) {
    const auto* found = element.attribute(name);
    return found && *found == value;
}

// The option of that name among the element's "option" children: its value.
std::optional<std::string> optionValue(const XmlTree& tree, std::string_view name, const XmlElement* element) {
    // Accepts a null element, so that an entry without meta information needs no check of its own
    // at each call. The first option of the wanted name settles the answer, even when it has no
    // value.
    if (!element) return std::nullopt;
    for (const auto index : element->children) {
        const auto& option = tree.nodes[index];
        if (option.name != "option" || !hasAttribute(option, "name", name)) continue;
        if (const auto* value = option.attribute("value")) return *value;
        return std::nullopt;
    }
    return std::nullopt;
}

// Turns one recorded entry into a project. Only the key, which is the path, is required; a missing
// date leaves the project undated, and a missing name is taken from the folder.
std::optional<BuildProject> androidStudioProject(const XmlTree& tree, const XmlElement& entry, const fs::path& home) {
    const auto* key = entry.attribute("key");
    if (!key) return std::nullopt;
    auto recordedText = *key;
    const std::string placeholder = "$USER_HOME$";
    // With the home folder /home/me, "$USER_HOME$/dev/Shop" becomes "/home/me/dev/Shop". The
    // search resumes behind the inserted text, so a home path that contained the placeholder could
    // not make this loop forever.
    for (auto at = recordedText.find(placeholder); at != std::string::npos;
         at = recordedText.find(placeholder, at + home.string().size()))
        recordedText.replace(at, placeholder.size(), home.string());
    const fs::path recorded(recordedText);

    const XmlElement* meta = nullptr;
    if (const auto* value = tree.firstChild(entry, "value")) meta = tree.firstChild(*value, "RecentProjectMetaInfo");

    // The later of the two timestamps, in milliseconds: 1700000000000 is divided by 1000 below to
    // give 1700000000 seconds.
    std::optional<double> latest;
    for (const char* option : {"activationTimestamp", "projectOpenTimestamp"}) {
        const auto value = optionValue(tree, option, meta);
        if (!value) continue;
        double number = 0;
        const auto* first = value->data();
        const auto* last = first + value->size();
        const auto parsed = std::from_chars(first, last, number);
        // The whole text must be a number, so "12x" is passed over, and so is a number whose date
        // would not fit. The other timestamp can still count.
        if (parsed.ec != std::errc() || parsed.ptr != last || !isReasonableSeconds(number / 1000)) continue;
        if (!latest || number > *latest) latest = number;
    }

    std::string name;
    if (const auto custom = optionValue(tree, "customProjectName", meta)) {
        name = *custom;
    } else if (const auto* title = meta ? meta->attribute("frameTitle") : nullptr) {
        const auto separator = title->find(" \u2013 ");
        name = title->substr(0, separator);
    }
    // Also reached when the custom name is present but empty; the window title is not tried then.
    if (name.empty()) name = lastComponent(recorded);

    // The recorded folder itself is kept when no Gradle root is found for it; recent() later drops
    // it if it has no app modules.
    const auto folder = Gradle::root(recorded).value_or(recorded);
    BuildProject project{BuildProject::Kind::android, folder.string(), name, std::nullopt};
    if (latest) project.lastOpened = wallTime(*latest / 1000);
    return project;
}

// A container's name: its last component without the extension.
BuildProject xcodeProject(const fs::path& container, std::optional<Clock::WallTime> date) {
    return {BuildProject::Kind::xcode, container.string(), stem(container), date};
}

// Puts undated projects behind dated ones, and makes two undated ones equal, so that a stable sort
// leaves them in the order they were gathered.
Clock::WallTime orDistantPast(const std::optional<Clock::WallTime>& date) {
    return date.value_or(Clock::WallTime::min());
}

}  // namespace

// ---- The project record ---------------------------------------------------

std::string BuildProject::rawValue(Kind kind) { return kind == Kind::android ? "android" : "xcode"; }

// Matches the exact lowercase words that rawValue() writes; other text gives none, not a default
// kind.
std::optional<BuildProject::Kind> BuildProject::kindFromRawValue(const std::string& text) {
    if (text == "xcode") return Kind::xcode;
    if (text == "android") return Kind::android;
    return std::nullopt;
}

std::string BuildProject::displayFolder() const {
    auto folder = kind == Kind::xcode ? standardized(path).parent_path().string() : path;
    const auto home = standardized(paths::home()).string();
    // The added "/" keeps a home of /home/me from matching /home/meg. /home/me/dev/App.xcodeproj
    // is shown as "~/dev". A home of "/" is left alone, as it would match every absolute path.
    if (home.size() > 1 && (folder == home || folder.rfind(home + "/", 0) == 0))
        folder = "~" + folder.substr(home.size());
    return folder;
}

namespace BuildProjects {

// ---- Where projects are recorded -------------------------------------------

Locations Locations::standard(const fs::path& home) {
    Locations locations;
    locations.home = home;
    locations.derivedData.push_back(home / "Library/Developer/Xcode/DerivedData");
    fs::path config = home / ".config";
    // A relative or empty value is ignored in favour of ~/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    const auto google = config / "Google";
    for (const auto& name : folderNames(google))
        if (name.rfind("AndroidStudio", 0) == 0) locations.androidStudio.push_back(google / name);
    return locations;
}

// Reads the project a DerivedData entry was built from. The path is kept as the plist has it;
// recent() standardises it only for comparing, and checks there whether it still exists.
std::optional<BuildProject> derivedDataProject(const fs::path& entry) {
    const auto bytes = readSmallFile(entry / "info.plist");
    if (!bytes) return std::nullopt;
    PropertyList info;
    try {
        info = PropertyList::read(std::string_view(*bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto* dictionary = info.dictionary();
    if (!dictionary) return std::nullopt;
    const auto* workspace = dictionary->find("WorkspacePath");
    if (!workspace || !workspace->string()) return std::nullopt;
    const auto& path = *workspace->string();
    // An entry built from something other than an Xcode container, such as a plain folder, is
    // passed over.
    if (!isContainerExtension(extensionOf(path))) return std::nullopt;
    BuildProject project{BuildProject::Kind::xcode, path, stem(path), std::nullopt};
    if (const auto* accessed = dictionary->find("LastAccessedDate"); accessed && accessed->date())
        project.lastOpened = plistWallTime(*accessed->date());
    return project;
}

// Loose files and folders without a readable info.plist need no filter here, since
// derivedDataProject() gives none for them.
std::vector<BuildProject> derivedDataProjects(const fs::path& folder) {
    std::vector<BuildProject> projects;
    for (const auto& name : folderNames(folder))
        if (auto project = derivedDataProject(folder / name)) projects.push_back(std::move(*project));
    return projects;
}

// ---- Android Studio's recent projects --------------------------------------

std::vector<BuildProject> androidStudioProjects(std::string_view xml, const fs::path& home) {
    const auto tree = XmlTree::parse(xml);
    if (!tree) return {};
    // //component[@name='RecentProjectsManager']/option[@name='additionalInfo']/map/entry,
    // in document order: an entry whose ancestors are exactly those.
    std::vector<BuildProject> projects;
    const auto& nodes = tree->nodes;
    // Starts behind the document node. Each step up the parents checks for index 0 first, so the
    // climb ends at the document node and is never taken beyond it.
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const auto& entry = nodes[i];
        if (entry.name != "entry" || entry.parent == 0) continue;
        const auto& map = nodes[entry.parent];
        if (map.name != "map" || map.parent == 0) continue;
        const auto& option = nodes[map.parent];
        if (option.name != "option" || !hasAttribute(option, "name", "additionalInfo") || option.parent == 0)
            continue;
        const auto& component = nodes[option.parent];
        if (component.name != "component" || !hasAttribute(component, "name", "RecentProjectsManager")) continue;
        if (auto project = androidStudioProject(*tree, entry, home)) projects.push_back(std::move(*project));
    }
    return projects;
}

// Several Android Studio folders can list the same project. The duplicates stay in this result,
// and recent() merges them.
std::vector<BuildProject> androidStudioRecents(const std::vector<fs::path>& folders, const fs::path& home) {
    std::vector<BuildProject> projects;
    for (const auto& folder : folders) {
        const auto xml = readUTF8File(folder / "options/recentProjects.xml");
        if (!xml) continue;
        for (auto& project : androidStudioProjects(*xml, home)) projects.push_back(std::move(project));
    }
    return projects;
}

// ---- Xcode containers -------------------------------------------------------

// Workspaces nest their groups a few levels; contents nested deeper than
// this are nobody's workspace and give no projects.
constexpr std::size_t workspaceMaximumDepth = 256;

// Walks the tags in order with a stack of the folders that the open groups stand for. For
// /w/App.xcworkspace the stack starts with /w; a Group at "group:libs" pushes /w/libs, and a
// FileRef "group:Net.xcodeproj" inside it gives /w/libs/Net.xcodeproj.
std::vector<fs::path> workspaceProjects(std::string_view contents, const fs::path& workspace) {
    static const text::Regex element(R"(<(/?)(Group|FileRef)\b([^>]*?)(/?)>)");
    static const text::Regex location(R"re(location\s*=\s*"([^"]*)")re");
    // Folders as text: a path object per level would parse every component
    // again at each one.
    const auto joined = [](const std::string& folder, const std::string& path) {
        if (folder.empty() || folder.back() == '/') return folder + path;
        return folder + "/" + path;
    };
    const auto base = standardized(workspace).parent_path().string();
    std::vector<std::string> stack{base};
    std::vector<fs::path> projects;
    for (const auto& match : element.allMatches(contents)) {
        const bool closing = match.groups[1] && *match.groups[1] == "/";
        const bool isGroup = match.groups[2] && *match.groups[2] == "Group";
        if (closing) {
            // The workspace's own folder is never popped, so a stray closing tag can't empty the
            // stack that stack.back() reads.
            if (isGroup && stack.size() >= 2) stack.pop_back();
            continue;
        }
        // A tag without a location stands for the folder of the group around it.
        auto resolved = stack.back();
        if (const auto found = location.firstMatch(match.groups[3].value_or(""))) {
            std::string value = found->groups[1].value_or("");
            std::string kind;
            std::optional<std::string> path;
            // Leading colons are dropped before the kind is split off. A value of colons alone
            // leaves kind and path unset, so the enclosing folder remains.
            const auto start = value.find_first_not_of(':');
            if (start != std::string::npos) {
                value.erase(0, start);
                const auto colon = value.find(':');
                kind = value.substr(0, colon);
                if (colon != std::string::npos && colon + 1 < value.size()) path = value.substr(colon + 1);
            }
            // An absolute path replaces the folder, and a container path starts from the
            // workspace's folder however deep the groups are: "container:App.xcodeproj" inside
            // libs is /w/App.xcodeproj. Other kinds are relative to the innermost group.
            if (kind == "absolute")
                resolved = path.value_or("");
            else if (kind == "container")
                resolved = path ? joined(base, *path) : base;
            else if (path)
                resolved = joined(resolved, *path);
        }
        if (!isGroup && extensionOf(resolved) == "xcodeproj") projects.push_back(standardized(resolved));
        const bool selfClosing = match.groups[4] && *match.groups[4] == "/";
        if (isGroup && !selfClosing) {
            // The stack starts with the base folder, so 256 nested groups pass. One more gives up
            // the whole result, including projects already found.
            if (stack.size() > workspaceMaximumDepth) return {};
            stack.push_back(std::move(resolved));
        }
    }
    return projects;
}

// The .xcodeproj bundles behind a container: the container itself unless it is a workspace,
// otherwise those its contents file refers to. They are not checked for existence; callers skip
// one whose project file can't be read.
std::vector<fs::path> xcodeProjects(const std::string& path) {
    const fs::path container(path);
    if (extensionOf(container) != "xcworkspace") return {container};
    const auto contents = readUTF8File(container / "contents.xcworkspacedata");
    if (!contents) return {};
    auto projects = workspaceProjects(*contents, container);
    // The project CocoaPods generates for its libraries would otherwise add identifiers that
    // aren't the app's, and could make a container count as iOS on its own.
    std::erase_if(projects, [](const fs::path& project) { return project.filename() == "Pods.xcodeproj"; });
    return projects;
}

// One project with an iOS mark is enough. The project files are searched as plain text, not
// parsed, and each is read in full, so a call costs time in proportion to their size.
bool isIOSContainer(const std::string& containerPath) {
    // Stays inside the quoted value, so "iphoneos iphonesimulator" and "macosx iphoneos" match,
    // but an "iphone" in a later setting does not.
    static const text::Regex platforms("SUPPORTED_PLATFORMS = \"[^\"]*iphone");
    for (const auto& project : xcodeProjects(containerPath)) {
        const auto text = readUTF8File(project / "project.pbxproj");
        if (!text) continue;
        if (text->find("SDKROOT = iphoneos") != std::string::npos ||
            text->find("IPHONEOS_DEPLOYMENT_TARGET") != std::string::npos || platforms.search(*text))
            return true;
    }
    return false;
}

// Searches level by level, so a container near the top wins over a deeper one, and within a level
// workspaces are tried before projects. With maxDepth 2, the contents of folder, folder/a and
// folder/a/b are examined, but not those of folder/a/b/c.
std::optional<fs::path> iosContainer(const fs::path& folder, int maxDepth) {
    static const std::unordered_set<std::string> skipped{"Pods",  "node_modules", "build",          "Build",  "DerivedData",
                                                         "Carthage", ".build",    "SourcePackages", "android"};
    std::vector<fs::path> level{folder};
    // The "ios" folder that cross-platform projects use is put ahead of the folder itself, so its
    // containers are tried first within their kind.
    if (projectsExists(folder / "ios")) level.insert(level.begin(), folder / "ios");
    for (int depth = 0;; ++depth) {
        std::vector<fs::path> workspaces, packages, next;
        for (const auto& current : level) {
            std::vector<std::pair<std::string, bool>> entries;
            std::error_code error;
            for (fs::directory_iterator it(current, error); !error && it != fs::directory_iterator();
                 it.increment(error)) {
                const auto name = it->path().filename().string();
                if (name.empty() || name.front() == '.') continue;
                std::error_code kindError;
                entries.emplace_back(name, it->is_directory(kindError) && !kindError);
            }
            // Directory order is unspecified; sorting makes the same container win each time.
            std::sort(entries.begin(), entries.end());
            for (const auto& [name, isDirectory] : entries) {
                // Containers are folders too, but these branches come first, so the search never
                // descends into one. Other folders with an extension are not entered either.
                const auto extension = extensionOf(name);
                if (extension == "xcworkspace")
                    workspaces.push_back(current / name);
                else if (extension == "xcodeproj")
                    packages.push_back(current / name);
                else if (isDirectory && !skipped.contains(name) && fs::path(name).extension().empty())
                    next.push_back(current / name);
            }
        }
        // Candidates are examined only once the whole level is listed. Otherwise a project in an
        // early folder would win over a workspace in a later one.
        for (const auto* group : {&workspaces, &packages})
            for (const auto& candidate : *group)
                if (isIOSContainer(candidate.string())) return candidate;
        if (next.empty() || depth >= maxDepth) return std::nullopt;
        level = std::move(next);
    }
}

// ---- Projects of a path -----------------------------------------------------

std::vector<BuildProject> projects(const std::string& path) {
    std::error_code error;
    fs::path url = fs::absolute(expandingTilde(path), error);
    if (error) url = expandingTilde(path);
    url = standardized(url);
    bool known = false;
    auto date = modificationDate(url, &known);
    // A path whose date can't be read counts as used now, which puts it at the front of a list
    // sorted by date.
    if (!known) date = std::chrono::time_point_cast<Clock::WallTime::duration>(std::chrono::system_clock::now());

    if (isContainerExtension(extensionOf(url))) return {xcodeProject(url, date)};
    std::vector<BuildProject> found;
    if (const auto root = Gradle::root(url); root && !Gradle::appModules(*root).empty())
        found.push_back({BuildProject::Kind::android, root->string(), Gradle::projectName(*root), date});
    if (const auto container = iosContainer(url, 2)) found.push_back(xcodeProject(*container, date));
    return found;
}

// A single answer for a path: where a folder holds both kinds, the Android project is chosen.
std::optional<BuildProject> project(const std::string& path) {
    auto found = projects(path);
    for (auto& project : found)
        if (project.kind == BuildProject::Kind::android) return project;
    if (!found.empty()) return found.front();
    return std::nullopt;
}

// ---- The lists ---------------------------------------------------------------

std::vector<std::string> paths(const nlohmann::json& stored) {
    std::vector<std::string> result;
    if (stored.is_array()) {
        for (const auto& path : stored)
            if (path.is_string() && !path.get_ref<const std::string&>().empty())
                result.push_back(path.get<std::string>());
        return result;
    }
    // Besides an array, one string with a path on each line is accepted. Any other type gives an
    // empty list.
    if (!stored.is_string()) return result;
    const std::string_view joined = stored.get_ref<const std::string&>();
    std::size_t start = 0;
    // "a\n\nb" gives "a" and "b", as empty lines are dropped. After a final newline `start` equals
    // the size; that round adds nothing and moves `start` past the end.
    while (start <= joined.size()) {
        const auto end = std::min(joined.find('\n', start), joined.size());
        if (end > start) result.emplace_back(joined.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

nlohmann::json stored(const std::vector<std::string>& paths) {
    return nlohmann::json(paths);
}

std::vector<BuildProject> recent(const Locations& locations, const std::vector<std::string>& extra) {
    std::vector<BuildProject> gathered;
    for (const auto& folder : locations.derivedData)
        for (auto& project : derivedDataProjects(folder)) gathered.push_back(std::move(project));
    for (auto& project : androidStudioRecents(locations.androidStudio, locations.home))
        gathered.push_back(std::move(project));
    for (const auto& path : extra)
        if (auto project = BuildProjects::project(path)) gathered.push_back(std::move(*project));

    // One record per standardised path: the one with the later date, the
    // first gathered of equally dated ones.
    std::vector<BuildProject> merged;
    // Positions in `merged`, not pointers, since it grows. A replacement below reuses the same
    // slot, so the positions stay right.
    std::unordered_map<std::string, std::size_t> byKey;
    for (auto& project : gathered) {
        // Only the key is normalised; the project keeps its path as recorded. "/w/./App.xcodeproj"
        // and "/w/App.xcodeproj" share a key, and the spelling of the later dated one remains.
        const auto key = standardized(expandingTilde(project.path)).string();
        const auto held = byKey.find(key);
        if (held == byKey.end()) {
            byKey.emplace(key, merged.size());
            merged.push_back(std::move(project));
        } else if (orDistantPast(project.lastOpened) > orDistantPast(merged[held->second].lastOpened)) {
            merged[held->second] = std::move(project);
        }
    }

    // Done after merging, so that project files are read once for each path and not for every
    // duplicate. The positions in `byKey` no longer hold from here on.
    std::erase_if(merged, [](const BuildProject& project) {
        if (!projectsExists(project.path)) return true;
        if (project.kind == BuildProject::Kind::android) return Gradle::appModules(project.path).empty();
        return !isIOSContainer(project.path);
    });
    std::stable_sort(merged.begin(), merged.end(), [](const BuildProject& a, const BuildProject& b) {
        return orDistantPast(a.lastOpened) > orDistantPast(b.lastOpened);
    });
    return merged;
}

std::vector<BuildProject> listed(const nlohmann::json& added, const nlohmann::json& hidden,
                                 const std::vector<std::string>& chosen) {
    auto list = recent(Locations::standard(paths::home()), paths(added));
    // Chosen paths join at the end, whatever their date, and don't pass through the checks
    // recent() makes. One that gives no project is left out.
    for (const auto& path : chosen) {
        if (path.empty()) continue;
        if (std::any_of(list.begin(), list.end(), [&](const BuildProject& p) { return p.path == path; })) continue;
        auto project = BuildProjects::project(path);
        if (project && std::find(list.begin(), list.end(), *project) == list.end()) list.push_back(std::move(*project));
    }
    // Applied last, so hiding wins over adding and choosing. The match is on the exact path text
    // of the listed project.
    const auto hiddenPaths = paths(hidden);
    const std::unordered_set<std::string> hiddenSet(hiddenPaths.begin(), hiddenPaths.end());
    std::erase_if(list, [&](const BuildProject& project) { return hiddenSet.contains(project.path); });
    return list;
}

// ---- Identifiers ---------------------------------------------------------------

std::vector<std::string> bundleIdentifiers(std::string_view projectFile) {
    static const text::Regex pattern(R"re(PRODUCT_BUNDLE_IDENTIFIER = "?([^";]+)"?;)re");
    std::vector<std::string> values;
    std::unordered_set<std::string> seen;
    for (const auto& match : pattern.allMatches(projectFile)) {
        const auto group = match.groups[1].value_or("");
        auto value = std::string(text::trimmedSpacesAndTabs(group));
        // A value with "$" refers to another build setting and can't be compared with an installed
        // app. The same identifier usually appears once per build configuration, so repeats are
        // dropped.
        if (value.find('$') != std::string::npos || !seen.insert(value).second) continue;
        values.push_back(std::move(value));
    }
    // Counts characters, not UTF-8 bytes; equal lengths fall back to text order, so the result
    // doesn't depend on the order in the file.
    const auto length = [](const std::string& s) { return text::toUTF32(s).size(); };
    std::sort(values.begin(), values.end(), [&](const std::string& a, const std::string& b) {
        const auto la = length(a), lb = length(b);
        return la != lb ? la < lb : a < b;
    });
    return values;
}

// Identifiers are grouped by module or by project file, in the order those are listed. The
// shortest-first order holds only within one project file, and the same identifier can occur again
// from another.
std::vector<std::string> appIdentifiers(const BuildProject& project) {
    std::vector<std::string> identifiers;
    if (project.kind == BuildProject::Kind::android) {
        const fs::path root(project.path);
        for (const auto& module : Gradle::appModules(root))
            if (const auto script = Gradle::buildScript(root, module))
                for (auto& id : Gradle::applicationIDs(*script)) identifiers.push_back(std::move(id));
        return identifiers;
    }
    for (const auto& package : xcodeProjects(project.path))
        if (const auto text = readUTF8File(package / "project.pbxproj"))
            for (auto& id : bundleIdentifiers(*text)) identifiers.push_back(std::move(id));
    return identifiers;
}

// The order of `identifiers` decides, not the order of the apps on the device: the first
// identifier that is installed wins.
std::optional<DeviceCtl::AppInfo> installedApp(const std::vector<std::string>& identifiers,
                                               const std::vector<DeviceCtl::AppInfo>& apps) {
    std::unordered_map<std::string, const DeviceCtl::AppInfo*> byID;
    // The map points into `apps`, which outlives it, and the match is returned as a copy. Of two
    // apps with the same identifier the first one is kept.
    for (const auto& app : apps) byID.emplace(app.bundleID, &app);
    for (const auto& id : identifiers)
        if (const auto found = byID.find(id); found != byID.end()) return *found->second;
    return std::nullopt;
}

}  // namespace BuildProjects

}  // namespace tolvane
