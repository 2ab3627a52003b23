#include "apptools/BuildAndRunTool.h"

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/AppTarget.h"
#include "build/BuildRunner.h"
#include "build/Gradle.h"
#include "devices/DeviceRecord.h"
#include "foundation/HomeTilde.h"
#include "foundation/HostWords.h"
#include "foundation/TolvaneError.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What build_and_run is given; its check before the user is asked reads the
// same.
struct BuildAndRunArguments {
    std::optional<std::string> device;
    std::string projectPath;  // as the agent wrote it
    std::optional<std::string> scheme;
    std::string configuration;
    std::optional<std::string> module;  // Android: the Gradle module
    static BuildAndRunArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("project_path", arguments).value_or(""),
                stringArgument("scheme", arguments), stringArgument("configuration", arguments).value_or("Debug"),
                stringArgument("module", arguments)};
    }
};

// An Android device builds only a Gradle project: its folder has gradlew.
void checkGradleProject(const DeviceRecord& record, const std::string& projectPath) {
    if (!Gradle::root(expandingTilde(projectPath)))
        throw TolvaneError(record.name +
                               " is an Android device: build_and_run builds an Android Studio project for it, and " +
                               projectPath +
                               " has no gradlew. Give the project's folder (the one with gradlew), or install_app "
                               "an .apk.",
                           ToolErrorCode::notFound, false);
}

// A device of Apple's builds an Xcode project: a path that holds none is
// refused with what to give instead.
template <class F>
auto withXcodeProjectHint(F&& run) -> decltype(run()) {
    try {
        return run();
    } catch (const TolvaneError& error) {
        if (error.code() != ToolErrorCode::notFound || !error.message().starts_with("No .xcworkspace or .xcodeproj"))
            throw;
        throw TolvaneError(error.message() +
                               ". Give project_path an .xcodeproj or .xcworkspace, or the folder that holds one "
                               "(list_projects lists the projects on " TOLVANE_THIS_COMPUTER ").",
                           ToolErrorCode::notFound, false);
    }
}

}  // namespace

bool buildAndRunCheck(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = BuildAndRunArguments::read(json);
    auto& host = *context.host;
    // The device as listed now, without starting anything. None by that name
    // is the call's end; one that can't be told yet the call itself finds out.
    std::optional<DeviceRecord> record;
    try {
        record = device(arguments.device, true, host);
    } catch (const TolvaneError& error) {
        if (error.code() == ToolErrorCode::deviceNotFound) throw;
        return true;
    }
    const auto& projectPath = arguments.projectPath;
    if (record->isAndroid())
        checkGradleProject(*record, projectPath);
    else
        withXcodeProjectHint([&] { host.buildRunner().checkXcodeProject(projectPath); });
    return true;
}

std::vector<MCPContent> buildAndRunTool(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = BuildAndRunArguments::read(json);
    auto& host = *context.host;
    const auto resolvedDevice = deviceAndEngine(arguments.device, host);
    const auto& record = resolvedDevice.first;
    // The runner gets the path as the agent wrote it; only the Gradle check
    // below looks at it with "~" expanded.
    const auto& projectPath = arguments.projectPath;
    const auto& scheme = arguments.scheme;
    const auto& configuration = arguments.configuration;

    BuildResult result;
    if (record.isAndroid()) {
        checkGradleProject(record, projectPath);
        result = host.buildRunner().buildAndRunGradle(projectPath, arguments.module, scheme, configuration,
                                                      AppTarget(record));
    } else {
        result = withXcodeProjectHint([&] {
            return host.buildRunner().buildAndRun(projectPath, scheme, configuration, record.udid.text(),
                                                  record.isSimulator());
        });
    }

    if (!result.succeeded) throw TolvaneError(result.summary);
    host.markAgentAction(record);
    return {MCPContent::makeText(result.summary)};
}

}  // namespace tolvane::TolvaneTools
