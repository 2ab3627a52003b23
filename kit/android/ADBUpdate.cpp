#include "android/ADBUpdate.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "android/ADBDevice.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "platform/Shell.h"

namespace tolvane {
namespace {

constexpr const char* downloadAddress = "https://dl.google.com/android/repository/platform-tools-latest-linux.zip";

std::mutex cacheLock;
std::map<std::string, std::optional<ADBUpdate>>& cache() {
    static std::map<std::string, std::optional<ADBUpdate>> entries;
    return entries;
}

bool isSafe(std::string_view path) {
    for (char32_t c : text::toUTF32(path))
        if (!text::isLetterOrDigit(c) && std::u32string_view(U"/._-+@%:,").find(c) == std::u32string_view::npos)
            return false;
    return true;
}

std::string quotedWhenUnsafe(std::string_view text) {
    if (text.empty() || isSafe(text)) return std::string(text);
    return ADB::quote(text);
}

std::string fileKey(const std::string& resolved) {
    struct stat info {};
    std::string size = "-1", modified = "0.0";
    if (::stat(resolved.c_str(), &info) == 0) {
        size = std::to_string(info.st_size);
        modified = std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return resolved + " " + size + " " + modified;
}

}  // namespace

const std::vector<std::int64_t>& ADBUpdate::minimum() {
    static const std::vector<std::int64_t> version{37, 0, 1};
    return version;
}

std::optional<std::vector<std::int64_t>> ADBUpdate::versionNumbers(std::string_view output) {
    for (auto line : text::nonEmptyLines(output)) {
        auto words = text::nonEmptyPieces(line, ' ');
        if (words.size() < 2 || words[0] != "Version") continue;
        auto number = words[1].substr(0, words[1].find('-'));
        std::vector<std::int64_t> numbers;
        for (auto piece : text::nonEmptyPieces(number, '.'))
            if (auto value = ADB::decimal(piece); value && !piece.starts_with('+') && !piece.starts_with('-'))
                numbers.push_back(*value);
        if (numbers.empty()) return std::nullopt;
        return numbers;
    }
    return std::nullopt;
}

bool ADBUpdate::isBelowMinimum(const std::vector<std::int64_t>& version) {
    return std::lexicographical_compare(version.begin(), version.end(), minimum().begin(), minimum().end());
}

std::optional<ADBUpdate> ADBUpdate::needed(const std::string& adb, const std::string& resolved,
                                           const std::vector<std::int64_t>& version, const std::string& home) {
    if (!isBelowMinimum(version)) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < version.size(); ++i) joined += (i ? "." : "") + std::to_string(version[i]);
    return ADBUpdate{joined, commandLine(adb, resolved, home)};
}

std::string ADBUpdate::shellPath(const std::string& path, const std::string& home) {
    if (!home.empty() && path.starts_with(home + "/")) return "~/" + quotedWhenUnsafe(std::string_view(path).substr(home.size() + 1));
    return quotedWhenUnsafe(path);
}

std::string ADBUpdate::commandLine(const std::string& adb, const std::string& resolved, const std::string& home) {
    (void)resolved;  // Linux has no package manager install that updates adb to a current version
    std::string folder;
    if (auto root = AndroidSDK::root(adb))
        folder = root->string();
    else
        folder = home + "/" + AndroidSDK::defaultFolder;
    const auto marker = folder + "/platform-tools/.tolvane-emulator-only";
    const auto newADB = shellPath(folder + "/platform-tools/adb", home);
    // The archive goes to a file of the user's own that mktemp makes, never
    // to a fixed name in the shared temporary folder, where another user's
    // file or link could stand in its place.
    std::string command = std::string("zip=\"$(mktemp)\" && curl -fLo \"$zip\" ") + downloadAddress +
                          " && unzip -oq \"$zip\" -d " + shellPath(folder, home) + " && rm -f \"$zip\" && ";
    std::error_code error;
    if (std::filesystem::exists(marker, error)) command += "rm -f " + shellPath(marker, home) + " && ";
    return command + "{ " + newADB + " kill-server; " + newADB + " start-server; }";
}

std::optional<ADBUpdate> ADBUpdate::check(const AndroidSDK& sdk, const std::string& home) {
    if (!sdk.adb) return std::nullopt;
    std::error_code error;
    auto resolved = std::filesystem::canonical(*sdk.adb, error).string();
    if (error) resolved = *sdk.adb;
    const auto key = fileKey(resolved);
    {
        std::lock_guard guard(cacheLock);
        if (auto it = cache().find(key); it != cache().end()) return it->second;
    }
    const auto found = [&]() -> std::optional<std::vector<std::int64_t>> {
        try {
            auto output = Shell::run(*sdk.adb, {"version"}, std::nullopt, 10, std::vector<std::uint8_t>{}, false,
                                     std::nullopt, nullptr);
            if (output.status == 0 && !output.timedOut) return versionNumbers(output.stdoutText());
        } catch (...) {
        }
        return std::nullopt;
    }();
    if (!found) return std::nullopt;
    auto decision = needed(*sdk.adb, resolved, *found, home);
    std::lock_guard guard(cacheLock);
    cache()[key] = decision;
    return decision;
}

}  // namespace tolvane
