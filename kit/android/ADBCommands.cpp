#include "android/ADBCommands.h"

#include <algorithm>
#include <charconv>
#include <random>

#include "android/ADB.h"
#include "android/ScrcpyConnection.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "platform/Shell.h"

namespace tolvane {

namespace {

constexpr double consoleTimeout = 15;
constexpr double appListTimeout = 60;
constexpr double insertTextTimeout = 15;

std::string_view trimmedColonsAndBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(": \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(": \t") - first + 1);
}

}  // namespace

// adb with the serial and the arguments through the one runner: a missing
// adb, a non-zero status and a cancelled task each fail as the runner says.
Shell::Output ADBCommands::run(const std::vector<std::string>& arguments, const std::string& serial,
                               double timeout) const {
    auto output = ADB::run(arguments, serial, sdk_ ? *sdk_ : AndroidSDK::locate(), timeout);
    this_task::checkCancellation();
    return output;
}

std::vector<std::uint8_t> ADBCommands::execOut(const std::string& command, const std::string& serial,
                                               double timeout) const {
    return run({"exec-out", command}, serial, timeout).stdout;
}

void ADBCommands::push(const std::filesystem::path& file, const std::string& devicePath, const std::string& serial,
                       double timeout) const {
    run({"push", file.string(), devicePath}, serial, timeout);
}

std::string ADBCommands::emulatorConsole(const std::vector<std::string>& arguments, const std::string& serial) const {
    std::vector<std::string> words = {"emu"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const auto reply = run(words, serial, consoleTimeout).stdoutText();
    for (auto line : text::nonEmptyLines(reply))
        if (line.starts_with("KO"))
            throw TolvaneError("The emulator said: " + std::string(trimmedColonsAndBlanks(line.substr(2))));
    return reply;
}

std::vector<DeviceCtl::AppInfo> ADBCommands::listApps(const std::string& serial) const {
    return listApps(serial, ScrcpyConnection::serverJarURL(serial));
}

std::vector<DeviceCtl::AppInfo> ADBCommands::listApps(const std::string& serial,
                                                      const std::optional<std::filesystem::path>& serverJar) {
    if (!serverJar) throw TolvaneError(ScrcpyConnection::missingServerText(serial));
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> draw(0, 4'294'967'294U);
    const auto path = "/data/local/tmp/tolvane-apps-" + std::to_string(draw(device)) + ".jar";
    ADBCommands().push(*serverJar, path, serial, appListTimeout);
    const auto output = ADB::shell(serial,
                                   "CLASSPATH=" + path + " app_process / " + ScrcpyConnection::serverClass + " " +
                                       ScrcpyConnection::serverVersion + " list_apps=true log_level=info",
                                   AndroidSDK::locate(), appListTimeout);
    return androidAppList(output);
}

std::string ADBCommands::insertTextCommand(const std::string& helper, std::size_t byteCount) {
    return "if [ -r " + helper + " ]; then CLASSPATH=/system/framework/uiautomator.jar:" + helper +
           " app_process / com.vantorel.tolvane.InsertText " + std::to_string(byteCount) + "; else echo MISSING; fi";
}

bool ADBCommands::insertText(const std::string& text, const std::string& serial, const std::string& helper) const {
    // Without adb nothing was sent: that is no lost connection.
    const auto sdk = sdk_ ? *sdk_ : AndroidSDK::locate();
    if (!sdk.adb) throw TolvaneError(AndroidSDK::missingMessage());
    const auto output = [&]() -> std::optional<Shell::Output> {
        try {
            return Shell::run(*sdk.adb, {"-s", serial, "shell", "-T", insertTextCommand(helper, text.size())},
                              std::nullopt, insertTextTimeout, text::bytes(text), false, std::nullopt, nullptr);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            return std::nullopt;
        }
    }();
    this_task::checkCancellation();
    // adb relays the device command's status. Its own failures end it with
    // 1, a connection that ended before the command did with 255; 126 and up
    // are the shell's for a program it couldn't run or that a signal ended,
    // as when app_process aborts for a class it can't load. A helper that
    // said nothing then never touched the field.
    if (output && !output->timedOut && output->status >= 126 && output->status < 255 &&
        text::trimmed(output->stdoutText()).empty())
        throw TextHelperWontRun();
    // Whatever became of the text, it may have reached the field.
    if (!output || output->status != 0 || output->timedOut)
        throw TolvaneError::localized(
            LocalizedString("Lost the connection during Android text entry. Check the field before retrying."), std::nullopt,
            true);
    const auto answer = text::trimmed(output->stdoutText());
    if (answer == "INSERTED") return true;
    if (answer == "KEYS") return false;
    if (answer == "MISSING") throw MissingTextHelper();
    throw TolvaneError::localized(LocalizedString("Couldn't confirm the Android text edit. Check the field before retrying."),
                                  std::nullopt, true);
}

std::optional<DeviceCtl::AppInfo> appListEntry(std::string_view line) {
    line = text::trimmedSpacesAndTabs(line);
    if (!line.starts_with("* ") && !line.starts_with("- ")) return std::nullopt;
    const bool system = line[0] == '*';
    line.remove_prefix(2);
    // The package is the last word: a tab parts it from the name as a
    // blank does, and a package name holds neither.
    const auto blank = line.find_last_of(" \t");
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string package(line.substr(blank + 1));
    if (package.find('.') == std::string::npos) return std::nullopt;
    std::string name(text::trimmedSpacesAndTabs(line.substr(0, blank)));
    if (name.empty()) name = package;
    DeviceCtl::AppInfo app;
    app.bundleID = package;
    app.name = std::move(name);
    app.isRemovable = !system;
    app.isDeveloperApp = !system;
    app.isFirstParty = system;
    return app;
}

namespace {

bool startsWithMarker(std::string_view line) {
    line = text::trimmedSpacesAndTabs(line);
    return line.starts_with("* ") || line.starts_with("- ");
}

// The line under an app whose name fills the server's name column: the
// package alone, indented to the column.
bool isWrappedPackage(std::string_view line) {
    const auto trimmed = text::trimmedSpacesAndTabs(line);
    return trimmed.size() < line.size() && !trimmed.empty() && !startsWithMarker(line) &&
           trimmed.find_first_of(" \t") == std::string_view::npos && trimmed.find('.') != std::string_view::npos;
}

}  // namespace

std::vector<DeviceCtl::AppInfo> androidAppList(std::string_view text) {
    std::vector<DeviceCtl::AppInfo> apps;
    const auto lines = text::nonEmptyLines(text);
    for (std::size_t at = 0; at < lines.size(); ++at) {
        std::string line(lines[at]);
        if (startsWithMarker(line) && at + 1 < lines.size() && isWrappedPackage(lines[at + 1]))
            line += " " + std::string(text::trimmedSpacesAndTabs(lines[++at]));
        if (auto app = appListEntry(line)) apps.push_back(std::move(*app));
    }
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) {
        return text::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return apps;
}

std::optional<long long> lastIntegerValue(std::string_view text) {
    std::optional<long long> last;
    for (auto line : text::nonEmptyLines(text)) {
        // The piece after the last colon that has something in it.
        std::string_view piece = line;
        for (auto end = line.size(); end > 0;) {
            const auto colon = line.rfind(':', end - 1);
            const auto candidate = colon == std::string_view::npos ? line.substr(0, end) : line.substr(colon + 1, end - colon - 1);
            if (!candidate.empty() || colon == std::string_view::npos) {
                piece = candidate;
                break;
            }
            end = colon;
        }
        piece = text::trimmedSpacesAndTabs(piece);
        std::string_view digits = piece;
        const bool negative = digits.starts_with('-');
        if (digits.starts_with('+') || negative) digits.remove_prefix(1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        long long value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) continue;
        last = negative ? -value : value;
    }
    return last;
}

}  // namespace tolvane
