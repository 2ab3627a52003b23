#pragma once
// Reading an Android Gradle project without running Gradle: its root, its
// application modules and flavours, its display name, the variant and task
// names, the environment its wrapper runs in, the APK a build wrote, and the
// error lines of Gradle's output. Nothing here starts a process, writes a
// file or throws: whatever is missing or unreadable gives an empty or absent
// result, and the caller decides what that means. Paths are taken as given
// (no tilde is expanded here).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::Gradle {

struct BuiltAPK {
    std::filesystem::path path;
    std::optional<std::string> applicationID;

    bool operator==(const BuiltAPK&) const = default;
};

// The folder itself when it holds gradlew and a settings or build script,
// else its "android" subfolder when that does, else none.
std::optional<std::filesystem::path> root(const std::filesystem::path& folder);
bool isGradleRoot(const std::filesystem::path& folder);
// Whether the root has at least one application module.
bool isAndroidApp(const std::filesystem::path& root);
// rootProject.name from the settings script, else the folder's name (the
// folder above for a root named "android").
std::string projectName(const std::filesystem::path& root);
// The modules that apply the Android application plugin, in settings order;
// the empty name stands for the root project.
std::vector<std::string> appModules(const std::filesystem::path& root);
std::vector<std::string> flavors(const std::filesystem::path& root, const std::string& module);

std::string variantName(const std::optional<std::string>& flavor, const std::string& buildType);
std::string assembleTask(const std::string& module, const std::optional<std::string>& flavor,
                         const std::string& buildType);

// The wrapper's environment: `base` with the Android Studio runtime as
// JAVA_HOME when `base` names no JDK and one is installed, ANDROID_HOME set to the SDK's root when
// empty and that folder exists, and a default PATH when none is given.
std::map<std::string, std::string> environment(const std::optional<std::filesystem::path>& sdkRoot,
                                               const std::map<std::string, std::string>& base,
                                               const std::filesystem::path& home);
std::optional<std::string> studioJavaHome(const std::filesystem::path& home);

std::optional<BuiltAPK> builtAPK(const std::filesystem::path& root, const std::string& module,
                                 const std::optional<std::string>& flavor, const std::string& buildType);
std::optional<std::string> buildScript(const std::filesystem::path& root, const std::string& module);
std::filesystem::path moduleFolder(const std::filesystem::path& root, const std::string& module);

// The application ids a module's build script can produce: the first
// applicationId, then it with each applicationIdSuffix, then with each pair
// of different suffixes; each once.
std::vector<std::string> applicationIDs(std::string_view script);
// The quoted values that follow the key pattern (a regular expression) in
// the text, in order: `key = "v"`, `key "v"` and `key("v")` alike.
std::vector<std::string> quotedValues(std::string_view keyPattern, std::string_view text);

// The error lines among the last lines of a Gradle run's output (at most 40).
std::vector<std::string> errorLines(const std::vector<std::string>& lines);

// The readers of script and metadata texts, for the operations above and
// their tests.
std::vector<std::string> moduleIncludes(std::string_view settings);
bool appliesApplicationPlugin(std::string_view script);
std::vector<std::string> flavorNames(std::string_view script);
std::optional<BuiltAPK> parseOutputMetadata(std::string_view bytes, const std::filesystem::path& folder,
                                            const std::string& variant, bool anyFlavor);

}  // namespace tolvane::Gradle
