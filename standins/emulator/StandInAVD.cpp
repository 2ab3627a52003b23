#include "StandInAVD.h"

#include <fmt/format.h>

#include <cstdlib>

#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"

namespace tolvane::emulator {

std::filesystem::path emulatorAVDHome() {
    if (const char* home = std::getenv("ANDROID_AVD_HOME"); home && *home) return home;
    if (const char* user = std::getenv("ANDROID_USER_HOME"); user && *user) return std::filesystem::path(user) / "avd";
    return paths::home() / ".android" / "avd";
}

std::filesystem::path writeAVD(const std::filesystem::path& home, const StandInAVD& avd) {
    const auto folder = home / (avd.name + ".avd");
    std::filesystem::create_directories(folder);
    const auto relative = (home.filename() / folder.filename()).string();
    writeFileReplacing(home / (avd.name + ".ini"),
                       fmt::format("avd.ini.encoding=UTF-8\npath={}\npath.rel={}\ntarget=android-{}\n",
                                   folder.string(), relative, avd.apiLevel));
    std::map<std::string, std::string> config{
        {"AvdId", avd.name},
        {"PlayStore.enabled", "false"},
        {"abi.type", "x86_64"},
        {"avd.ini.displayname", avd.displayName},
        {"avd.ini.encoding", "UTF-8"},
        {"disk.dataPartition.size", "6442450944"},
        {"hw.accelerometer", "yes"},
        {"hw.cpu.arch", "x86_64"},
        {"hw.device.manufacturer", "Google"},
        {"hw.device.name", avd.device},
        {"hw.gpu.enabled", "yes"},
        {"hw.gpu.mode", avd.gpuMode},
        {"hw.keyboard", "yes"},
        {"hw.lcd.density", std::to_string(avd.density)},
        {"hw.lcd.height", std::to_string(avd.height)},
        {"hw.lcd.width", std::to_string(avd.width)},
        {"hw.ramSize", "2048"},
        {"image.sysdir.1", avd.imageFolder},
        {"tag.display", "Google APIs"},
        {"tag.id", "google_apis"},
    };
    for (const auto& [key, value] : avd.extra) config[key] = value;
    std::string text;
    for (const auto& [key, value] : config) text += key + "=" + value + "\n";
    writeFileReplacing(folder / "config.ini", text);
    return folder;
}

}  // namespace tolvane::emulator
