/*
 * Works out how to build an Android project by searching its Gradle scripts as plain text, without
 * running Gradle, and then finds what the build left behind. The path starts at the project root:
 * the settings script gives the modules, a module's build script gives its plugin, flavours and
 * application ids, and a flavour and build type become a task name. After the build, the same
 * module, flavour and build type lead to the APK through the metadata files in the outputs folder.
 * The functions share no mutable state, and missing or unusable input gives an empty or absent
 * result.
 */
#include "build/Gradle.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TextScalars.h"

namespace fs = std::filesystem;

namespace tolvane::Gradle {

namespace {

// Takes a decoded scalar, not a byte: 0x85 is a line break as a code point but also occurs as a
// continuation byte inside other UTF-8 characters.
bool gradleIsLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The pieces between double and single quotes, empty ones dropped: quoted
// names are the second, fourth, … pieces.
std::vector<std::string> splitAtQuotes(std::string_view s) {
    // For include ':app', ':lib' the pieces are "include ", ":app", ", " and ":lib", so the names
    // sit at indexes 1 and 3. That numbering needs some text before the first quote, which callers
    // ensure by matching a keyword first.
    std::vector<std::string> pieces;
    std::string current;
    for (const char c : s) {
        if (c == '"' || c == '\'') {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

bool gradleContains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool gradleExists(const fs::path& path) {
    std::error_code error;
    // The link itself is examined, so a symbolic link counts as present even when its target is
    // gone. A status that can't be read counts as absent.
    return fs::exists(fs::symlink_status(path, error));
}

// Build scripts are a few kilobytes; a file far larger is no script of a
// project and is not read into memory.
constexpr std::size_t gradleScriptLimit = 16 << 20;

// A script's text; none when missing, unreadable, too large or not UTF-8.
std::optional<std::string> gradleScriptText(const fs::path& path) {
    // Asking for one byte more than the limit tells a file of exactly 16 MiB, which is accepted,
    // from a longer one.
    auto contents = paths::readContents(path, 0, gradleScriptLimit + 1);
    if (!contents || contents->size() > gradleScriptLimit || !text::isValidUTF8(*contents)) return std::nullopt;
    return contents;
}

// The Kotlin script wins when both exist; the Groovy one is read only when the Kotlin one gives no
// text.
std::optional<std::string> firstScript(const fs::path& folder, const char* kotlin, const char* groovy) {
    if (auto script = gradleScriptText(folder / kotlin)) return script;
    return gradleScriptText(folder / groovy);
}

// Searches the whole list on every call, so it suits short lists; UniqueNames does the same with a
// hash set for long ones.
void addOnce(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// Names in order of first appearance, each once, however many a hostile
// script repeats.
struct UniqueNames {
    std::vector<std::string> list;
    std::unordered_set<std::string> seen;
    void add(std::string value) {
        // The set takes a copy, which leaves the value intact to be moved into the list.
        if (seen.insert(value).second) list.push_back(std::move(value));
    }
};

std::string upperFirst(const std::string& s) {
    if (s.empty()) return s;
    const auto first = text::prefixGraphemes(s, 1);
    // The tail is cut by the byte length of the original first character, since changing case can
    // change the number of bytes.
    return text::uppercased(first) + s.substr(first.size());
}

std::string lowerFirst(const std::string& s) {
    if (s.empty()) return s;
    const auto first = text::prefixGraphemes(s, 1);
    return text::lowercased(first) + s.substr(first.size());
}

// One top-level line of a productFlavors block: the flavour it declares.
void collectBlockName(const std::string& line, UniqueNames& names) {
    static const text::Regex byCall(R"(^(create|register|maybeCreate)\s*\(\s*["'][A-Za-z0-9_]+["'])");
    static const text::Regex byBlock(R"(^[A-Za-z_][A-Za-z0-9_]*\s*\{)");
    const auto trimmed = text::trimmedBlanks(line);
    std::string name;
    // The call form is tried first: create("free") { matches up to the closing quote and gives
    // "free" as the second piece. The block form free { gives the match without its brace,
    // trimmed. Other lines declare nothing.
    if (const auto call = byCall.firstMatch(trimmed)) {
        const auto pieces = splitAtQuotes(*call->groups[0]);
        if (pieces.size() < 2) return;
        name = pieces[1];
    } else if (const auto block = byBlock.firstMatch(trimmed)) {
        const auto& matched = *block->groups[0];
        name = text::trimmedBlanks(matched.substr(0, matched.size() - 1));
    } else {
        return;
    }
    names.add(std::move(name));
}

}  // namespace

bool isGradleRoot(const fs::path& folder) {
    // The wrapper is required because builds run through it; a script alone doesn't make a root.
    if (!gradleExists(folder / "gradlew")) return false;
    for (const char* script : {"settings.gradle", "settings.gradle.kts", "build.gradle", "build.gradle.kts"})
        if (gradleExists(folder / script)) return true;
    return false;
}

std::optional<fs::path> root(const fs::path& folder) {
    if (isGradleRoot(folder)) return folder;
    // Covers projects that keep their Android part in an "android" subfolder; the folder itself
    // has priority.
    if (isGradleRoot(folder / "android")) return folder / "android";
    return std::nullopt;
}

std::vector<std::string> moduleIncludes(std::string_view settings) {
    UniqueNames modules;
    const auto scalars = text::toUTF32(settings);
    std::u32string line;
    auto takeLine = [&] {
        if (line.empty()) return;
        const auto trimmed = text::trimmedBlanks(text::fromUTF32(line));
        line.clear();
        // The character after the keyword is part of the test, so includeBuild(...) is not taken
        // for a module.
        if (!trimmed.starts_with("include(") && !trimmed.starts_with("include ") &&
            !trimmed.starts_with("include\""))
            return;
        const auto pieces = splitAtQuotes(trimmed);
        for (std::size_t i = 1; i < pieces.size(); i += 2) {
            auto name = pieces[i];
            while (!name.empty() && name.front() == ':') name.erase(0, 1);
            if (!name.empty()) modules.add(std::move(name));
        }
    };
    for (const char32_t c : scalars) {
        if (gradleIsLineBreak(c))
            takeLine();
        else
            line += c;
    }
    // The last line may have no line break after it.
    takeLine();
    return std::move(modules.list);
}

bool appliesApplicationPlugin(std::string_view script) {
    // Besides the plugin id, this accepts accessor spellings such as
    // libs.plugins.android.application and libs.plugins.androidApplication.
    return gradleContains(script, "com.android.application") || gradleContains(script, "android.application") ||
           gradleContains(script, "androidApplication");
}

fs::path moduleFolder(const fs::path& root, const std::string& module) {
    fs::path folder = root;
    std::size_t start = 0;
    // For "feature:login" the first pass adds "feature" and restarts at 8, the second adds "login"
    // and restarts at 14, past the size of 13. Empty parts are skipped, so an empty module gives
    // the root itself and a leading colon changes nothing.
    while (start <= module.size()) {
        const auto colon = std::min(module.find(':', start), module.size());
        if (colon > start) folder /= module.substr(start, colon - start);
        start = colon + 1;
    }
    return folder;
}

std::optional<std::string> buildScript(const fs::path& root, const std::string& module) {
    return firstScript(moduleFolder(root, module), "build.gradle.kts", "build.gradle");
}

std::vector<std::string> appModules(const fs::path& root) {
    auto modules = moduleIncludes(firstScript(root, "settings.gradle.kts", "settings.gradle").value_or(""));
    // With no includes the root project is the only candidate, written as the empty module name
    // that moduleFolder and assembleTask understand.
    if (modules.empty()) modules.push_back("");
    std::vector<std::string> apps;
    for (auto& module : modules) {
        const auto script = buildScript(root, module);
        if (script && appliesApplicationPlugin(*script)) apps.push_back(std::move(module));
    }
    return apps;
}

bool isAndroidApp(const fs::path& root) { return !appModules(root).empty(); }

std::string projectName(const fs::path& root) {
    static const text::Regex pattern(R"(rootProject\.name\s*=\s*["']([^"']+)["'])");
    if (const auto settings = firstScript(root, "settings.gradle.kts", "settings.gradle"))
        if (const auto match = pattern.firstMatch(*settings)) {
            const auto pieces = splitAtQuotes(*match->groups[0]);
            if (pieces.size() >= 2) return pieces[1];
        }
    auto folder = root;
    // A path with a trailing slash has no filename, so the slash is dropped first. Without a name
    // in the settings, /work/shop/android/ then gives "shop", as "android" says nothing about the
    // project.
    if (!folder.has_filename()) folder = folder.parent_path();
    if (folder.filename() == "android") return folder.parent_path().filename().string();
    return folder.filename().string();
}

std::vector<std::string> flavorNames(std::string_view script) {
    static const text::Regex block(R"(productFlavors\s*\{)");
    static const text::Regex dimensions(R"(flavorDimensions[^\n]*)");
    const auto opening = block.firstMatch(script);
    if (!opening) return {};
    if (const auto line = dimensions.firstMatch(script)) {
        const auto& matched = *line->groups[0];
        // More than two quotes means several dimensions, as in flavorDimensions "tier", "region".
        // A variant then combines a flavour from each dimension, which the single flavour taken by
        // variantName and assembleTask can't express, so no names are offered.
        if (std::count_if(matched.begin(), matched.end(), [](char c) { return c == '"' || c == '\''; }) > 2)
            return {};
    }

    // The block's body, up to the brace that closes it.
    std::string body;
    // Starts at one because the match already consumed the block's opening brace.
    int depth = 1;
    for (std::size_t i = opening->end; i < script.size(); ++i) {
        const char c = script[i];
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) break;
        body += c;
    }

    // Only its top-level lines declare flavours.
    UniqueNames names;
    std::string current;
    depth = 0;
    for (const char c : body) {
        // Appending before the brace test keeps the "{" that the block form in collectBlockName
        // needs. In free { dimension "tier" } the text collected is "free {"; the nested part is
        // left out because depth is then 1.
        if (depth == 0 && c != '\n') current += c;
        if (c == '{') {
            if (depth == 0) collectBlockName(current, names);
            ++depth;
        } else if (c == '}') {
            --depth;
        } else if (c == '\n') {
            // Catches declarations without a brace, such as create("free"). A one-line block was
            // already collected at its brace and comes up again here, where UniqueNames drops it.
            if (depth == 0) collectBlockName(current, names);
            current.clear();
        }
    }
    // Handles a body that ends without a line break, as in productFlavors { create("free") }.
    if (depth == 0) collectBlockName(current, names);
    return std::move(names.list);
}

std::vector<std::string> flavors(const fs::path& root, const std::string& module) {
    const auto script = buildScript(root, module);
    return script ? flavorNames(*script) : std::vector<std::string>{};
}

std::vector<std::string> quotedValues(std::string_view keyPattern, std::string_view text) {
    std::vector<std::string> values;
    try {
        // Accepts key "v", key = "v" and key("v"). The value is read from group 1, so a key
        // pattern must not contain a capturing group of its own.
        const text::Regex pattern(std::string(keyPattern) + R"(\s*=?\s*\(?\s*["']([^"']+)["'])");
        for (const auto& match : pattern.allMatches(text))
            if (match.groups.size() > 1 && match.groups[1]) values.push_back(*match.groups[1]);
    } catch (const std::invalid_argument&) {
    }
    return values;
}

std::vector<std::string> applicationIDs(std::string_view script) {
    // The word boundaries keep applicationIdSuffix from matching as an applicationId.
    const auto ids = quotedValues(R"(\bapplicationId\b)", script);
    if (ids.empty()) return {};
    const auto& base = ids.front();
    // A repeated suffix only repeats ids, which are dropped: each suffix is
    // taken once.
    UniqueNames suffixes;
    for (auto& suffix : quotedValues("applicationIdSuffix", script)) suffixes.add(std::move(suffix));
    UniqueNames result;
    result.add(base);
    // With base com.shop and suffixes .free and .debug, the result is com.shop, com.shop.free,
    // com.shop.debug, com.shop.free.debug and com.shop.debug.free. Both orders are listed because
    // the text search doesn't tell which suffix belongs to a flavour.
    for (const auto& suffix : suffixes.list) result.add(base + suffix);
    // A module has a suffix or two (a build type's, a flavour's); the pairs of
    // a script with hundreds would be millions of ids nobody installs.
    constexpr std::size_t pairedSuffixes = 64;
    // The cap bounds the pairs at 64 × 63 = 4032; the single suffixes above are not capped.
    const auto paired = std::min(suffixes.list.size(), pairedSuffixes);
    for (std::size_t i = 0; i < paired; ++i)
        for (std::size_t j = 0; j < paired; ++j)
            if (i != j) result.add(base + suffixes.list[i] + suffixes.list[j]);
    return std::move(result.list);
}

std::string variantName(const std::optional<std::string>& flavor, const std::string& buildType) {
    // "Free" with "debug" gives "freeDebug", the spelling used in the output metadata; without a
    // flavour the name is just "debug".
    if (!flavor || flavor->empty()) return text::lowercased(buildType);
    return lowerFirst(*flavor) + upperFirst(buildType);
}

std::string assembleTask(const std::string& module, const std::optional<std::string>& flavor,
                         const std::string& buildType) {
    // Module "app", flavour "free" and type "debug" give ":app:assembleFreeDebug"; an empty module
    // leaves out the path and gives "assembleFreeDebug".
    std::string task = module.empty() ? "" : ":" + module + ":";
    task += "assemble";
    if (flavor && !flavor->empty()) task += upperFirst(*flavor);
    return task + upperFirst(buildType);
}

std::optional<std::string> studioJavaHome(const fs::path& home) {
    // Android Studio's own Java runtime, where its Linux archive is unpacked.
    for (const auto& folder : {fs::path("/opt"), home}) {
        for (const char* app : {"android-studio", "android-studio-preview"}) {
            const auto candidate = (folder / app / "jbr").string();
            if (::access((candidate + "/bin/java").c_str(), X_OK) == 0) {
                std::error_code error;
                // The access test also succeeds for a searchable directory, so the file type is
                // checked too. The folder above bin is returned, as JAVA_HOME expects.
                if (fs::is_regular_file(candidate + "/bin/java", error)) return candidate;
            }
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string> environment(const std::optional<fs::path>& sdkRoot,
                                               const std::map<std::string, std::string>& base,
                                               const fs::path& home) {
    auto result = base;
    // Android Studio's own runtime, where it is installed, builds its
    // projects as Android Studio would; without it the JAVA_HOME the user has
    // stays, and without that the wrapper finds java on the PATH itself.
    if (const auto java = studioJavaHome(home)) result["JAVA_HOME"] = *java;
    std::error_code error;
    const auto androidHome = result.find("ANDROID_HOME");
    // A value the user has set is kept, even if its folder doesn't exist; the SDK folder fills in
    // only for an unset or empty one.
    if ((androidHome == result.end() || androidHome->second.empty()) && sdkRoot && fs::exists(*sdkRoot, error))
        result["ANDROID_HOME"] = sdkRoot->string();
    const auto path = result.find("PATH");
    if (path == result.end() || path->second.empty()) result["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    return result;
}

std::optional<BuiltAPK> parseOutputMetadata(std::string_view bytes, const fs::path& folder, const std::string& variant,
                                            bool anyFlavor) {
    const auto json = readJson(bytes);
    if (!json.is_object()) return std::nullopt;
    const auto name = json.find("variantName");
    if (name == json.end() || !name->is_string()) return std::nullopt;
    const auto& variantText = name->get_ref<const std::string&>();
    if (variantText != variant) {
        const auto lowered = text::lowercased(variantText);
        const auto wanted = text::lowercased(variant);
        // Without a chosen flavour, a variant that ends in the build type is accepted in any
        // letter case: "freeDebug" matches "debug". With a flavour the name must be identical.
        const bool endsWith =
            lowered.size() >= wanted.size() && lowered.compare(lowered.size() - wanted.size(), wanted.size(), wanted) == 0;
        if (!anyFlavor || !endsWith) return std::nullopt;
    }
    const auto elements = json.find("elements");
    if (elements == json.end() || !elements->is_array() || elements->empty()) return std::nullopt;
    for (const auto& element : *elements)
        if (!element.is_object()) return std::nullopt;
    // An element without filters is the APK not split by ABI or density, so it is preferred; if
    // all have filters, the first one is used.
    const nlohmann::json* chosen = &elements->front();
    for (const auto& element : *elements) {
        const auto filters = element.find("filters");
        if (filters == element.end() || !filters->is_array() || filters->empty()) {
            chosen = &element;
            break;
        }
    }
    const auto output = chosen->find("outputFile");
    if (output == chosen->end() || !output->is_string()) return std::nullopt;
    // The output file is named relative to the folder of its metadata file.
    BuiltAPK apk{folder / output->get<std::string>(), std::nullopt};
    if (const auto id = json.find("applicationId"); id != json.end() && id->is_string())
        apk.applicationID = id->get<std::string>();
    return apk;
}

std::optional<BuiltAPK> builtAPK(const fs::path& root, const std::string& module,
                                 const std::optional<std::string>& flavor, const std::string& buildType) {
    const auto outputs = moduleFolder(root, module) / "build" / "outputs" / "apk";
    std::error_code error;
    fs::recursive_directory_iterator entries(outputs, fs::directory_options::skip_permission_denied, error);
    // Also the way out when nothing has been built yet and the outputs folder doesn't exist.
    if (error) return std::nullopt;
    const auto variant = variantName(flavor, buildType);
    std::optional<BuiltAPK> newest;
    fs::file_time_type newestDate = fs::file_time_type::min();
    for (auto it = entries; it != fs::recursive_directory_iterator(); it.increment(error)) {
        // A failed step ends the search but keeps the best match found so far.
        if (error) break;
        if (it->path().filename() != "output-metadata.json") continue;
        const auto bytes = paths::readContents(it->path());
        if (!bytes) continue;
        // Only an absent flavour relaxes the match; an empty string still demands the exact
        // variant name.
        auto apk = parseOutputMetadata(*bytes, it->path().parent_path(), variant, !flavor.has_value());
        if (!apk) continue;
        std::error_code dateError;
        auto date = fs::last_write_time(it->path(), dateError);
        if (dateError) date = fs::file_time_type::min();
        // The date compared is that of the metadata file. The first match is taken whatever its
        // date, since an unreadable date counts as the oldest possible; on a tie the earlier find
        // stays.
        if (!newest || date > newestDate) {
            newest = std::move(apk);
            newestDate = date;
        }
    }
    return newest;
}

// Compiler errors are gathered in a first pass and Gradle's own explanation in a second, so the
// cut to 40 lines drops the explanation before the compiler errors.
std::vector<std::string> errorLines(const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    for (const auto& line : lines)
        if (line.starts_with("e: ") || gradleContains(line, "error:")) result.push_back(line);
    bool inSection = false;
    for (const auto& line : lines) {
        const auto trimmed = text::trimmedBlanks(line);
        // A log can hold several such sections; this heading opens one again after an earlier one
        // was closed.
        if (trimmed == "* What went wrong:") {
            inSection = true;
        } else if (inSection) {
            if (trimmed.starts_with("* Try:") || trimmed.starts_with("* Exception is:") ||
                trimmed.starts_with("BUILD FAILED"))
                inSection = false;
            else if (!trimmed.empty())
                addOnce(result, trimmed);
        }
    }
    if (result.size() > 40) result.resize(40);
    return result;
}

}  // namespace tolvane::Gradle
