#include "android/AndroidEmulatorSpec.h"

#include "devices/AndroidEmulator.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

std::string AndroidEmulatorSpec::configINI() const { return {}; }

void AndroidEmulatorSpec::write(const std::filesystem::path&) const {
    throw TolvaneError("Writing new emulators is not built yet.");
}

AndroidEmulator AndroidEmulatorSpec::emulator() const { return AndroidEmulator{}; }

std::string AndroidEmulatorSpec::avdNameFor(std::string_view, const std::set<std::string>&) { return "Emulator"; }

std::set<std::string> AndroidEmulatorSpec::existingAVDNames(const std::filesystem::path&) { return {}; }

std::string AndroidEmulatorSpec::cleanName(std::string_view name) { return std::string(name); }

std::size_t AndroidEmulatorSpec::hashValue() const { return hashFields(name, avdName, profile, hardware); }

}  // namespace tolvane
