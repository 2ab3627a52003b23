// The package manager: pm (and cmd package) list packages, path, install,
// uninstall, clear, query-activities and resolve-activity.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "AndroidPackage.h"
#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace fs = std::filesystem;

namespace {

// The phone's platform, and the oldest one a package may target to install.
constexpr long phoneSdk = 35;
constexpr long lowestInstallableTarget = 24;

// list packages [-3|-s] [-f] [FILTER]
int listPackages(ShellCommand& command) {
    bool third = false, system = false, paths = false;
    std::string filter;
    for (std::size_t k = 3; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a == "-3") third = true;
        else if (a == "-s") system = true;
        else if (a == "-f") paths = true;
        else if (a.front() != '-') filter = a;
    }
    for (auto& p : command.state.packages()) {
        if ((third && p.system) || (system && !p.system)) continue;
        if (!filter.empty() && p.name.find(filter) == std::string::npos) continue;
        command.outLine("package:" + (paths ? p.apkPath + "=" : "") + p.name);
    }
    return 0;
}

int packagePath(ShellCommand& command) {
    auto p = command.state.package(command.arg(2));
    if (!p) return 1;
    return command.outLine("package:" + p->apkPath), 0;
}

// The package's bytes: "-S SIZE" streams them on standard input (exactly
// that many come; the sender then waits for the answer), otherwise the
// last word names a file on the phone. None when that file can't be read.
std::optional<std::string> packageBytes(ShellCommand& command) {
    std::optional<long> streamed;
    std::string file;
    for (std::size_t k = 2; k < command.args.size(); ++k) {
        if (command.args[k] == "-S") streamed = integerWord(command.arg(++k));
        else if (command.args[k].front() != '-') file = command.args[k];
    }
    std::string apk;
    if (streamed) {
        while (apk.size() < std::size_t(std::max(0L, *streamed))) {
            auto bytes = command.io.input();
            if (!bytes) break;
            apk += *bytes;
        }
        return apk;
    }
    auto path = command.state.hostPath(file);
    std::ifstream in(path ? *path : fs::path(), std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int install(ShellCommand& command) {
    const auto apk = packageBytes(command);
    if (!apk) return command.outLine("Failure [INSTALL_FAILED_INVALID_URI]"), 1;
    // The session's copy, which the package manager names when it can't
    // read it.
    const std::string staged = "/data/app/vmdl1874960364.tmp/base.apk";
    const auto reading = androidpackage::readPackage(*apk);
    if (!reading.manifest) {
        if (reading.problem == androidpackage::PackageProblem::badManifest)
            command.outLine("Failure [INSTALL_PARSE_FAILED_MANIFEST_MALFORMED: Failed parse during installPackageLI: " +
                            staged + " (at Binary XML file line #1): No <manifest> tag]");
        else if (reading.problem == androidpackage::PackageProblem::noManifest)
            command.outLine("Failure [INSTALL_PARSE_FAILED_BAD_MANIFEST: Failed parse during installPackageLI: Failed to "
                            "read manifest from " + staged + "]");
        else
            command.outLine("Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse " + staged +
                            ": Failed to load asset path " + staged + "]");
        return 1;
    }
    const auto& manifest = *reading.manifest;
    // The platform the package declares: a target it leaves out is its
    // minimum, a minimum it leaves out is 1 (what aapt builds with no
    // platform to build against). Android 15 runs nothing that needs a newer
    // platform and installs nothing that targets one older than 24.
    const std::string minSdk = manifest.minSdkVersion.empty() ? "1" : manifest.minSdkVersion;
    const std::string targetSdk = manifest.targetSdkVersion.empty() ? minSdk : manifest.targetSdkVersion;
    if (auto min = integerWord(minSdk); min && *min > phoneSdk) {
        command.outLine(fmt::format("Failure [INSTALL_FAILED_OLDER_SDK: Failed parse during installPackageLI: {} (at "
                                    "Binary XML file line #1): Requires newer sdk version #{} (current version is #{})]",
                                    staged, *min, phoneSdk));
        return 1;
    }
    if (auto target = integerWord(targetSdk); target && *target < lowestInstallableTarget) {
        command.outLine(fmt::format("Failure [INSTALL_FAILED_DEPRECATED_SDK_VERSION: App package must target at least "
                                    "SDK version {}, but found {}]",
                                    lowestInstallableTarget, *target));
        return 1;
    }
    const std::string label = manifest.label.empty() ? manifest.package : manifest.label;
    command.state.install({manifest.package, "/data/app/~~tolvane==/" + manifest.package + "-1/base.apk", false, label,
                           manifest.launcherActivity, manifest.versionCode.empty() ? "0" : manifest.versionCode,
                           manifest.versionName, minSdk, targetSdk, manifest.linkSchemes});
    fs::create_directories(command.state.fsRoot() / "data/data" / manifest.package);
    command.outLine("Success");
    return 0;
}

int uninstall(ShellCommand& command) {
    const std::string package = command.args.back();
    if (!command.state.uninstall(package)) {
        command.outLine("Failure [DELETE_FAILED_INTERNAL_ERROR]");
        return 1;
    }
    command.screen.forceStop(package);
    command.outLine("Success");
    return 0;
}

int clear(ShellCommand& command) {
    command.screen.forceStop(command.arg(2));
    return command.outLine("Success"), 0;
}

// One launcher activity as query-activities lists it.
void printActivity(ShellCommand& command, const InstalledPackage& p, bool brief) {
    const std::string activity = p.activity.front() == '.' ? p.name + p.activity : p.activity;
    if (brief) {
        command.outLine("priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=false");
        command.outLine(p.name + "/" + (p.activity.front() == '.' ? p.activity : activity));
        return;
    }
    command.outLine("Activity #0:");
    command.outLine("  priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=false");
    command.outLine("  ActivityInfo:");
    command.outLine("    name=" + activity);
    command.outLine("    packageName=" + p.name);
    command.outLine("    enabled=true exported=true directBootAware=false");
}

// query-activities and resolve-activity [--brief] [intent options] [PACKAGE]:
// the launcher activities (of the package), resolve-activity only the first.
int activities(ShellCommand& command) {
    const auto& args = command.args;
    std::string package;
    for (std::size_t k = 2; k < args.size(); ++k) {
        if (args[k] == "-a" || args[k] == "-c" || args[k] == "-d" || args[k] == "--user") ++k;
        else if (args[k].front() != '-') package = args[k];
    }
    const bool brief = std::find(args.begin(), args.end(), "--brief") != args.end();
    bool any = false;
    for (auto& p : command.state.packages()) {
        if (p.activity.empty() || (!package.empty() && p.name != package)) continue;
        any = true;
        printActivity(command, p, brief);
        if (command.arg(1) == "resolve-activity") break;
    }
    if (!any) command.outLine("No activity found");
    return 0;
}

}  // namespace

int packageCommand(ShellCommand& command) {
    const std::string verb = command.arg(1);
    if (verb == "list" && (command.arg(2) == "packages" || command.arg(2) == "package")) return listPackages(command);
    if (verb == "path") return packagePath(command);
    if (verb == "install" || verb == "install-create") return install(command);
    if (verb == "uninstall") return uninstall(command);
    if (verb == "clear") return clear(command);
    if (verb == "query-activities" || verb == "resolve-activity") return activities(command);
    command.io.err("Unknown command: " + verb + "\n");
    return 255;
}

void addPackageCommands(ShellCommandTable& table) { table["pm"] = packageCommand; }

}  // namespace tolvane::androiddevice
