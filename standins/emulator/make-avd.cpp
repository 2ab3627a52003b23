// tolvane-make-avd: writes the stand-in SDK's AVD "Pixel 9 API 35" (or one
// named otherwise) into an AVD home, in the format the SDK's own tools use.
//
//   tolvane-make-avd [--home <AVD home>] [--name <AVD name>]
//
// The home defaults to the one the emulator reads: $ANDROID_AVD_HOME, else
// $ANDROID_USER_HOME/avd, else ~/.android/avd. Prints the AVD's folder.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "StandInAVD.h"

int main(int argc, char** argv) {
    std::filesystem::path home = tolvane::emulator::emulatorAVDHome();
    tolvane::emulator::StandInAVD avd;
    const char* usage = "usage: tolvane-make-avd [--home AVD_HOME] [--name AVD_NAME]\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc || (option != "--home" && option != "--name")) {
            std::fputs(usage, stderr);
            return 64;
        }
        if (option == "--home") {
            home = argv[i + 1];
        } else {
            avd.name = argv[i + 1];
            avd.displayName = avd.name;
            std::replace(avd.displayName.begin(), avd.displayName.end(), '_', ' ');
        }
    }
    try {
        std::printf("%s\n", tolvane::emulator::writeAVD(home, avd).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane-make-avd: %s\n", e.what());
        return 1;
    }
    return 0;
}
