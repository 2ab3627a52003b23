#pragma once
// An Android virtual device as the SDK's tools write one: "<name>.ini" in
// the AVD home (path, path.rel, target) and "<name>.avd/config.ini" with
// the device's screen, system image and GPU mode. The stand-in SDK, the
// tests and scripts/run make their emulator with it; the defaults make the
// "Pixel 9 API 35" of the stand-in SDK's one system image.
#include <filesystem>
#include <map>
#include <string>

namespace tolvane::emulator {

struct StandInAVD {
    std::string name = "Pixel_9_API_35";
    std::string displayName = "Pixel 9 API 35";
    std::string device = "pixel_9";
    int apiLevel = 35;
    std::string imageFolder = "system-images/android-35/google_apis/x86_64/";
    int width = 1080;
    int height = 2424;
    int density = 420;
    std::string gpuMode = "auto";
    // Further config.ini keys, written after the others (and replacing them).
    std::map<std::string, std::string> extra;
};

// The AVD home as the emulator finds it: $ANDROID_AVD_HOME, else
// $ANDROID_USER_HOME/avd, else ~/.android/avd.
std::filesystem::path emulatorAVDHome();

// Writes the AVD into the home (made when missing); its folder is
// "<home>/<name>.avd". Returns that folder. Throws std::system_error.
std::filesystem::path writeAVD(const std::filesystem::path& home, const StandInAVD& avd = {});

}  // namespace tolvane::emulator
