/*
 * Starts an existing simulator or Android emulator, or creates a new one, and makes it the
 * session's device. startSimulator checks the arguments and goes to startNamed or createNamed;
 * both give back an identifier, which is then resolved to a live record and engine for the answer.
 * Creation has a second rule: the new name must be reserved first, in a process-wide set shared by
 * simulators and emulators, and stays reserved until the creation ends. Boots and creations
 * themselves are the AgentHost's work.
 */
#include "devicetools/StartSimulatorTool.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "android/AndroidDeviceProfile.h"
#include "android/AndroidList.h"
#include "android/AndroidOSVersionChoice.h"
#include "android/AndroidSystemImage.h"
#include "clirecords/CLIDeviceList.h"
#include "clirecords/CLIRecords.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "devicetools/DeviceHandlers.h"
#include "engine/DeviceEngine.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/HostWords.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TextScalars.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "simulator/OSVersionChoice.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimState.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHelpers.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What start_simulator is given, each text as the agent wrote it (empty
// when left out).
struct StartSimulatorArguments {
    std::string simulator;  // an existing simulator's or Android emulator's name
    std::string model;      // the model of a new one
    std::string name;       // the new one's name
    std::string os;
    bool full;  // every background service, not the slim simulator
    static StartSimulatorArguments read(const nlohmann::json& arguments) {
        // Left-out texts become empty, so the checks in startSimulator treat "left out" and "given
        // as empty" alike.
        auto given = [&](const char* key) { return stringArgument(key, arguments).value_or(""); };
        return {given("simulator"), given("model"), given("name"), given("os"),
                boolArgument("full", arguments).value_or(false)};
    }
};

// The keys of the names new devices are being created under, process-wide:
// a second call for the same name waits for nothing and is refused.
struct NamesBeingCreated {
    std::mutex mutex;
    std::set<std::string> keys;
};

NamesBeingCreated& namesBeingCreated() {
    // One set for the whole process, made on first use, so that calls from different sessions see
    // each other's reservations.
    static NamesBeingCreated names;
    return names;
}

// Gives the reserved key back however the creation ends.
class ReservedName {
public:
    explicit ReservedName(std::optional<std::string> key) : key_(std::move(key)) {}
    // Copying is ruled out because the first copy destroyed would release the name while the
    // creation still runs.
    ReservedName(const ReservedName&) = delete;
    ReservedName& operator=(const ReservedName&) = delete;
    ~ReservedName() {
        if (key_) releaseNewDeviceName(*key_);
    }

private:
    std::optional<std::string> key_;
};

TolvaneError nameRefusal(const std::string& text) { return TolvaneError::refusal(ToolErrorCode::invalidArguments, text); }

std::vector<std::string> justTheName(const std::string& name) { return {name}; }

std::string platformWord(const SimulatorInfo& simulator) { return std::string(simulator.platformName()); }

std::string joinedSorted(std::vector<std::string> items) {
    // Sorts its own copy, so the caller's list keeps its order.
    std::sort(items.begin(), items.end());
    return text::joined(items, ", ");
}

// "Android 16 (API 36)", "Android ? (API 36.1)", "Android 16".
std::string androidLabel(const AndroidEmulator& emulator) {
    auto label = "Android " + emulator.osVersion.value_or("?");
    if (!emulator.apiLevel) return label;
    // A minor level below 1 is left out: level 36 with minor 1 reads "API 36.1", with minor 0 "API
    // 36".
    if (emulator.apiMinorLevel >= 1) return label + fmt::format(" (API {}.{})", *emulator.apiLevel, emulator.apiMinorLevel);
    return label + fmt::format(" (API {})", *emulator.apiLevel);
}

std::optional<std::string> given(const std::string& text) {
    // The version choosers take an optional, where nothing means that the agent named no version.
    if (text.empty()) return std::nullopt;
    return text;
}

// The device a start named or made, and what else the start ended (a
// recording of a slim simulator restarted in full), for the agent.
struct Started {
    std::string device;
    std::vector<std::string> ended;
};

// An existing simulator of the matches: one that runs os, booted first,
// else the only one, else the newest; refused when its OS is not supported.
Started startExisting(const std::vector<SimulatorInfo>& matches, const std::string& asked, const std::string& os,
                           bool full, AgentHost& host) {
    if (matches.empty()) {
        // A listed real device is used as it is: looking among the
        // simulators would only send the agent the wrong way.
        const DeviceIdentifier askedID(text::trimmedBlanks(asked));
        // Only real devices are looked at here. Each is matched by UDID or, in a list of its own,
        // by name, so the refusal can name the very device that fits.
        for (const auto& device : host.devices()) {
            if (device.isVirtual()) continue;
            const bool named = device.udid == askedID ||
                               !DeviceName::matches(asked, std::vector<DeviceRecord>{device}, [](const DeviceRecord& d) {
                                    return justTheName(d.name);
                                }).found.empty();
            if (named)
                throw TolvaneError::refusal(
                    ToolErrorCode::invalidArguments,
                    device.name + " is a real device (" + device.platformName() + ", " + device.connectionLabel() +
                        "), not a simulator: it needs no starting. Give device=\"" + device.name +
                        "\" to the other tools to use it.");
        }
        throw TolvaneError("No simulator matches \"" + asked + "\". Call list_devices with include_all_simulators=true." +
                               anotherAVDHomesNote(asked, host.devices()),
                           ToolErrorCode::deviceNotFound, false);
    }

    std::vector<SimulatorInfo> kept;
    // Without a version asked for, each match stays a candidate. Otherwise those running it stay,
    // and a simulator of unknown platform is judged as an iOS one.
    if (os.empty()) {
        kept = matches;
    } else {
        for (const auto& simulator : matches)
            if (OSVersionChoice::simulator(simulator.osVersion, simulator.platform().value_or(SimulatorPlatform::iOS), os))
                kept.push_back(simulator);
    }
    const auto& first = matches.front();
    if (kept.empty()) {
        std::vector<std::string> versions;
        for (const auto& simulator : matches)
            if (simulator.osVersion) versions.push_back(*simulator.osVersion);
        // The example needs a model, and a simulator may bear a name of its own. So the device
        // type's name is looked up by identifier; the simulator's name serves only when its type
        // isn't in the list.
        auto model = first.name;
        for (const auto& type : host.simulatorList().deviceTypes)
            if (type.identifier == first.deviceTypeIdentifier) {
                model = type.name;
                break;
            }
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    fmt::format("{} runs {} {}, not {}. {} creates a simulator on it.", first.name,
                                                first.platformName(), versions.empty() ? "?" : joinedSorted(versions),
                                                os, startExample(model, os)));
    }

    // A booted simulator wins over a newer one that is shut down, which spares a second boot.
    auto chosen = std::find_if(kept.begin(), kept.end(),
                               [](const SimulatorInfo& s) { return s.state == SimulatorState::booted; });
    if (chosen == kept.end()) {
        chosen = kept.begin();
        // Only a strictly newer version replaces the choice, so the first of equals stays. With
        // 26.0, 27.1 and 27.0, none booted, the pass moves from 26.0 to 27.1 and keeps it. An
        // unknown version compares as empty text.
        for (auto it = kept.begin() + 1; it != kept.end(); ++it)
            if (text::compareNumeric(it->osVersion.value_or(""), chosen->osVersion.value_or("")) > 0) chosen = it;
    }

    // Checked before the boot, so an unsupported simulator is refused without being started.
    if (auto issue = DeviceSupport::osIssue(chosen->osVersion)) {
        const auto word = platformWord(*chosen);
        const bool old = issue->is(DeviceIssue::Case::osTooOld);
        throw TolvaneError(fmt::format("{} runs {} {}, {}. Pick {} {} {} simulator.", chosen->name, word,
                                       chosen->osVersion.value_or("?"),
                                       old ? "too old for Tolvane" : "newer than this version of Tolvane supports",
                                       word.starts_with("i") ? "an" : "a", chosen->platformName(),
                                       DeviceSupport::newestMajor));
    }
    // What the boot ended goes back with the UDID, so that startSimulator can tell the agent about
    // it.
    auto ended = host.bootSimulator(chosen->udid.text(), full);
    return {chosen->udid.text(), std::move(ended)};
}

// An existing emulator of the matches that runs os.
std::string startEmulator(const std::vector<AndroidEmulator>& matches, const std::string& os, AgentHost& host) {
    // matches must not be empty, as the refusal below reads its first element; startNamed comes
    // here only with emulators found. An emulator of unknown API level is kept whatever version
    // was asked for, since nothing shows that it differs.
    std::vector<AndroidEmulator> kept;
    for (const auto& emulator : matches)
        if (os.empty() || !emulator.apiLevel ||
            OSVersionChoice::emulator(static_cast<int>(*emulator.apiLevel), static_cast<int>(emulator.apiMinorLevel), os))
            kept.push_back(emulator);
    if (kept.empty()) {
        // A set lists a version once, however many of the emulators run it.
        std::set<std::string> labels;
        for (const auto& emulator : matches) labels.insert(androidLabel(emulator));
        const auto& first = matches.front();
        throw TolvaneError::refusal(
            ToolErrorCode::invalidArguments,
            fmt::format("{} runs {}, not {}. {} creates an emulator on it.", first.name, fmt::join(labels, ", "), os,
                        startExample(profileName(first).value_or("Pixel 10"), os)));
    }
    // The first one kept is booted: unlike startExisting, this looks neither for a running
    // emulator nor for the newest. The AVD name is what identifies it to the host and to the
    // caller.
    host.bootEmulator(kept.front().avdName);
    return kept.front().avdName;
}

// The device `simulator` names: an emulator or a simulator, whichever matched
// more closely; both alike, or several names of one kind, are ambiguous.
Started startNamed(const std::string& asked, const std::string& os, bool full, AgentHost& host) {
    const auto simulatorList = host.simulatorList();
    const auto android = host.androidList();
    const auto emulators = DeviceName::matching(asked, android.emulators);
    // Simulators that can't be mirrored are dropped before matching, so their names can't make a
    // request ambiguous.
    std::vector<SimulatorInfo> mirrorable;
    for (const auto& simulator : simulatorList.simulators)
        if (simulator.isMirrorable()) mirrorable.push_back(simulator);
    auto simulators = DeviceName::matching(asked, mirrorable);
    // A UDID names one simulator exactly, as list_devices and the refusal
    // for a simulator not in the list tell the agent to give it.
    const DeviceIdentifier askedID(text::trimmedBlanks(asked));
    for (const auto& simulator : mirrorable)
        if (!askedID.empty() && simulator.udid == askedID) {
            // The UDID's owner replaces whatever the name matching found and counts as exact, so
            // it wins over an emulator that matched only loosely.
            simulators.found = {simulator};
            simulators.exact = true;
            break;
        }

    auto emulatorLabel = [](const AndroidEmulator& e) { return e.name + " (AVD " + e.avdName + ")"; };
    auto simulatorLabel = [](const SimulatorInfo& s) { return s.name + " (udid " + s.udid.text() + ")"; };
    // Exactness counts only together with a device that was found.
    const bool emulatorExact = emulators.exact && !emulators.found.empty();
    const bool simulatorExact = simulators.exact && !simulators.found.empty();
    bool takeEmulators = false;
    if (emulatorExact || simulatorExact) {
        takeEmulators = !emulators.found.empty() && (emulatorExact || !simulatorExact);
    } else if (!emulators.found.empty() && !simulators.found.empty()) {
        // Both kinds matched, neither exactly, so the agent has to choose. The labels carry the
        // AVD name or the UDID because the plain names may be alike.
        std::vector<std::string> labels;
        for (const auto& e : emulators.found) labels.push_back(emulatorLabel(e));
        for (const auto& s : simulators.found) labels.push_back(simulatorLabel(s));
        throw DeviceName::ambiguityError(asked, labels);
    } else {
        // At most one kind matched. When neither did, this stays false and startExisting words the
        // refusal for an empty list.
        takeEmulators = !emulators.found.empty();
    }

    if (takeEmulators) {
        DeviceName::requireOneName(asked, emulators.found, [](const AndroidEmulator& e) { return e.name; }, emulatorLabel);
        return {startEmulator(emulators.found, os, host), {}};
    }
    // The check goes by name, so several simulators sharing one name can pass; startExisting then
    // picks among them by version and state.
    DeviceName::requireOneName(asked, simulators.found, [](const SimulatorInfo& s) { return s.name; }, simulatorLabel);
    return startExisting(simulators.found, asked, os, full, host);
}

// The name a new device takes and its reserved key: the one given, else
// the model's name, or the model's name with " 2", " 3" and so on up to 99
// when that is taken, so that the name the answer gives reaches the new
// device alone.
std::pair<std::string, std::string> newDeviceName(const std::string& name, const std::string& model,
                                                  const std::string& kind, AgentHost& host) {
    // A name the agent chose is tried once, and its refusal goes out as it is: the agent isn't
    // given a different name unasked.
    if (!name.empty()) return {name, reserveNewDeviceName(name, host)};
    for (int n = 1; n <= 99; ++n) {
        // For the model "iPhone 17" the candidates are "iPhone 17", "iPhone 17 2", "iPhone 17 3"
        // and so on. A refusal moves on to the next one, and the first that can be reserved is
        // returned with its key. The caller must hand that key to a ReservedName, or the name
        // stays taken for the rest of the process.
        auto candidate = n == 1 ? model : model + " " + std::to_string(n);
        try {
            auto key = reserveNewDeviceName(candidate, host);
            return {std::move(candidate), std::move(key)};
        } catch (const TolvaneError&) {
        }
    }
    throw TolvaneError::refusal(ToolErrorCode::invalidArguments, "Name the new " + kind + " (name=\u2026): " + model +
                                                                     " up to " + model + " 99 are taken.");
}

// A new simulator of the device type `model` names, or a new emulator of
// the profile it names.
std::string createNamed(const std::string& model, const std::string& name, const std::string& os, bool full,
                        AgentHost& host) {
    const auto simulatorList = host.simulatorList();
    const auto creatable = simulatorList.creatableDeviceTypes();
    for (const auto& type : creatable) {
        if (!text::equalsCaseInsensitive(type.name, model)) continue;
        // The runtime is chosen before the name is reserved, so an OS version that can't be had
        // leaves no reservation behind.
        auto runtime = OSVersionChoice::runtime(given(os), type, simulatorList);
        auto [chosen, key] = newDeviceName(name, type.name, "simulator", host);
        // Frees the name when createSimulator returns or throws.
        ReservedName reserved(std::move(key));
        return host.createSimulator(type, runtime, chosen, false, full);
    }
    // Simulator types are tried first, so an Android profile is reached only when no creatable
    // type has that name. full isn't passed on, as it concerns simulators alone.
    if (auto profile = AndroidDeviceProfile::model(model)) return createEmulator(*profile, os, name, host);

    std::vector<std::string> models;
    for (const auto& type : creatable) models.push_back(type.name);
    std::vector<std::string> profiles;
    for (const auto& profile : AndroidDeviceProfile::all()) profiles.push_back(profile.name);
    throw TolvaneError(fmt::format("No simulator model \"{}\". Models: {}. Android emulators: {}.", model,
                                   models.empty() ? std::string("none (no iOS 27 runtime installed)")
                                                  : fmt::format("{}", fmt::join(models, ", ")),
                                   fmt::join(profiles, ", ")),
                       ToolErrorCode::notFound, false);
}

}  // namespace

std::optional<NameHazard> nameHazard(const std::string& name) {
    // The cast matters where char is signed: the bytes of a letter such as é are above 0x7F and
    // would otherwise be negative, below 0x20, and pass for control characters.
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (control) return NameHazard::controlCharacter;
    // The order decides which hazard is reported when a name has several: "-a/b" counts as an
    // option, not as a path.
    if (name.starts_with("-")) return NameHazard::option;
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return NameHazard::path;
    return std::nullopt;
}

std::string reserveNewDeviceName(const std::string& name, AgentHost& host) {
    // The text is checked before the lock is taken, so a name that can't be used doesn't wait for
    // other reservations.
    const auto hazard = nameHazard(name);
    if (Uuid::parse(name) || hazard == NameHazard::controlCharacter)
        throw nameRefusal("Pick another name: tools would take \"" + name + "\" for a UDID, or it has line breaks.");
    if (hazard == NameHazard::option)
        throw nameRefusal("Pick another name: \"" + name + "\" starts with -, which simctl reads as an option.");
    // The name becomes a folder and a file name of the device's own.
    if (hazard == NameHazard::path)
        throw nameRefusal("Pick another name: \"" + name + "\" has / or .., which a file path would read as folders.");

    auto key = DeviceName::matchKey(name);
    // A name whose match key comes out empty is reserved by its lowercase text instead; otherwise
    // such names would all share the empty key and block one another.
    if (key.empty()) key = text::lowercased(name);
    auto taken = [&](const std::string& text) {
        return nameRefusal(text + ": pick another name for the new simulator.");
    };

    auto& names = namesBeingCreated();
    // The lock is held from the first look to the insertion. Were it released in between, two
    // calls could both find the name free and both reserve it. The price is that other
    // reservations wait while the host's lists are read.
    std::lock_guard guard(names.mutex);
    if (names.keys.contains(key)) throw taken("Another start_simulator is creating a simulator called " + name + " right now");
    const auto creating = DeviceName::matches(name, host.androidEmulatorsBeingCreated(), justTheName).found;
    if (!creating.empty()) throw taken("Tolvane is creating an Android emulator called " + creating.front() + " right now");
    // This looks at the host's whole simulator list, including those that can't be mirrored,
    // because a new device would share their name all the same.
    const auto simulators = DeviceName::matching(name, host.simulatorList().simulators).found;
    if (!simulators.empty()) {
        const auto& simulator = simulators.front();
        throw taken(fmt::format("A simulator is called {} already ({} {}, udid {})", simulator.name,
                                platformWord(simulator), simulator.osVersion.value_or("?"),
                                simulator.udid.text()));
    }
    const auto emulators = DeviceName::matching(name, host.androidList().emulators).found;
    if (!emulators.empty()) throw taken("An Android emulator is called " + emulators.front().name + " already");
    const auto listed =
        DeviceName::matches(name, host.devices(), [](const DeviceRecord& d) { return justTheName(d.name); }).found;
    if (!listed.empty()) throw taken("\"" + name + "\" already names " + listed.front().name + " in Tolvane's list");
    // Reached only when no check refused the name, so a refusal leaves nothing to release.
    names.keys.insert(key);
    return key;
}

void releaseNewDeviceName(const std::string& key) {
    auto& names = namesBeingCreated();
    std::lock_guard guard(names.mutex);
    // Releasing a key that isn't in the set does nothing.
    names.keys.erase(key);
}

std::string createEmulator(const AndroidDeviceProfile& profile, const std::string& os, const std::string& name,
                           AgentHost& host) {
    // The system image and the emulator's presence are settled before a name is reserved, so
    // neither refusal has a key to give back.
    const auto image = OSVersionChoice::androidImage(given(os), host.androidSystemImages());
    if (!host.androidList().canStartEmulators)
        throw TolvaneError::refusal(
            ToolErrorCode::invalidArguments,
            "The Android Emulator isn't installed on " TOLVANE_THIS_COMPUTER
            ". Install it first in Tolvane: "
            "the + button \u203A New Emulator\u2026 and Create (it downloads it), then try "
            "again.");
    auto [chosen, key] = newDeviceName(name, profile.name, "emulator", host);
    // Lives outside the try, so the name stays reserved while a failure is being reworded and is
    // freed on the way out.
    ReservedName reserved(std::move(key));
    try {
        return host.createEmulator(profile, image, chosen);
    } catch (const CancellationError&) {
        // A cancelled creation goes on unchanged, without advice about old images.
        throw;
    } catch (const std::exception& error) {
        // The hint is for images below API 33. A failure at 33 goes on as it was thrown; one at 30
        // is reworded with the advice to try a later version.
        if (image.apiLevel >= 33) throw;
        // Old images often hang while starting on current machines: say which
        // version to try instead.
        const auto* failure = dynamic_cast<const TolvaneError*>(&error);
        // The advice takes the form the caller can use: a command-line option when the call wants
        // data, a tool argument otherwise.
        const auto call = MCPCall::current();
        const auto newer = AndroidSystemImage::versionNumber(33).value_or("13");
        const auto hint = call && call->wantsData ? "--os " + newer : "os=\"" + newer + "\"";
        // The new error keeps the code and the input-sent state of the one it replaces, so callers
        // that go by them see no difference. An exception of another type has neither, and both
        // stay empty.
        throw TolvaneError(fmt::format("{} ({} and older often hang while starting on newer Macs: try {} or later.)",
                                       failure ? failure->message() : std::string(error.what()),
                                       AndroidSystemImage::versionNumber(image.apiLevel)
                                           .value_or("API " + std::to_string(image.apiLevel)),
                                       hint),
                           failure ? failure->code() : std::nullopt, failure ? failure->inputSent() : std::nullopt);
    }
}

std::string slimNote(const std::optional<SimulatorSlimState>& state, bool full) {
    // No state means there is nothing to say. A simulator that isn't slim is mentioned only when
    // the agent asked for the full one.
    if (!state) return {};
    if (state->isSlim())
        return fmt::format(" It's slim: {} are off. For an app that needs them, start_simulator full=true restarts it "
                           "with every service.",
                           fmt::join(state->categoriesOff, "; "));
    if (full) return " It's the full simulator: every background service runs.";
    return {};
}

std::string startExample(const std::string& model, const std::string& os) {
    const auto call = MCPCall::current();
    // A call that wants data gets the command-line form, another the tool's arguments, so the
    // example can be used as it stands.
    if (call && call->wantsData) return "simulators start --model \"" + model + "\" --os \"" + os + "\"";
    return "model=\"" + model + "\" os=\"" + os + "\"";
}

std::optional<std::string> profileName(const AndroidEmulator& emulator) {
    // Emulators carry the profile's id, while the agent gives the profile's name, so the id is
    // translated. One made from an unlisted profile gives nothing, and the caller picks its own
    // example.
    for (const auto& profile : AndroidDeviceProfile::all())
        if (emulator.deviceName == profile.id) return profile.name;
    return std::nullopt;
}

std::vector<MCPContent> startSimulator(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = StartSimulatorArguments::read(json);
    auto& host = *context.host;
    // Trimming comes before the checks, so a simulator given as blanks counts as left out.
    const auto simulator = std::string(text::trimmedSpacesAndTabs(arguments.simulator));
    const auto model = std::string(text::trimmedSpacesAndTabs(arguments.model));
    const auto name = text::trimmed(arguments.name);
    const auto os = text::trimmed(arguments.os);
    const bool full = arguments.full;

    if (simulator.empty() && model.empty())
        throw TolvaneError("Give simulator (a simulator's or an Android emulator's name) or model",
                           ToolErrorCode::invalidArguments, false);
    if (!simulator.empty() && !model.empty())
        throw TolvaneError("Give simulator or model, not both", ToolErrorCode::invalidArguments, false);
    // Without this refusal the name would be dropped silently, since startNamed doesn't take one.
    if (!simulator.empty() && !name.empty())
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    "name names a new simulator: give it with model. simulator=\"" + simulator +
                                        "\" starts the one called that.");

    Started started;
    try {
        // A new device has ended nothing, so its list is empty.
        started = simulator.empty() ? Started{createNamed(model, name, os, full, host), {}}
                                    : startNamed(simulator, os, full, host);
    } catch (const SimulatorStillBooting& booting) {
        // The boot outlasts what the agent's client waits for: the answer
        // tells of a boot under way, not of a failed one.
        return {MCPContent::makeText(booting.message())};
    }

    // Resolved from the identifier just returned, not from the agent's text, which may fit several
    // devices.
    const auto running = resolved(started.device, host);
    const auto& record = running.first;
    // Reached only once the device is running and resolved: a failed start, or one still booting,
    // leaves the session's device as it was.
    if (auto agent = MCPAgent::current()) agent->setDeviceUDID(record.udid.text());
    storeRecord(MCPCall::current(), CLIDeviceRef{record.name, record.udid.text()});
    // The screen size may be unknown; the answer then leaves out the points.
    const auto points = wholePoints(*running.second);
    const auto identity = record.osVersion ? record.platformName() + " " + *record.osVersion : std::string("?");
    return {MCPContent::makeText(withWhatEnded(
        fmt::format("{} ({}, udid {}) is running{}. This session now uses it by default.{}", record.name,
                    identity, record.udid.text(), points ? ", " + *points + " points" : std::string(),
                    slimNote(host.slimState(record.udid.text()), full)),
        started.ended))};
}

}  // namespace tolvane::TolvaneTools
