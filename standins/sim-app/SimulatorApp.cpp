// A simulator app as the stand-in simctl launches it: a process whose
// program lies inside the installed app folder, with the arguments and the
// environment the launch gave it, that runs until it is terminated or its
// simulator's folder is gone. It says
// in the simulator's system log that it started.
//
// Launched with the argument "-TolvaneCrash" it crashes at once, and plays
// the system's crash reporter first: it leaves an .ips crash report of
// itself in the stand-in's diagnostic-reports folder (where the host's
// reports of simulator apps go), carrying the simulator's coalition name.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "protocols/plist/PropertyList.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "platform/InstallLayout.h"
#include "xcrun/SystemLog.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct AppPlaces {
    fs::path executable;
    std::string udid;
    fs::path home;  // the stand-in's simulators folder
};

// The simulators folder from where the program lies: an installed app's
// below "devices/<UDID>/", a system app's below "RuntimeRoots/".
std::optional<AppPlaces> appPlaces() {
    const auto program = tolvane::InstallLayout::programPath();
    const char* udid = std::getenv("SIMULATOR_UDID");
    if (!program || !udid || !*udid) return std::nullopt;
    AppPlaces places;
    places.executable = *program;
    places.udid = udid;
    fs::path prefix;
    for (auto piece = places.executable.begin(); piece != places.executable.end(); ++piece) {
        if (*piece == "RuntimeRoots" || (*piece == "devices" && std::next(piece) != places.executable.end() &&
                                         *std::next(piece) == places.udid)) {
            places.home = prefix;
            return places;
        }
        prefix /= *piece;
    }
    return std::nullopt;
}

std::string infoText(const fs::path& bundle, const char* key, const std::string& fallback) {
    const auto bytes = tolvane::paths::readContents(bundle / "Info.plist").value_or("");
    try {
        const auto list = tolvane::PropertyList::read(bytes);
        if (const auto* info = list.dictionary())
            if (const auto* value = info->find(key); value && value->string()) return *value->string();
    } catch (const std::exception&) {
    }
    return fallback;
}

std::string localStamp(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string newIncident() {
    std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid()));
    static const char* digits = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
        id += digits[std::rand() % 16];
    }
    return id;
}

// The report, first line and body, as the system writes an app's crash.
void writeCrashReport(const AppPlaces& places) {
    const auto bundle = places.executable.parent_path();
    const auto name = places.executable.filename().string();
    const auto bundleID = infoText(bundle, "CFBundleIdentifier", name);
    const auto version = infoText(bundle, "CFBundleShortVersionString", "1.0");
    const auto build = infoText(bundle, "CFBundleVersion", "1");
    const auto incident = newIncident();
    const auto captured = localStamp("%Y-%m-%d %H:%M:%S.00 %z");
    const json header = {{"app_name", name},         {"timestamp", captured},  {"app_version", version},
                         {"build_version", build},   {"bug_type", "309"},      {"bundleID", bundleID},
                         {"os_version", "iPhone OS 27.0 (25A5000)"},           {"name", name},
                         {"incident_id", incident},  {"is_first_party", 0},    {"share_with_app_devs", 0}};
    const long pid = ::getpid();
    const json frames = json::array({
        {{"imageOffset", 37898}, {"symbol", "__pthread_kill"}, {"symbolLocation", 10}, {"imageIndex", 1}},
        {{"imageOffset", 494650}, {"symbol", "abort"}, {"symbolLocation", 123}, {"imageIndex", 2}},
        {{"imageOffset", 16180}, {"imageIndex", 0}},
        {{"imageOffset", 15872}, {"imageIndex", 0}},
    });
    const json body = {
        {"procName", name},
        {"procPath", places.executable.string()},
        {"pid", pid},
        {"captureTime", captured},
        {"incident", incident},
        {"parentProc", "launchd_sim"},
        {"coalitionName", "com.apple.CoreSimulator.SimDevice." + places.udid},
        {"bundleInfo",
         {{"CFBundleIdentifier", bundleID}, {"CFBundleShortVersionString", version}, {"CFBundleVersion", build}}},
        {"exception",
         {{"type", "EXC_CRASH"}, {"signal", "SIGABRT"}, {"codes", "0x0000000000000000, 0x0000000000000000"}}},
        {"termination",
         {{"namespace", "SIGNAL"}, {"code", 6}, {"indicator", "Abort trap: 6"}, {"byProc", name}, {"byPid", pid}}},
        {"asi", {{"libsystem_c.dylib", {"abort() called"}}}},
        {"faultingThread", 0},
        {"threads", json::array({{{"triggered", true}, {"queue", "com.apple.main-thread"}, {"frames", frames}}})},
        {"usedImages",
         json::array({{{"source", "P"}, {"arch", "x86_64"}, {"base", 4294967296ULL}, {"name", name},
                       {"path", places.executable.string()}},
                      {{"source", "P"}, {"arch", "x86_64"}, {"base", 140703128616960ULL},
                       {"name", "libsystem_kernel.dylib"}, {"path", "/usr/lib/system/libsystem_kernel.dylib"}},
                      {{"source", "P"}, {"arch", "x86_64"}, {"base", 140703127568384ULL},
                       {"name", "libsystem_c.dylib"}, {"path", "/usr/lib/system/libsystem_c.dylib"}}})},
    };
    const auto file = places.home / "DiagnosticReports" / (name + "-" + localStamp("%Y-%m-%d-%H%M%S") + ".ips");
    try {
        tolvane::writeOwnerOnlyFile(file, header.dump() + "\n" + body.dump(2) + "\n");
    } catch (const std::system_error&) {
        // A crash report that can't be written is simply not there.
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto places = appPlaces();
    bool crash = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-TolvaneCrash") crash = true;
    if (places) {
        const auto runtime = places->home / "devices" / places->udid / "runtime";
        tolvane::standin::appendSystemLog(
            runtime, {places->executable.string(), ::getpid(), "Default", "", "",
                      std::string(crash ? "Started, about to crash (-TolvaneCrash)" : "Started")});
        if (crash) {
            writeCrashReport(*places);
            ::signal(SIGABRT, SIG_DFL);
            std::abort();
        }
    }
    // It runs until it is terminated, or until its simulator's folder is
    // gone (the simulator deleted, or the test that made it over), since
    // nothing else would ever end it.
    if (!places)
        for (;;) pause();
    std::error_code ignored;
    while (fs::exists(places->executable, ignored) || ignored) {
        ignored.clear();
        ::sleep(1);
    }
    return 0;
}
