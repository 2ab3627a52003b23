#include "AppProcess.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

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

std::optional<std::string> zipEntry(zip_t* archive, const std::string& name) {
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[64 * 1024];
    zip_int64_t n = 0;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, std::size_t(n));
    zip_fclose(file);
    if (n < 0) return std::nullopt;
    return bytes;
}

// A little-endian u4 of the dex at the offset; none past its end.
std::optional<std::uint32_t> dexWord(std::string_view dex, std::uint64_t at) {
    if (at + 4 > dex.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(dex[at + std::size_t(i)]);
    return value;
}

// The runtime opens a dex only when its header holds: the magic of a
// version it reads, its own size, the byte order it was written in and the
// Adler-32 checksum of everything after the checksum itself.
bool dexOpens(std::string_view dex) {
    constexpr std::size_t headerSize = 0x70;
    if (dex.size() < headerSize || dex.substr(0, 5) != "dex\n0" || dex[5] != '3' || dex[6] < '5' || dex[6] > '9' ||
        dex[7] != '\0')
        return false;
    if (dexWord(dex, 32) != dex.size() || dexWord(dex, 36) != headerSize || dexWord(dex, 40) != 0x12345678u) return false;
    const auto* bytes = reinterpret_cast<const Bytef*>(dex.data());
    return dexWord(dex, 8) == std::uint32_t(adler32(adler32(0, nullptr, 0), bytes + 12, uInt(dex.size() - 12)));
}

// The dex defines the class of that descriptor ("Lcom/x/Y;"): one of its
// class definitions names the type, whose string is the descriptor.
bool dexDefines(std::string_view dex, const std::string& descriptor) {
    const auto strings = dexWord(dex, 0x38), stringsAt = dexWord(dex, 0x3C);
    const auto types = dexWord(dex, 0x40), typesAt = dexWord(dex, 0x44);
    const auto classes = dexWord(dex, 0x60), classesAt = dexWord(dex, 0x64);
    if (!strings || !stringsAt || !types || !typesAt || !classes || !classesAt) return false;
    for (std::uint64_t i = 0; i < *classes; ++i) {
        const auto type = dexWord(dex, *classesAt + i * 32);
        if (!type || *type >= *types) continue;
        const auto string = dexWord(dex, *typesAt + std::uint64_t(*type) * 4);
        if (!string || *string >= *strings) continue;
        const auto data = dexWord(dex, *stringsAt + std::uint64_t(*string) * 4);
        if (!data) continue;
        // The string's length in UTF-16 units (ULEB128), then its bytes and a 0.
        std::uint64_t at = *data;
        while (at < dex.size() && (static_cast<unsigned char>(dex[at]) & 0x80)) ++at;
        ++at;
        if (at + descriptor.size() < dex.size() && dex.substr(at, descriptor.size()) == descriptor &&
            dex[at + descriptor.size()] == '\0')
            return true;
    }
    return false;
}

// The jar at the host path holds the class as a phone's runtime finds it:
// defined in its classes.dex, which opens. Class files are never loaded.
bool jarHolds(const std::filesystem::path& jar, const std::string& className) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(jar.c_str(), ZIP_RDONLY, &error));
    if (!archive) return false;
    std::string descriptor = "L" + className + ";";
    std::replace(descriptor.begin(), descriptor.end(), '.', '/');
    const auto dex = zipEntry(archive.get(), "classes.dex");
    return dex && dexOpens(*dex) && dexDefines(*dex, descriptor);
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
    // The runtime's start outlasts the injection of input already received.
    phone.inputBacklog().waitForEarlier(std::chrono::seconds(5));
    return runDeviceHelper(phone, className, present, arguments, io);
}

}  // namespace tolvane::androiddevice
