#pragma once
// The parts of start_simulator that its tests and other tools reach: the
// names of new devices being created, the check a new name passes, making an
// emulator, and the notes its answer carries.
#include <optional>
#include <string>

namespace tolvane {

class AgentHost;
struct AndroidDeviceProfile;
struct AndroidEmulator;
struct SimulatorSlimState;

namespace TolvaneTools {

// What in a name a command line or a file path would misread, checked in
// this order: a line break or other control character, a leading "-" (an
// option), "/" or ".." (folders). None for a name that has none of them.
enum class NameHazard { controlCharacter, option, path };
std::optional<NameHazard> nameHazard(const std::string& name);

// Reserves the name of a new simulator or emulator while it is created, or
// refuses it (invalidArguments, nothing sent): a name simctl or a path would
// misread, a name another start_simulator is creating, or one a simulator,
// an emulator (or one being created) or a listed device has. Answers the
// name's key, which releaseNewDeviceName gives back.
std::string reserveNewDeviceName(const std::string& name, AgentHost& host);
void releaseNewDeviceName(const std::string& key);

// Creates an emulator of the profile on the image os names (empty: the
// newest) and answers its identifier. Without a name it takes the profile's
// name, or that name with 2 up to 99 after it.
std::string createEmulator(const AndroidDeviceProfile& profile, const std::string& os, const std::string& name,
                           AgentHost& host);

// " It's slim: …" when ten or more services are off, " It's the full
// simulator: …" when a full start was asked, else empty.
std::string slimNote(const std::optional<SimulatorSlimState>& state, bool full);

// model="…" os="…", or the command-line form for a call that wants data.
std::string startExample(const std::string& model, const std::string& os);

// The name of the profile the emulator was made from; none when no offered
// profile has its hardware name.
std::optional<std::string> profileName(const AndroidEmulator& emulator);

}  // namespace TolvaneTools
}  // namespace tolvane
