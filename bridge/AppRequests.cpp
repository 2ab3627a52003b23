#include "AppRequests.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "ErrorDescription.h"
#include "InstrumentsRequests.h"
#include "RequestFrame.h"
#include "RequestHandlers.h"
#include "RequestStep.h"
#include "SettingsRequests.h"
#include "foundation/JsonMembers.h"
#include "protocols/dtx/Instruments.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/CoreDeviceControl.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"

namespace tolvane::bridge::requests {

namespace {

namespace cds = quellink::coredevice;
namespace dtx = quellink::dtx;

constexpr auto listAttemptLimit = std::chrono::seconds(8);
constexpr auto launchLimit = std::chrono::seconds(20);
constexpr auto uninstallLimit = std::chrono::seconds(60);
constexpr const char* appDaemon = "dtappserviced";
constexpr std::string_view launchFeature = "com.apple.coredevice.feature.launchapplication";
constexpr std::string_view uninstallFeature = "com.apple.coredevice.feature.uninstallapp";

quellink::Awaitable<cds::AppServiceClient> connectAppService(const session::Tunnel& connection) {
    Link link = connection.link;
    co_return co_await namedStep("appservice: ", connection.rsd.connect<cds::AppServiceClient>(link));
}

quellink::Awaitable<std::vector<cds::AppListEntry>> collect(cds::AppServiceClient& client, PlistDictionary options) {
    std::vector<cds::AppListEntry> entries;
    auto stream = client.listApps(options);
    while (auto entry = co_await stream.next()) entries.push_back(std::move(*entry));
    co_return entries;
}

}  // namespace

quellink::Awaitable<std::vector<cds::AppListEntry>> listApps(const session::Tunnel& connection, AppListFlags flags) {
    const PlistDictionary options =
        cds::appListOptions(flags.appClips, flags.removable, flags.hidden, flags.internal, flags.defaults);
    for (int attempt = 0;; ++attempt) {
        auto client = co_await connectAppService(connection);
        auto entries = co_await namedStep("listapps: ", quellink::withTimeout(collect(client, options), listAttemptLimit));
        if (entries) co_return std::move(*entries);
        if (attempt == 1) throw StepFailure("the device's app service is not responding");
        // The timed-out client is held until the daemon is restarted.
        co_await restartDaemon(connection, appDaemon);
    }
}

nlohmann::json appJson(const cds::AppListEntry& entry) {
    auto optional = [](const std::optional<std::string>& text) { return text ? nlohmann::json(*text) : nlohmann::json(); };
    return {{"bundleIdentifier", entry.bundleIdentifier},
            {"bundleVersion", optional(entry.bundleVersion)},
            {"isDeveloperApp", entry.isDeveloperApp},
            {"isFirstParty", entry.isFirstParty},
            {"isRemovable", entry.isRemovable},
            {"name", entry.name},
            {"path", normalizePath(entry.path)},
            {"version", optional(entry.version)}};
}

LaunchOptions launchOptions(const nlohmann::json& request) {
    LaunchOptions options;
    if (!request.is_object()) return options;
    if (const auto arguments = request.find("arguments"); arguments != request.end() && arguments->is_array())
        for (const auto& argument : *arguments)
            if (argument.is_string()) options.arguments.push_back(PropertyList(argument.get<std::string>()));
    if (const auto environment = request.find("environment"); environment != request.end() && environment->is_object())
        for (const auto& [name, value] : environment->items())
            if (value.is_string()) options.environment.set(name, value.get<std::string>());
    return options;
}

PlistDictionary launchInput(const std::string& bundleId, const LaunchOptions& options, bool terminateExisting,
                            const std::optional<std::string>& url) {
    const std::string platformOptions = PropertyList(PlistDictionary()).xml();
    PlistDictionary launchOptions{
        {"arguments", options.arguments},
        {"environmentVariables", options.environment},
        {"standardIOUsesPseudoterminals", true},
        {"startStopped", false},
        {"terminateExisting", terminateExisting},
        {"user", PlistDictionary{{"active", true}}},
        {"platformSpecificOptions", PropertyList::Data(platformOptions.begin(), platformOptions.end())},
    };
    if (url) launchOptions.set("payloadURL", PlistDictionary{{"relative", *url}});
    PlistDictionary input{
        {"applicationSpecifier", PlistDictionary{{"bundleIdentifier", PlistDictionary{{"_0", bundleId}}}}},
        {"options", launchOptions},
    };
    input.set("standardIOIdentifiers", PlistDictionary());
    return input;
}

std::string launchError(const std::string& bundleId, const std::exception_ptr& failure) {
    const std::string text = libraryDiagnostic(failure);
    return "launch " + bundleId + ": " + errorDescription(text).value_or(text);
}

quellink::Awaitable<nlohmann::json> listAppsRequest(const session::Tunnel& connection) {
    AppListFlags flags{true, true, false, false, true};
    const auto entries = co_await listApps(connection, flags);
    auto list = nlohmann::json::array();
    for (const auto& entry : entries) list.push_back(appJson(entry));
    co_return list;
}

quellink::Awaitable<nlohmann::json> launch(const session::Tunnel& connection, const nlohmann::json& request) {
    const std::string bundleId = requiredString(request, "bundle_id");
    const auto terminateFound = request.find("terminate_existing");
    const bool terminateExisting =
        terminateFound != request.end() && terminateFound->is_boolean() && terminateFound->get<bool>();
    const std::optional<std::string> url = jsonmember::text(request, "url");
    const PropertyList input(launchInput(bundleId, launchOptions(request), terminateExisting, url));
    for (bool restarted = false;; restarted = true) {
        auto client = co_await coreDevice(connection, cds::AppServiceClient::rsdName);
        std::optional<PropertyList> output;
        std::exception_ptr failure;
        try {
            output = co_await quellink::withTimeout(client.invokeWithPlist(launchFeature, input), launchLimit);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) throw StepFailure(launchError(bundleId, failure));
        if (output) {
            const auto* dictionary = output->dictionary();
            const auto* token = dictionary ? dictionary->find("processToken") : nullptr;
            const auto* tokenDictionary = token ? token->dictionary() : nullptr;
            const auto* pid = tokenDictionary ? tokenDictionary->find("processIdentifier") : nullptr;
            const auto value = pid ? pid->int64() : std::nullopt;
            co_return nlohmann::json{{"pid", value ? nlohmann::json(*value) : nlohmann::json()}};
        }
        if (restarted) throw StepFailure("launch timed out (the device's app service is not responding)");
        co_await restartDaemon(connection, appDaemon);
    }
}

quellink::Awaitable<nlohmann::json> terminate(const session::Tunnel& connection, const nlohmann::json& request) {
    const std::string bundleId = requiredString(request, "bundle_id");
    const auto entries = co_await listApps(connection, AppListFlags{});
    const auto app = std::find_if(entries.begin(), entries.end(),
                                  [&](const cds::AppListEntry& entry) { return entry.bundleIdentifier == bundleId; });
    if (app == entries.end()) throw StepFailure(bundleId + " is not installed");
    std::string prefix = normalizePath(app->path);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    // A bundle without a folder of its own would match every process.
    if (prefix.empty()) throw StepFailure(bundleId + " has no bundle path on the device");
    prefix += '/';

    auto client = co_await instruments(connection);
    auto info = co_await namedStep("deviceinfo: ", dtx::DeviceInfoClient::create(client));
    const auto running = co_await namedStep("processes: ", info.runningProcesses());
    std::vector<std::int64_t> pids;
    for (const auto& process : running)
        if (normalizePath(process.realAppName).rfind(prefix, 0) == 0) pids.push_back(process.pid);
    auto control = co_await namedStep("processcontrol: ", dtx::ProcessControlClient::create(client));
    for (const auto pid : pids) {
        const std::string step = "kill " + std::to_string(pid) + ": ";
        co_await namedStep(step.c_str(), control.killApp(pid));
    }
    co_return nlohmann::json{{"pids", pids}};
}

quellink::Awaitable<nlohmann::json> uninstall(const session::Tunnel& connection, const nlohmann::json& request) {
    const std::string bundleId = requiredString(request, "bundle_id");
    auto client = co_await connectAppService(connection);
    const PropertyList input(PlistDictionary{{"bundleIdentifier", bundleId}});
    const bool done =
        co_await namedStep("uninstall: ", quellink::withTimeout(
                                              [](cds::AppServiceClient& service, PropertyList sent) -> quellink::Awaitable<void> {
                                                  co_await service.inner().invokeWithPlist(uninstallFeature, sent);
                                              }(client, input),
                                              uninstallLimit));
    if (!done) throw StepFailure("uninstall timed out");
    co_return nlohmann::json::object();
}

}  // namespace tolvane::bridge::requests
