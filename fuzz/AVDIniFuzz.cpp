// Key=value text as AVD files, config.ini and hardware-qemu.ini hold it,
// read into an emulator record. A key is never empty, never a comment and
// never holds a line break; an Android version comes only with a level.
#include <string>

#include "android/AVDFiles.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool hasLineBreak(const std::string& text) {
    for (const char* mark : {"\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"})
        if (text.find(mark) != std::string::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto text = fuzz::text(data, size);
    const auto values = AVDFiles::parseINI(text);
    for (const auto& [key, value] : values) {
        fuzz::check(!key.empty() && key.front() != '#', "a key is neither empty nor a comment");
        fuzz::check(!hasLineBreak(key) && !hasLineBreak(value), "a line break ends a line");
    }
    // The first half as the AVD's ini file, the rest as its config.ini.
    const auto half = text.size() / 2;
    AndroidEmulator emulator("Fuzz_AVD", AVDFiles::parseINI(text.substr(0, half)),
                             AVDFiles::parseINI(text.substr(half)));
    fuzz::check(!emulator.name.empty(), "an emulator has a name");
    fuzz::check(emulator.apiMinorLevel >= 0, "a minor level is never negative");
    fuzz::check(!emulator.osVersion || emulator.apiLevel, "a version comes with a level");
    fuzz::check(!(emulator.isWearOS && emulator.isAndroidTV), "a watch is never a TV");
    fuzz::check(emulator.isWearOS || !emulator.hasRoundScreen, "only a watch is round");
    (void)emulator.isTablet();
    return 0;
}
