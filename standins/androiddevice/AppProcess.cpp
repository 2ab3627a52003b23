#include "AppProcess.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "DeviceHelpers.h"
#include "MirrorServer.h"
#include "PhoneDevice.h"
#include "PhoneShell.h"
#include "PhoneState.h"

namespace tolvane::androiddevice {

namespace {

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The jar at the host path holds the class: "com/x/Y.class", or a
// classes.dex that names the type "Lcom/x/Y;".
bool jarHolds(const std::filesystem::path& jar, const std::string& className) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(jar.c_str(), ZIP_RDONLY, &error));
    if (!archive) return false;
    std::string slashed = className;
    std::replace(slashed.begin(), slashed.end(), '.', '/');
    if (zip_name_locate(archive.get(), (slashed + ".class").c_str(), 0) >= 0) return true;
    zip_file_t* dex = zip_fopen(archive.get(), "classes.dex", 0);
    if (!dex) return false;
    std::string bytes;
    char buffer[64 * 1024];
    for (zip_int64_t n; (n = zip_fread(dex, buffer, sizeof buffer)) > 0;) bytes.append(buffer, std::size_t(n));
    zip_fclose(dex);
    return bytes.find("L" + slashed + ";") != std::string::npos;
}

std::vector<std::string> classPathEntries(const std::string& classPath) {
    std::vector<std::string> entries;
    std::size_t from = 0;
    while (from <= classPath.size()) {
        const auto colon = std::min(classPath.find(':', from), classPath.size());
        if (colon > from) entries.push_back(classPath.substr(from, colon - from));
        from = colon + 1;
    }
    return entries;
}

// What the phone's runtime and its crash dumper log when app_process
// aborts because its class is nowhere on the class path.
void logMissingClass(PhoneState& state, const std::string& className, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& found) {
    const int pid = state.newPid();
    const int dumper = state.newPid();
    const double now = PhoneState::now();
    std::string path;
    for (const auto& entry : found) path += (path.empty() ? "" : ",") + fmt::format("zip file \"{}\"", entry);
    const auto notFound = fmt::format(
        "java.lang.ClassNotFoundException: Didn't find class \"{}\" on path: DexPathList[[{}],nativeLibraryDirectories=[/system/lib64, "
        "/system_ext/lib64, /system/lib64, /system_ext/lib64]]",
        className, path);
    std::string commandLine = "app_process / " + className;
    for (const auto& a : arguments) commandLine += " " + a;
    state.log({"main", 'D', "AndroidRuntime", ">>>>>> START com.android.internal.os.RuntimeInit uid 2000 <<<<<<", now, pid});
    state.log({"main", 'E', "appproc", fmt::format("ERROR: could not find class '{}'", className), now, pid});
    state.log({"main", 'F', "app_process", "thread.cc:2564] No pending exception expected: " + notFound, now, pid});
    state.log({"main", 'F', "libc", fmt::format("Fatal signal 6 (SIGABRT), code -1 (SI_QUEUE) in tid {0} (main), pid {0} (main)", pid),
               now, pid});
    const std::string lines[] = {
        "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***",
        "Build fingerprint: '" + state.property("ro.build.fingerprint").value_or("") + "'",
        "Revision: '0'",
        "ABI: 'x86_64'",
        "Cmdline: " + commandLine,
        fmt::format("pid: {0}, tid: {0}, name: main  >>> app_process <<<", pid),
        "uid: 2000",
        "signal 6 (SIGABRT), code -1 (SI_QUEUE), fault addr --------",
        "Abort message: 'No pending exception expected: " + notFound + "'",
    };
    for (const auto& line : lines) state.log({"crash", 'F', "DEBUG", line, now, dumper});
}

}  // namespace

int runAppProcess(PhoneDevice& phone, const std::map<std::string, std::string>& environment,
                  const std::string& className, const std::vector<std::string>& arguments, ShellIO& io) {
    auto& state = phone.state();
    const auto variable = environment.find("CLASSPATH");
    const auto entries = classPathEntries(variable == environment.end() ? std::string() : variable->second);
    // The runtime skips entries that aren't there; the phone's own framework
    // jars always are.
    std::vector<std::string> present;
    bool holds = false;
    for (const auto& entry : entries) {
        if (isFrameworkJar(entry)) {
            present.push_back(entry);
            continue;
        }
        auto host = state.hostPath(entry);
        std::error_code error;
        if (!host || !std::filesystem::is_regular_file(*host, error) || std::filesystem::file_size(*host, error) == 0) continue;
        present.push_back(entry);
        if (className == mirrorServerClass || (isDeviceHelperClass(className) && jarHolds(*host, className))) holds = true;
    }
    if (!holds) {
        logMissingClass(state, className, arguments, present);
        io.err("Aborted \n");
        return 134;
    }
    if (className == mirrorServerClass) return runMirrorServer(phone, arguments, io);
    return runDeviceHelper(phone, className, present, arguments, io);
}

}  // namespace tolvane::androiddevice
