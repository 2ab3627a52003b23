#include "xcode/DeviceCtl.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "platform/Shell.h"
#include "platform/ToolPaths.h"

namespace tolvane::DeviceCtl {

using nlohmann::json;

std::size_t AppInfo::hashValue() const {
    return hashFields(bundleID, name, version, path, isRemovable, isDeveloperApp, isFirstParty);
}

void to_json(json& j, const AppInfo& app) {
    j = json::object();
    j["bundleID"] = app.bundleID;
    j["name"] = app.name;
    if (app.version) j["version"] = *app.version;
    if (app.path) j["path"] = *app.path;
    j["isRemovable"] = app.isRemovable;
    j["isDeveloperApp"] = app.isDeveloperApp;
    j["isFirstParty"] = app.isFirstParty;
}

void from_json(const json& j, AppInfo& app) {
    auto optionalText = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return std::nullopt;
        return it->get<std::string>();
    };
    app.bundleID = j.at("bundleID").get<std::string>();
    app.name = j.at("name").get<std::string>();
    app.version = optionalText("version");
    app.path = optionalText("path");
    app.isRemovable = j.at("isRemovable").get<bool>();
    app.isDeveloperApp = j.at("isDeveloperApp").get<bool>();
    app.isFirstParty = j.at("isFirstParty").get<bool>();
}

namespace {

const auto member = jsonmember::find;
const auto textAt = jsonmember::text;
const auto flagAt = jsonmember::flag;

// A list whose every element is an object; anything else reads as empty.
std::vector<const json*> objectsAt(const json& object, std::string_view key) {
    std::vector<const json*> objects;
    const json* value = member(object, key);
    if (!value || !value->is_array()) return objects;
    for (const auto& element : *value) {
        if (!element.is_object()) return {};
        objects.push_back(&element);
    }
    return objects;
}


// The tool's own words for a failure: its JSON error description, else the
// last line it wrote to standard error, else its status.
TolvaneError failure(const json& document, const Shell::Output& output) {
    const json* description = &document;
    for (const char* key : {"error", "userInfo", "NSLocalizedDescription", "string"}) {
        description = description ? member(*description, key) : nullptr;
    }
    if (description && description->is_string()) return TolvaneError(description->get<std::string>());

    std::string stderrText = output.stderrText();
    std::string_view rest = stderrText;
    std::string_view lastLine;
    while (!rest.empty()) {
        auto newline = rest.find('\n');
        auto line = rest.substr(0, newline);
        if (!line.empty()) lastLine = line;
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    }
    // The tool labels its line "Error:" (or "ERROR:"), as the answer that
    // carries it does already.
    constexpr std::string_view label = "error:";
    if (lastLine.size() > label.size() &&
        std::equal(label.begin(), label.end(), lastLine.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
        lastLine.remove_prefix(label.size());
        while (lastLine.starts_with(' ')) lastLine.remove_prefix(1);
    }
    if (!lastLine.empty()) return TolvaneError(std::string(lastLine));

    return TolvaneError::localized(LocalizedString("devicectl failed (%@)", {std::to_string(output.status)}));
}

std::vector<std::string> deviceWords(std::initializer_list<std::string> words) { return words; }

}  // namespace

std::optional<std::string> urlPath(std::string_view url) {
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    static constexpr std::string_view allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%') {
            if (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2])) return std::nullopt;
            i += 2;
        } else if (allowed.find(url[i]) == std::string_view::npos) {
            return std::nullopt;
        }
    }
    std::string_view rest = url;
    auto colon = rest.find(':');
    auto isSchemeChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
    if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeChar)) {
        rest.remove_prefix(colon + 1);
        if (rest.starts_with("//")) {
            rest.remove_prefix(2);
            rest.remove_prefix(std::min(rest.find_first_of("/?#"), rest.size()));
        }
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            path.push_back(static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    if (!text::isValidUTF8(path)) return std::nullopt;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

json run(const std::vector<std::string>& arguments, double timeout) {
    std::vector<std::string> words{"devicectl"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.insert(words.end(), {"--json-output", "-", "--quiet"});
    auto output = Shell::run(ToolPaths::xcrun(), words, std::nullopt, timeout, std::nullopt, false, std::nullopt,
                             nullptr);

    json document = readJson(output.stdout);
    if (document.is_discarded() || !document.is_object()) document = nullptr;

    if (output.status != 0) throw failure(document, output);
    return jsonmember::object(document, "result");
}

std::optional<std::string> install(const std::string& udid, const std::string& path) {
    auto result = run(deviceWords({"device", "install", "app", "--device", udid, path}), 600);
    auto installed = objectsAt(result, "installedApplications");
    if (installed.empty()) return std::nullopt;
    return textAt(*installed.front(), "bundleID");
}

void launch(const std::string& udid, const std::string& bundleID, bool terminateExisting) {
    std::vector<std::string> words{"device", "process", "launch", "--device", udid};
    if (terminateExisting) words.push_back("--terminate-existing");
    words.push_back(bundleID);
    run(words, 120);
}

void uninstall(const std::string& udid, const std::string& bundleID) {
    run(deviceWords({"device", "uninstall", "app", "--device", udid, bundleID}), 120);
}

std::vector<AppInfo> apps(const std::string& udid) {
    return appInfos(run(deviceWords({"device", "info", "apps", "--device", udid, "--include-all-apps"}), 120));
}

std::vector<ProcessInfo> processes(const std::string& udid) {
    auto result = run(deviceWords({"device", "info", "processes", "--device", udid}), 60);
    std::vector<ProcessInfo> found;
    for (const json* process : objectsAt(result, "runningProcesses")) {
        const auto pid = jsonmember::whole(*process, "processIdentifier");
        auto executable = textAt(*process, "executable");
        if (!pid || !executable) continue;
        found.push_back({*pid, urlPath(*executable).value_or(*executable)});
    }
    return found;
}

void openURL(const std::string& udid, const std::string& url) {
    run(deviceWords({"device", "process", "openURL", "--device", udid, url}), 120);
}

void unpair(const std::string& udid) { run(deviceWords({"manage", "unpair", "--device", udid}), 30); }

bool isLocked(const std::string& udid, double timeout) {
    auto result = run(deviceWords({"device", "info", "lockState", "--device", udid}), timeout);
    return flagAt(result, "passcodeRequired").value_or(false);
}

std::optional<std::string> coreDeviceIdentifier(const DeviceIdentifier& udid) {
    auto result = run(deviceWords({"list", "devices"}), 60);
    for (const json* device : objectsAt(result, "devices")) {
        const json* hardware = member(*device, "properties");
        hardware = hardware ? member(*hardware, "hardware") : nullptr;
        auto deviceUDID = hardware ? textAt(*hardware, "udid") : std::nullopt;
        if (!deviceUDID) {
            const json* properties = member(*device, "hardwareProperties");
            deviceUDID = properties ? textAt(*properties, "udid") : std::nullopt;
        }
        // Matched exactly as the listing tells it.
        if (deviceUDID == udid.text()) return textAt(*device, "identifier");
    }
    return std::nullopt;
}

std::vector<AppInfo> appInfos(const json& result) {
    std::vector<AppInfo> found;
    for (const json* object : objectsAt(result, "apps")) {
        if (auto app = appInfo(*object)) found.push_back(std::move(*app));
    }
    std::stable_sort(found.begin(), found.end(), [](const AppInfo& a, const AppInfo& b) {
        return text::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return found;
}

std::optional<AppInfo> appInfo(const json& object) {
    auto bundleID = textAt(object, "bundleIdentifier");
    if (!bundleID) return std::nullopt;
    AppInfo app;
    app.bundleID = *bundleID;
    app.name = textAt(object, "name").value_or(*bundleID);
    app.version = textAt(object, "version");
    app.path = textAt(object, "url");
    app.isRemovable = flagAt(object, "removable").value_or(true);
    app.isDeveloperApp = flagAt(object, "builtByDeveloper").value_or(false);
    app.isFirstParty = flagAt(object, "defaultApp").value_or(bundleID->starts_with("com.apple."));
    return app;
}

}  // namespace tolvane::DeviceCtl
