// simctl's app, pasteboard and URL commands and the readings of their
// answers.
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "protocols/plist/PropertyListText.h"
#include "simulator/Simctl.h"

namespace tolvane {

// simctl hands a variable to the app it launches only when its name begins with SIMCTL_CHILD_, and
// takes the prefix off on the way. So {"MODE": "test"} becomes SIMCTL_CHILD_MODE=test here and
// reaches the app as MODE=test.
std::map<std::string, std::string> simctlChildEnvironment(const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> prefixed;
    for (const auto& [name, value] : environment) prefixed.emplace("SIMCTL_CHILD_" + name, value);
    return prefixed;
}

namespace Simctl {

namespace {

// A missing key and an item that isn't a string both give nothing, so callers can chain fallbacks
// with value_or.
std::optional<std::string> textItem(const PlistDictionary& dictionary, std::string_view key) {
    const PropertyList* item = dictionary.find(key);
    if (!item || !item->string()) return std::nullopt;
    return *item->string();
}

// Empty only when the key is absent. An item that is there but doesn't read as true gives false,
// and then the caller's value_or default does not apply.
std::optional<bool> flagItem(const PlistDictionary& dictionary, std::string_view key) {
    const PropertyList* item = dictionary.find(key);
    if (!item) return std::nullopt;
    return plistFlag(*item);
}

// The pieces between separators, empty ones dropped.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    // The pieces are views into `text`, so the string behind it must outlive them.
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        // Without a further separator find() gives npos; held at the size, the rest becomes the
        // last piece. "a::b" gives "a", then an empty piece that is dropped, then "b".
        auto end = std::min(text.find(separator), text.size());
        if (end > 0) pieces.push_back(text.substr(0, end));
        // Skips the separator too, but never more than is left: remove_prefix past the end is
        // undefined.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return pieces;
}

}  // namespace

std::optional<std::string> bundleIdentifier(const std::filesystem::path& appFolder) {
    const auto contents = paths::readContents(appFolder / "Info.plist");
    if (!contents) return std::nullopt;
    const std::vector<std::uint8_t> bytes(contents->begin(), contents->end());
    // A file that isn't a property list, one whose root isn't a dictionary and one without the
    // identifier all end the same way, with nothing.
    try {
        auto info = readPropertyListAnyForm(bytes);
        return info.dictionary() ? textItem(*info.dictionary(), "CFBundleIdentifier") : std::nullopt;
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
}

// A failed install throws from run(). The identifier is read from the app folder at `path`, not
// from simctl's answer, so an empty result means the app went in but its identifier couldn't be
// read.
std::optional<std::string> install(const std::string& udid, const std::string& path) {
    run({"install", udid, path}, installTimeout);
    return bundleIdentifier(path);
}

std::optional<std::int64_t> launch(const std::string& udid, const std::string& bundleID,
                                   const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment, bool terminateExisting) {
    // The order matters to simctl: its own options come before the device, and whatever follows
    // the bundle identifier is passed to the app as its arguments.
    std::vector<std::string> words{"launch"};
    if (terminateExisting) words.push_back("--terminate-running-process");
    words.push_back(udid);
    words.push_back(bundleID);
    words.insert(words.end(), arguments.begin(), arguments.end());
    auto output = run(words, 60, std::nullopt, simctlChildEnvironment(environment));
    return launchedProcessID(output.stdoutText());
}

void uninstall(const std::string& udid, const std::string& bundleID) { run({"uninstall", udid, bundleID}, 90); }

std::vector<DeviceCtl::AppInfo> apps(const std::string& udid) {
    auto output = run({"listapps", udid}, 30);
    return appInfos(output.stdout);
}

// An app that wasn't running is already in the state the caller wants, so that one failure is
// swallowed. Any other is thrown on unchanged.
void terminate(const std::string& udid, const std::string& bundleID) {
    try {
        run({"terminate", udid, bundleID}, 30);
    } catch (const Failure& failure) {
        if (failure.output().find("found nothing to terminate") == std::string::npos) throw;
    }
}

void wakeTV(const std::string& udid) {
    // With -k, launchctl kills a running instance of the service first, so it is restarted even
    // when it was already up.
    run({"spawn", udid, "launchctl", "kickstart", "-k", "system/com.apple.PineBoard"}, 30);
}

// The text goes in as pbcopy's standard input, not as an argument. pasteboard() passes the same
// encoding environment, so that both directions agree on how the bytes are read.
void setPasteboard(const std::string& udid, const std::string& text) {
    run({"pbcopy", udid}, 15, std::vector<std::uint8_t>(text.begin(), text.end()), textEncodingEnvironment());
}

std::string pasteboard(const std::string& udid) {
    return run({"pbpaste", udid}, 15, std::nullopt, textEncodingEnvironment()).stdoutText();
}

void openURL(const std::string& udid, const std::string& url) { run({"openurl", udid, url}, 30); }

std::filesystem::path dataContainer(const std::string& udid, const std::string& bundleID) {
    auto output = run({"get_app_container", udid, bundleID, "data"}, 30);
    // The path is printed with a line end, which would otherwise become part of the folder's name.
    return std::filesystem::path(text::trimmed(output.stdoutText()));
}

// Reads the process number after the last colon of the last non-empty line: "com.example.app:
// 4242" gives 4242. Anything other than one whole number there gives nothing.
std::optional<std::int64_t> launchedProcessID(std::string_view output) {
    // Kept in a local because the views taken below point into it.
    std::string answer = text::trimmed(text::fromBytesLossy(output));
    auto lines = nonEmptyPieces(answer, '\n');
    if (lines.empty()) return std::nullopt;
    auto pieces = nonEmptyPieces(lines.back(), ':');
    if (pieces.empty()) return std::nullopt;
    // Blanks go, line ends other than the line feed stay (and spoil it).
    std::string_view number = pieces.back();
    auto first = number.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    number = number.substr(first, number.find_last_not_of(" \t") - first + 1);
    bool plus = number.starts_with('+');
    if (plus) number.remove_prefix(1);
    // from_chars reads a minus sign but no plus, so one plus is removed by hand. "+42" then gives
    // 42, while "++42", "+-42" and a lone "+" are refused.
    if (number.empty() || number.starts_with('+') || (plus && number.starts_with('-'))) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The number must use up the whole piece and fit 64 bits: "42 done" stops at the blank and is
    // refused.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Accepts a real boolean or the strings "1", "yes" and "true", the two words in any case. Other
// strings and other kinds of item read as false.
bool plistFlag(const PropertyList& value) {
    if (const bool* flag = value.boolean()) return *flag;
    if (const std::string* text = value.string())
        return *text == "1" || text::equalsCaseInsensitive(*text, "yes") || text::equalsCaseInsensitive(*text, "true");
    return false;
}

// Gives nothing for an entry that isn't a dictionary and for a hidden app, which keeps both out of
// the listing. `bundleID` is the entry's key and stands in where the entry has no name or
// identifier of its own.
std::optional<DeviceCtl::AppInfo> appInfo(const std::string& bundleID, const PropertyList& entry) {
    const PlistDictionary* item = entry.dictionary();
    if (!item) return std::nullopt;
    // False as well when the type is missing. It supplies the defaults for the three flags below.
    bool userApp = textItem(*item, "ApplicationType") == "User";
    if (flagItem(*item, "IsHidden").value_or(false)) return std::nullopt;
    DeviceCtl::AppInfo app;
    app.name = textItem(*item, "CFBundleDisplayName").value_or(textItem(*item, "CFBundleName").value_or(bundleID));
    app.bundleID = textItem(*item, "CFBundleIdentifier").value_or(bundleID);
    app.version = textItem(*item, "CFBundleShortVersionString");
    if (!app.version) app.version = textItem(*item, "CFBundleVersion");
    app.path = textItem(*item, "Path");
    // An explicit flag wins over the default. A "User" app with no flags comes out removable, a
    // developer app and not first party; any other type comes out the opposite in all three.
    app.isRemovable = flagItem(*item, "IsRemovable").value_or(userApp);
    app.isDeveloperApp = flagItem(*item, "IsDeveloperApp").value_or(userApp);
    app.isFirstParty = flagItem(*item, "IsFirstParty").value_or(!userApp);
    return app;
}

// An answer whose root isn't a dictionary throws, so an empty result means that no entry was worth
// showing. Errors from reading the property list pass through to the caller.
std::vector<DeviceCtl::AppInfo> appInfos(std::span<const std::uint8_t> listApps) {
    auto listing = readPropertyListAnyForm(listApps);
    const PlistDictionary* entries = listing.dictionary();
    if (!entries) throw TolvaneError("simctl listapps answered nothing readable");
    std::vector<DeviceCtl::AppInfo> found;
    for (const auto& [bundleID, entry] : *entries)
        if (auto app = appInfo(bundleID, entry)) found.push_back(std::move(*app));
    // Stable, so apps whose names compare equal keep the order the listing gave them.
    std::stable_sort(found.begin(), found.end(), [](const DeviceCtl::AppInfo& a, const DeviceCtl::AppInfo& b) {
        return text::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return found;
}

std::map<std::string, std::string> textEncodingEnvironment() {
    // The first field is the user's number in hexadecimal: user 501 gives 0x1F5.
    return {{"__CF_USER_TEXT_ENCODING", fmt::format("0x{:X}:0x8000100:0x0", ::getuid())}};
}

}  // namespace Simctl
}  // namespace tolvane
