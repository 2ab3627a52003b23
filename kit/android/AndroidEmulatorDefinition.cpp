#include "android/AndroidEmulatorDefinition.h"

#include <system_error>

#include "android/AVDFileOperations.h"
#include "devices/AndroidEmulator.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/SHA1Digest.h"
#include "foundation/Text.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

// Room left for "_<n>" and ".avd" below a file name's 255 bytes, and for
// the emulator's own files that carry the id.
constexpr std::size_t maxAVDIDLength = 96;

const char* configYesNo(bool on) { return on ? "yes" : "no"; }

bool isAVDIDCharacter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool isDisplayNameControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void replaceEveryOccurrence(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string AndroidEmulatorDefinition::configINI() const {
    const bool play = image.services == AndroidSystemImage::Services::googlePlay;
    const auto& abi = image.abi;
    const std::string arch = abi.rfind("arm64", 0) == 0 ? "arm64" : abi;
    const auto network = hardware.network;
    const std::string latency = network == AndroidHardware::Network::umts   ? "umts"
                                : network == AndroidHardware::Network::edge ? "edge"
                                                                            : "none";
    std::string sysdir = image.path();
    replaceEveryOccurrence(sysdir, ";", "/");

    const std::pair<const char*, std::string> lines[] = {
        {"avd.ini.encoding", "UTF-8"},
        {"avd.ini.displayname", cleanName(name)},
        {"AvdId", avdName},
        {"PlayStore.enabled", configYesNo(play)},
        {"abi.type", abi},
        {"hw.cpu.arch", arch},
        {"hw.cpu.ncore", std::to_string(hardware.cores)},
        {"hw.ramSize", std::to_string(hardware.memoryGB * 1024) + "M"},
        {"hw.device.manufacturer", profile.manufacturer},
        {"hw.device.name", profile.id},
        {"hw.lcd.width", std::to_string(profile.width)},
        {"hw.lcd.height", std::to_string(profile.height)},
        {"hw.lcd.density", std::to_string(profile.density)},
        {"hw.gpu.enabled", "yes"},
        {"hw.gpu.mode", std::string(rawValue(hardware.graphics))},
        {"hw.keyboard", configYesNo(hardware.macKeyboard)},
        {"hw.camera.front", std::string(rawValue(hardware.frontCamera))},
        {"hw.camera.back", std::string(rawValue(hardware.backCamera))},
        {"hw.sdCard", "no"},
        {"disk.dataPartition.size", std::to_string(hardware.storageGB) + "G"},
        {"fastboot.forceColdBoot", configYesNo(!hardware.quickBoot)},
        {"fastboot.forceFastBoot", configYesNo(hardware.quickBoot)},
        {"hw.initialOrientation", "portrait"},
        {"runtime.network.speed", std::string(rawValue(network))},
        {"runtime.network.latency", latency},
        {"image.sysdir.1", sysdir + "/"},
        {"tag.id", play ? "google_apis_playstore" : "google_apis"},
        {"tag.display", play ? "Google Play" : "Google APIs"},
        {"target", image.platform()},
        {"showDeviceFrame", "no"},
    };
    std::string text;
    for (const auto& [key, value] : lines) text += std::string(key) + "=" + value + "\n";
    return text;
}

void AndroidEmulatorDefinition::write(const fs::path& avdHome) const {
    // The id becomes file names in the AVD home and the emulator's "-avd"
    // argument: one that could leave the home or read as an option is refused.
    if (!AVDFiles::isSafeID(avdName))
        throw fs::filesystem_error("Not a usable AVD name", avdHome / avdName,
                                   std::make_error_code(std::errc::invalid_argument));
    const auto folder = avdHome / (avdName + ".avd");
    fs::create_directories(folder);
    writeFileReplacing(folder / "config.ini", configINI());

    std::string ini = "avd.ini.encoding=UTF-8\npath=" + fs::absolute(folder).string() + "\n";
    if (AVDFiles::homeName(avdHome) == "avd") ini += "path.rel=avd/" + avdName + ".avd\n";
    ini += "target=" + image.platform() + "\n";
    writeFileReplacing(avdHome / (avdName + ".ini"), ini);
}

AndroidEmulator AndroidEmulatorDefinition::emulator() const {
    AndroidEmulator record(avdName, name, profile.id, image.apiLevel, std::nullopt, profile.width, profile.height,
                           profile.density, std::nullopt, AndroidEmulator::State::shutdown, std::nullopt);
    record.apiMinorLevel = image.minorLevel;
    return record;
}

std::string AndroidEmulatorDefinition::avdNameFor(std::string_view displayName, const std::set<std::string>& taken) {
    std::string id;
    for (const char32_t c : text::toUTF32(text::trimmedSpacesAndTabs(displayName)))
        id += isAVDIDCharacter(c) ? static_cast<char>(c) : '_';
    while (id.find("__") != std::string::npos) replaceEveryOccurrence(id, "__", "_");
    const auto first = id.find_first_not_of('_');
    id = first == std::string::npos ? std::string() : id.substr(first, id.find_last_not_of('_') - first + 1);
    if (id.empty())
        id = "Emulator";
    else if (id.front() == '.' || id.front() == '-')
        id = "Emulator_" + id;
    if (id.size() > maxAVDIDLength) {
        const std::string hash = sha1Hex(id).substr(0, 8);
        id.resize(maxAVDIDLength - hash.size() - 1);
        while (id.size() > 1 && id.back() == '_') id.pop_back();
        id += "_" + hash;
    }

    std::set<std::string> lowerTaken;
    for (const auto& name : taken) lowerTaken.insert(text::lowercased(name));
    if (!lowerTaken.count(text::lowercased(id))) return id;
    for (int n = 2;; ++n) {
        auto candidate = id + "_" + std::to_string(n);
        if (!lowerTaken.count(text::lowercased(candidate))) return candidate;
    }
}

std::set<std::string> AndroidEmulatorDefinition::existingAVDNames(const fs::path& avdHome) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(avdHome, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.size() < 4) continue;
        const auto suffix = std::string_view(name).substr(name.size() - 4);
        if (suffix == ".ini" || suffix == ".avd") names.insert(name.substr(0, name.size() - 4));
    }
    return names;
}

std::string AndroidEmulatorDefinition::cleanName(std::string_view name) {
    std::u32string blanked = text::toUTF32(name);
    for (auto& c : blanked)
        if (isDisplayNameControl(c)) c = U' ';
    const std::string spaced = text::fromUTF32(blanked);
    std::string joined;
    for (const auto piece : text::nonEmptyPieces(spaced, ' ')) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

std::size_t AndroidEmulatorDefinition::hashValue() const { return hashFields(name, avdName, profile, image, hardware); }

}  // namespace tolvane
