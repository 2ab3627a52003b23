// "system.txt": which developer tools this computer has and whether they
// answer. Each tool runs as a process, one after the other; one that fails
// or hangs only changes its own line.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "android/ADB.h"
#include "android/ADBAndroidSource.h"
#include "android/AndroidSystemImage.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "platform/Shell.h"
#include "platform/ToolPaths.h"
#include "protocols/plist/PropertyList.h"
#include "xcode/DeveloperDirectory.h"

namespace tolvane::Diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr double probeTimeout = 20;
constexpr std::size_t failureTextLimit = 200;
constexpr const char* coreSimulatorInfo =
    "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/Versions/A/Resources/Info.plist";
constexpr const char* developerDiskImages = "/Library/Developer/DeveloperDiskImages";

std::vector<std::string> splitAt(const std::string& text, std::string_view separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + separator.size();
    }
}

// The first `count` parts of the text split at ", ", joined again.
std::string leadingParts(const std::string& text, std::size_t count) {
    auto all = splitAt(text, ", ");
    all.resize(std::min(all.size(), count));
    return text::joined(all, ", ");
}

std::string coreSimulatorVersion() {
    const auto bytes = paths::readContents(coreSimulatorInfo);
    if (!bytes) return "not installed";
    try {
        const auto list = PropertyList::read(std::string_view(*bytes));
        const auto* dictionary = list.dictionary();
        const auto* version = dictionary ? dictionary->find("CFBundleVersion") : nullptr;
        const auto* text = version ? version->string() : nullptr;
        return text ? *text : "not installed";
    } catch (const std::exception&) {
        return "not installed";
    }
}

std::string diskImages() {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(developerDiskImages, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error || names.empty()) return "none";
    std::sort(names.begin(), names.end());
    return text::joined(names, ", ");
}

}  // namespace

std::string probe(const std::string& path, const std::vector<std::string>& arguments) {
    Shell::Output output;
    try {
        output = Shell::run(path, arguments, std::nullopt, probeTimeout, std::nullopt, false, std::nullopt, nullptr);
    } catch (const std::exception&) {
        return "didn't run";
    }
    const auto text = text::trimmed(output.stdoutText() + output.stderrText());
    if (output.status != 0)
        return "failed (" + std::to_string(output.status) + "): " + text::prefixGraphemes(text, failureTextLimit);
    return text::joined(splitAt(text, "\n"), ", ");
}

std::string systemReport() {
    std::string developerFolder;
    if (const auto choice = DeveloperDirectory::choice()) developerFolder = choice->summary();
    if (developerFolder.empty()) developerFolder = probe("/usr/bin/xcode-select", {"-p"});
    const auto xcode = probe(ToolPaths::xcrun(), {"xcodebuild", "-version"});
    const auto devicectl = probe(ToolPaths::xcrun(), {"devicectl", "--version"});
    const auto coreSimulator = coreSimulatorVersion();
    const auto images = diskImages();

    // With the process environment, the home folder and the real file system.
    const auto sdk = AndroidSDK::locate();

    std::vector<std::string> lines{"Xcode: " + xcode, "Developer folder: " + developerFolder,
                                   "devicectl: " + devicectl, "CoreSimulator: " + coreSimulator,
                                   "Developer disk images: " + images};
    if (sdk.adb)
        lines.push_back("adb: " + *sdk.adb + ", " + leadingParts(probe(*sdk.adb, {"version"}), 2));
    else
        lines.emplace_back("adb: not found");
    if (sdk.emulator) {
        lines.push_back("Android emulator: " + *sdk.emulator + ", " +
                        leadingParts(probe(*sdk.emulator, {"-version"}), 1));
        const auto& root = sdk.installRoot;
        std::vector<std::string> systemImages;
        for (const auto& image : AndroidSystemImage::installed(root, "x86_64"))
            systemImages.push_back(image.pathVersion + " " + std::string(rawValue(image.services)));
        const std::string platformTools = !AndroidSDK::hasPlatformTools(root)              ? "missing"
                                          : AndroidSDK::platformToolsAreForEmulator(root) ? "yes (for the emulator only)"
                                                                                          : "yes";
        lines.push_back("Emulator's SDK: " + root.string() + ", platform-tools " + platformTools +
                        ", platforms " + (AndroidSDK::hasPlatforms(root) ? "yes" : "missing") +
                        ", system images: " +
                        (systemImages.empty() ? std::string("none") : text::joined(systemImages, ", ")));
    } else {
        lines.emplace_back("Android emulator: not found");
    }
    if (sdk.adb)
        for (auto& line : ADBAndroidSource::report()) lines.push_back(std::move(line));
    return text::joined(lines, "\n");
}

}  // namespace tolvane::Diagnostics
