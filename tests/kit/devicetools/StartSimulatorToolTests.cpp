// start_simulator over a scripted host: the argument and name refusals, which
// existing simulator or emulator a name starts, creating new ones by model,
// and the answer once the device runs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "android/AndroidDeviceProfile.h"
#include "android/AndroidSystemImage.h"
#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "devicetools/StartSimulatorTool.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimState.h"
#include "support/FakeAgentHost.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;

// The fixture's runtime and device type carry these identifiers, and so does each simulator made
// by phoneSimulator, so the listed simulators belong to a known model.
constexpr const char* iOS27 = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
constexpr const char* iPhone17 = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";

// A host that starts and creates devices in its own lists: a started
// simulator or emulator is listed as booted with an engine.
class StartingHost : public testing::FakeAgentHost {
public:
    std::vector<AndroidSystemImage> images;
    std::vector<std::string> booted;  // UDIDs and AVD names, in order
    // The same answer for whichever UDID is asked about; empty means that no slim state is known.
    std::optional<SimulatorSlimState> slim;
    // Called after the name is recorded and before the new simulator is listed, so a test can act
    // while the outer start_simulator is still under way. Only createSimulator calls it.
    std::function<void()> duringCreation;  // runs inside a creation
    // Makes creations fail with this text. A simulator's failure carries the message alone; an
    // emulator's also has the code unsupported and inputSent true, so tests can see whether these
    // survive.
    std::optional<std::string> creationFailure;
    // Counts attempts, since a name is added before a creation can fail. Its size also numbers the
    // new identifiers, and simulators and emulators share the count: a simulator NEW-1 is followed
    // by an emulator AVD-2.
    std::vector<std::string> createdNames;

    std::vector<AndroidSystemImage> androidSystemImages() override { return images; }
    std::optional<SimulatorSlimState> slimState(const std::string&) override { return slim; }
    bool stillBooting = false;  // the wait for a boot ends before the boot does

    // The first pass throws before anything changes, so a boot still under way leaves no entry in
    // `booted`, no record and no engine. The second pass marks the listed simulator as booted and
    // starts a record made from it. A UDID that isn't listed does nothing.
    std::vector<std::string> bootSimulator(const std::string& udid, bool) override {
        for (auto& simulator : simulators.simulators)
            if (simulator.udid.text() == udid && stillBooting) throw SimulatorStillBooting(simulator.name);
        for (auto& simulator : simulators.simulators)
            if (simulator.udid.text() == udid) start(DeviceRecord([&] {
                    simulator.state = SimulatorState::booted;
                    return simulator;
                }()));
        return {};
    }
    void bootEmulator(const std::string& avd) override {
        for (auto& emulator : android.emulators)
            if (emulator.avdName == avd) {
                emulator.state = AndroidEmulator::State::booted;
                start(DeviceRecord(emulator));
            }
    }
    // Lists the new simulator without booting it; resolveDevice does that when the device is first
    // looked up. The steps are in a fixed order: note the name, run the hook, fail if told to,
    // then list the simulator. A failed creation therefore leaves its name in createdNames but no
    // simulator.
    std::string createSimulator(const SimulatorDeviceType& type, const std::optional<SimulatorRuntime>& runtime,
                                const std::optional<std::string>& name, bool, bool) override {
        createdNames.push_back(name.value_or(type.name));
        if (duringCreation) duringCreation();
        if (creationFailure) throw TolvaneError(*creationFailure);
        SimulatorInfo info;
        info.udid = DeviceIdentifier("NEW-" + std::to_string(createdNames.size()));
        info.name = name.value_or(type.name);
        info.deviceTypeIdentifier = type.identifier;
        info.runtimeIdentifier = runtime ? runtime->identifier : "";
        info.productFamily = type.productFamily;
        info.osVersion = "27.0";
        simulators.simulators.push_back(info);
        // Thrown after the simulator was listed: it exists and goes on booting, unlike after a
        // creationFailure.
        if (stillBooting) throw SimulatorStillBooting(info.name);
        return info.udid.text();
    }
    // Like createSimulator, this lists the device without starting it, and the failure comes
    // before the listing. The AVD name returned differs from the display name: the second creation
    // gives "AVD-2".
    std::string createEmulator(const AndroidDeviceProfile& profile, const AndroidSystemImage&,
                               const std::string& name) override {
        createdNames.push_back(name);
        if (creationFailure) throw TolvaneError(*creationFailure, ToolErrorCode::unsupported, true);
        AndroidEmulator emulator;
        emulator.avdName = "AVD-" + std::to_string(createdNames.size());
        emulator.name = name;
        emulator.deviceName = profile.id;
        android.emulators.push_back(emulator);
        return emulator.avdName;
    }
    // Boots a listed device that has no engine yet, then leaves the lookup to the base class. This
    // is how a device that was just created comes to run. Only an exact UDID or AVD name boots
    // anything; a display name goes straight to the base lookup.
    DeviceRecord resolveDevice(const std::optional<std::string>& nameOrUDID) override {
        if (nameOrUDID) {
            // Booting inside the loop is allowed because bootSimulator changes the elements of
            // this list and the `records` and `engines` beside it, but never adds to or removes
            // from the list itself.
            for (const auto& simulator : simulators.simulators)
                if (simulator.udid.text() == *nameOrUDID && !engines.contains(simulator.udid.text()))
                    bootSimulator(simulator.udid.text(), false);
            for (const auto& emulator : android.emulators)
                if (emulator.avdName == *nameOrUDID && !engines.contains(emulator.avdName)) bootEmulator(emulator.avdName);
        }
        return FakeAgentHost::resolveDevice(nameOrUDID);
    }

private:
    // Gives a started device its place in `booted`, one record and an engine under the same
    // identifier.
    void start(const DeviceRecord& record) {
        booted.push_back(record.udid.text());
        // The old record goes first, so a device that is started twice is still listed once and
        // its name stays unambiguous.
        std::erase_if(records, [&](const DeviceRecord& r) { return r.udid.text() == record.udid.text(); });
        records.push_back(record);
        engines[record.udid.text()] = std::make_shared<testing::ScriptedEngine>(record);
    }
};

// The runtime identifier is iOS 27 whatever `os` says. The tests of old, new and unknown versions
// depend on osVersion alone.
SimulatorInfo phoneSimulator(std::string udid, std::string name, std::optional<std::string> os,
                             SimulatorState state = SimulatorState::shutdown) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(std::move(udid));
    info.name = std::move(name);
    info.state = state;
    info.deviceTypeIdentifier = iPhone17;
    info.runtimeIdentifier = iOS27;
    info.productFamily = "iPhone";
    info.osVersion = std::move(os);
    return info;
}

// The OS version is worked out from the API level, so the two agree: 36 gives the 16 in "Android
// 16 (API 36)". Without an API level there is no version either.
AndroidEmulator avd(std::string avdName, std::string name, std::optional<std::int64_t> api = 36) {
    AndroidEmulator emulator;
    emulator.avdName = std::move(avdName);
    emulator.name = std::move(name);
    emulator.deviceName = "pixel_9";
    emulator.apiLevel = api;
    emulator.osVersion = api ? AndroidSystemImage::versionNumber(static_cast<int>(*api)) : std::nullopt;
    return emulator;
}

AndroidSystemImage systemImage(int api) {
    AndroidSystemImage made;
    made.apiLevel = api;
    made.abi = "x86_64";
    made.pathVersion = "android-" + std::to_string(api);
    return made;
}

// What a test compares of a failed start. An empty code or inputSent means that the error itself
// carried none, which differs from a flag that is false.
struct StartFailure {
    std::string message;
    std::optional<ToolErrorCode> code;
    std::optional<bool> inputSent;
    bool operator==(const StartFailure&) const = default;
};

// GoogleTest calls this to print a failed comparison. It shows the message only, so if just the
// code or the flag differs, both sides print the same text.
void PrintTo(const StartFailure& failure, std::ostream* out) { *out << failure.message; }

class StartSimulator : public ::testing::Test {
protected:
    std::shared_ptr<StartingHost> host = std::make_shared<StartingHost>();
    std::shared_ptr<MCPAgent> agent = std::make_shared<MCPAgent>();
    std::shared_ptr<MCPCall> call;

    // One iOS 27.0 runtime and one model, iPhone 17, which is why the refusals offer exactly that
    // model. Emulator support is left as the host has it, so tests that create an emulator turn
    // canStartEmulators on.
    StartSimulator() {
        SimulatorRuntime runtime;
        runtime.identifier = iOS27;
        runtime.name = "iOS 27.0";
        runtime.version = "27.0";
        runtime.platform = "iOS";
        SimulatorDeviceType type;
        type.identifier = iPhone17;
        type.name = "iPhone 17";
        type.productFamily = "iPhone";
        host->simulators.runtimes = {runtime};
        host->simulators.deviceTypes = {type};
    }

    // Runs the handler with the fixture's agent and call as the current ones and returns the first
    // text of the answer. The context has no server.
    std::string start(const json& arguments, bool wantsData = false) {
        call = std::make_shared<MCPCall>(std::nullopt, wantsData);
        tt::ToolContext context{host, nullptr, {}};
        auto answer = MCPAgent::withCurrent(agent, [&] {
            return MCPCall::withCurrent(call, [&] { return tt::startSimulator(arguments, context); });
        });
        return answer.at(0).text;
    }
    // For calls that must be refused: returns the parts of the error for one comparison. A start
    // that goes through is reported with its arguments, and the empty result then fails the
    // caller's comparison as well.
    StartFailure failure(const json& arguments, bool wantsData = false) {
        try {
            start(arguments, wantsData);
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), error.localizedMessage());
            return {error.message(), error.code(), error.inputSent()};
        }
        ADD_FAILURE() << "started: " << arguments.dump();
        return {};
    }
};

// For an error thrown with a message only: no code and no word on whether anything was sent.
StartFailure plainStart(std::string message) { return {std::move(message), std::nullopt, std::nullopt}; }
// A refusal in its own words, with its code and nothing sent.
StartFailure startCoded(std::string message, ToolErrorCode code) { return {std::move(message), code, false}; }
constexpr auto startBadArgument = ToolErrorCode::invalidArguments;
// The form most argument refusals take: the prefix "Nothing was sent: ", the code invalidArguments
// and inputSent false.
StartFailure startRefusal(std::string text) { return {"Nothing was sent: " + text, ToolErrorCode::invalidArguments, false}; }

TEST_F(StartSimulator, RefusesWhatItCannotStartBeforeAskingTheHost) {
    // SIM-A and SIM-B share a name and a version, so the refusal of os 27 lists the version of
    // each: "18.5, 18.5". Old Phone and New Phone lie on either side of the iOS 27 that is
    // accepted.
    host->simulators.simulators = {phoneSimulator("SIM-A", "iPhone 16", "18.5"),
                                   phoneSimulator("SIM-B", "iPhone 16", "18.5"),
                                   phoneSimulator("SIM-C", "Old Phone", "26.4"),
                                   phoneSimulator("SIM-D", "New Phone", "28.0"),
                                   phoneSimulator("SIM-E", "Twin", "27.0"), phoneSimulator("SIM-F", "twin!", "27.0")};
    // Twín, Twin and twin! become the same once accents, case and punctuation are dropped. The
    // given "twin." fits none of them exactly, so all three are offered, each with its AVD name or
    // UDID.
    host->android.emulators = {avd("Twin_AVD", "Twín"), avd("Pixel_9", "Pixel 9")};
    // A real iPhone in the list is named as one, by its name or its UDID.
    host->records = {testing::readyUSBPhone("00008140-REAL", "Bench iPhone")};
    const std::string benchIsReal =
        "Bench iPhone is a real device (iOS, USB), not a simulator: it needs no starting. Give device=\"Bench "
        "iPhone\" to the other tools to use it.";
    struct Case {
        json arguments;
        StartFailure expected;
    };
    // A value of only white space counts as not given, so " \t" and "\t" end like an empty call
    // instead of as both arguments at once. A name without a model is no start either, and beside
    // `simulator` it is refused because it could only name a new device.
    for (const auto& c : std::vector<Case>{
             {json::object(),
              startCoded("Give simulator (a simulator's or an Android emulator's name) or model", startBadArgument)},
             {{{"name", "Mine"}},
              startCoded("Give simulator (a simulator's or an Android emulator's name) or model", startBadArgument)},
             {{{"simulator", " \t"}, {"model", "\t"}},
              startCoded("Give simulator (a simulator's or an Android emulator's name) or model", startBadArgument)},
             {{{"simulator", "iPhone 16"}, {"model", "iPhone 17"}},
              startCoded("Give simulator or model, not both", startBadArgument)},
             {{{"simulator", "iPhone 16"}, {"name", "Mine"}},
              startRefusal("name names a new simulator: give it with model. simulator=\"iPhone 16\" starts the one "
                      "called that.")},
             {{{"simulator", "Nothing"}},
              startCoded("No simulator matches \"Nothing\". Call list_devices with include_all_simulators=true.",
                         ToolErrorCode::deviceNotFound)},
             {{{"simulator", "bench iphone"}}, startRefusal(benchIsReal)},
             {{{"simulator", "00008140-REAL"}}, startRefusal(benchIsReal)},
             {{{"simulator", "00008140-real"}}, startRefusal(benchIsReal)},
             {{{"simulator", "iPhone 16"}, {"os", "27"}},
              startRefusal("iPhone 16 runs iOS 18.5, 18.5, not 27. model=\"iPhone 17\" os=\"27\" creates a simulator on "
                      "it.")},
             {{{"simulator", "Pixel 9"}, {"os", "15"}},
              startRefusal("Pixel 9 runs Android 16 (API 36), not 15. model=\"Pixel 9\" os=\"15\" creates an emulator "
                      "on it.")},
             {{{"simulator", "Old Phone"}},
              plainStart("Old Phone runs iOS 26.4, too old for Tolvane. Pick an iOS 27 simulator.")},
             {{{"simulator", "New Phone"}},
              plainStart("New Phone runs iOS 28.0, newer than this version of Tolvane supports. Pick an iOS 27 "
                    "simulator.")},
             {{{"simulator", "twin."}},
              plainStart("\"twin.\" could be Twín (AVD Twin_AVD) or Twin (udid SIM-E) or twin! (udid SIM-F). Name one by "
                    "its full name, or by what's in brackets.")},
             {{{"model", "Nokia 3310"}},
              startCoded("No simulator model \"Nokia 3310\". Models: iPhone 17. Android emulators: Pixel 10 Pro XL, "
                    "Pixel 10 Pro, Pixel 10, Pixel 9 Pro XL, Pixel 9 Pro, Pixel 9, Pixel 9a, Pixel 8 Pro, Pixel 8, "
                    "Pixel 8a, Pixel 7 Pro, Pixel 7, Pixel 7a, Pixel 6 Pro, Pixel 6, Pixel 6a, Galaxy S25, Galaxy "
                    "S10, Medium Phone, Pixel Tablet, Medium Tablet.",
                    ToolErrorCode::notFound)},
             {{{"model", "pixel_9"}},
              startRefusal("The Android Emulator isn't installed on this computer. Install it first in Tolvane: the + button "
                      "\u203A New Emulator\u2026 and Create (it downloads it), then try again.")},
         }) {
        SCOPED_TRACE(c.arguments.dump());
        // An image is there in each case, so the refusal of model pixel_9 comes from the emulator
        // that isn't installed and not from a lack of images.
        host->images = {systemImage(36)};
        EXPECT_EQ(failure(c.arguments), c.expected);
    }
    // None of the refused calls booted or created a device on the way to its refusal.
    EXPECT_TRUE(host->booted.empty());
    EXPECT_TRUE(host->createdNames.empty());

    // A call from the command-line tool is told the command-line form.
    EXPECT_EQ(failure({{"simulator", "iPhone 16"}, {"os", "27"}}, true),
              startRefusal("iPhone 16 runs iOS 18.5, 18.5, not 27. simulators start --model \"iPhone 17\" --os \"27\" "
                      "creates a simulator on it."));
}

TEST_F(StartSimulator, ANameStartsTheBootedOneElseTheNewestAndTheCloserKindWins) {
    // Sets up a fresh host for each question and returns the identifier of the first device
    // booted. at(0) throws if the start booted nothing.
    const auto pick = [&](std::vector<SimulatorInfo> simulators, std::vector<AndroidEmulator> emulators,
                          const std::string& name) {
        host->simulators.simulators = std::move(simulators);
        host->android.emulators = std::move(emulators);
        host->records.clear();
        // An engine left from an earlier pick would make resolveDevice take the device as running
        // and skip the boot that this helper reads.
        host->engines.clear();
        host->booted.clear();
        start({{"simulator", name}});
        return host->booted.at(0);
    };
    EXPECT_EQ(pick({phoneSimulator("OLD", "iPhone 16", "27.0"), phoneSimulator("NEW", "iPhone 16", "27.1")}, {},
                   "iPhone 16"),
              "NEW");
    // The booted one wins although 27.10 is newer than its 27.0. It has no engine yet, so the host
    // still goes through its boot and notes it in `booted`.
    EXPECT_EQ(pick({phoneSimulator("OLD", "iPhone 16", "27.0", SimulatorState::booted),
                    phoneSimulator("NEW", "iPhone 16", "27.10")},
                   {}, "iphone 16"),
              "OLD");
    // Compared as text, "27.9" would come after "27.10"; by their numbers 10 is greater than 9.
    EXPECT_EQ(pick({phoneSimulator("NINE", "iPhone 16", "27.9"), phoneSimulator("TEN", "iPhone 16", "27.10")}, {},
                   "iPhone 16"),
              "TEN")
        << "versions compare by their numbers";
    EXPECT_EQ(pick({phoneSimulator("SIM", "Pixel-9", "27.0")}, {avd("Pixel_9_AVD", "Pixel 9")}, "Pixel 9"),
              "Pixel_9_AVD")
        << "an exact emulator match wins over a folded simulator match";
    // The reverse of the case before: now the simulator has the exact name and the emulator only
    // the folded one, so the kind of device doesn't decide, the closeness of the match does.
    EXPECT_EQ(pick({phoneSimulator("SIM", "Pixel 9", "27.0")}, {avd("Pixel_9_AVD", "Pixel-9")}, "Pixel 9"), "SIM");
    // A simulator without a known version ranks below one that has a version.
    EXPECT_EQ(pick({phoneSimulator("A", "iPhone 16", "27.0"), phoneSimulator("B", "iPhone 16", std::nullopt)}, {},
                   "iPhone 16"),
              "A");
    EXPECT_EQ(pick({phoneSimulator("2D195BA2-0C3E", "iPhone 16", "27.0"), phoneSimulator("NEWER", "iPhone 16", "27.1")},
                   {avd("Pixel_9_AVD", "Pixel 9")}, " 2d195ba2-0c3e "),
              "2D195BA2-0C3E")
        << "a UDID, in any letter case, names its simulator even beside a newer one of the same name";
}

TEST_F(StartSimulator, TheAnswerNamesTheRunningDeviceAndMakesItTheSessionDevice) {
    host->simulators.simulators = {phoneSimulator("SIM-A", "Work Phone", "27.0")};
    // The session starts with another device, so the check below shows that a successful start
    // replaces it.
    agent->setDeviceUDID("SOMETHING-ELSE");
    EXPECT_EQ(start({{"simulator", "Work Phone"}}, true),
              "Work Phone (iOS 27.0, udid SIM-A) is running, 390x844 points. This session now uses it by default.");
    EXPECT_EQ(agent->deviceUDID(), "SIM-A");
    EXPECT_EQ(call->structured.get(), R"({"name":"Work Phone","udid":"SIM-A"})");

    host->slim = SimulatorSlimState();
    host->slim->categoriesOff = {"siri", "icloud"};
    // Ten services off is enough for the note. Further down one is taken away, and with nine off
    // the note is empty although the two categories are still listed.
    for (int i = 0; i < 10; ++i) host->slim->servicesOff.insert("job." + std::to_string(i));
    EXPECT_EQ(tt::slimNote(host->slim, false),
              " It's slim: siri; icloud are off. For an app that needs them, start_simulator full=true restarts it "
              "with every service.");
    host->slim->servicesOff.erase("job.0");
    EXPECT_EQ(tt::slimNote(host->slim, false), "");
    // The same state with nine services off, now with the second argument true, is reported as the
    // full simulator. Without any state, nothing is said even then.
    EXPECT_EQ(tt::slimNote(host->slim, true), " It's the full simulator: every background service runs.");
    EXPECT_EQ(tt::slimNote(std::nullopt, true), "");
}

// A boot that outlasts the wait an agent's client allows is answered as a
// boot under way, an answer and no failure, saying how to follow it; the
// session keeps its device until the simulator runs.
TEST_F(StartSimulator, ABootStillUnderWayIsAnsweredAsSuch) {
    host->simulators.simulators = {phoneSimulator("SIM-A", "Work Phone", "27.0")};
    host->stillBooting = true;
    agent->setDeviceUDID("SOMETHING-ELSE");
    const auto still = [](const std::string& name) {
        return name + " is still booting, and its boot goes on. Call list_devices to see when it has booted, or call "
                      "start_simulator (simulator=\"" + name + "\") again to wait for it.";
    };
    // The two calls take different ways to the same answer: the first ends in bootSimulator before
    // any change, the second in createSimulator after the new simulator was listed.
    EXPECT_EQ(start({{"simulator", "Work Phone"}}), still("Work Phone"));
    EXPECT_EQ(start({{"model", "iPhone 17"}, {"name", "New Phone"}}), still("New Phone"));
    EXPECT_EQ(agent->deviceUDID(), "SOMETHING-ELSE");
    // Neither start got as far as an engine, so neither simulator may become the session's device.
    EXPECT_TRUE(host->booted.empty());
}

TEST_F(StartSimulator, AModelCreatesANamedSimulatorOrAnEmulatorOfTheProfile) {
    // The model is found without regard to letter case, and the name loses the space and line
    // break around it before it is used.
    EXPECT_EQ(start({{"model", "iphone 17"}, {"name", " Made Phone\n"}}),
              "Made Phone (iOS 27.0, udid NEW-1) is running, 390x844 points. This session now uses it by default.");
    EXPECT_EQ(host->booted, std::vector<std::string>{"NEW-1"});

    host->android.canStartEmulators = true;
    host->images = {systemImage(36)};
    // The plain name is taken by this emulator, so the first new one becomes "Pixel 9 2". That one
    // is listed by its creation, so the next becomes "Pixel 9 3".
    host->android.emulators = {avd("Pixel_9", "Pixel 9")};
    start({{"model", "Pixel 9"}});
    // Here the model is given by its profile id and the version by its Android number; 16 is met
    // by the image of API 36.
    start({{"model", "pixel_9"}, {"os", "16"}});
    EXPECT_EQ(host->createdNames, (std::vector<std::string>{"Made Phone", "Pixel 9 2", "Pixel 9 3"}));

    std::vector<AndroidEmulator> taken;
    // Fills "Pixel 8" and "Pixel 8 2" to "Pixel 8 99". The search for a free number ends at 99,
    // and the caller is asked to give a name.
    for (int n = 1; n <= 99; ++n) taken.push_back(avd("T" + std::to_string(n), n == 1 ? "Pixel 8" : "Pixel 8 " + std::to_string(n)));
    host->android.emulators = taken;
    EXPECT_EQ(failure({{"model", "Pixel 8"}}),
              startRefusal("Name the new emulator (name=\u2026): Pixel 8 up to Pixel 8 99 are taken."));
}

// A new simulator without a name takes the model's, or the first of
// "<model> 2", "<model> 3"… that nothing is called yet: the name the answer
// gives reaches the new simulator alone on the next call.
TEST_F(StartSimulator, ANewSimulatorWithoutANameTakesOneNothingElseHas) {
    host->simulators.simulators = {phoneSimulator("SIM-A", "iPhone 17", "27.0", SimulatorState::booted)};
    // Called on the host directly, so that SIM-A has a record and an engine before the tool runs
    // and can be resolved by its name below.
    host->bootSimulator("SIM-A", false);
    EXPECT_EQ(start({{"model", "iPhone 17"}}),
              "iPhone 17 2 (iOS 27.0, udid NEW-1) is running, 390x844 points. This session now uses it by default.");
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // answer begins with these words.
    EXPECT_EQ(start({{"model", "iPhone 17"}}).rfind("iPhone 17 3 (iOS 27.0, udid NEW-2) is running", 0), 0u);
    EXPECT_EQ(host->createdNames, (std::vector<std::string>{"iPhone 17 2", "iPhone 17 3"}));
    // Each name must reach its own device, although "iPhone 17" is also how the two longer names
    // begin.
    for (const auto& [name, udid] : {std::pair{"iPhone 17", "SIM-A"}, {"iPhone 17 2", "NEW-1"}, {"iPhone 17 3", "NEW-2"}})
        EXPECT_EQ(host->resolveDevice(std::string(name)).udid.text(), udid) << name;

    // The first one of a model is called by the model's name.
    host->simulators.simulators.clear();
    host->records.clear();
    // The engines have to go along with the records. createdNames starts again as well, so the
    // next simulator is NEW-1 once more; with the old engine of that name still there,
    // resolveDevice wouldn't boot it and the lookup would find no record.
    host->engines.clear();
    host->createdNames.clear();
    EXPECT_EQ(start({{"model", "iPhone 17"}}).rfind("iPhone 17 (iOS 27.0, udid NEW-1) is running", 0), 0u);
    EXPECT_EQ(host->createdNames, std::vector<std::string>{"iPhone 17"});

    std::vector<SimulatorInfo> taken;
    for (int n = 1; n <= 99; ++n)
        taken.push_back(phoneSimulator("T" + std::to_string(n), n == 1 ? "iPhone 17" : "iPhone 17 " + std::to_string(n),
                                       "27.0"));
    host->simulators.simulators = taken;
    EXPECT_EQ(failure({{"model", "iPhone 17"}}),
              startRefusal("Name the new simulator (name=\u2026): iPhone 17 up to iPhone 17 99 are taken."));
}

TEST_F(StartSimulator, AnOldImageThatFailsGetsTheNewerVersionToTry) {
    host->android.canStartEmulators = true;
    host->creationFailure = "The emulator stopped";
    // API 30 is Android 11, old enough for the hint. The hint is added to the host's message,
    // while the code and inputSent stay as createEmulator threw them.
    host->images = {systemImage(30)};
    EXPECT_EQ(failure({{"model", "Pixel 9"}}),
              (StartFailure{"The emulator stopped (11 and older often hang while starting on newer Macs: try os=\"13\" or "
                       "later.)",
                       ToolErrorCode::unsupported, true}));
    EXPECT_EQ(failure({{"model", "Pixel 9"}}, true).message,
              "The emulator stopped (11 and older often hang while starting on newer Macs: try --os 13 or later.)");
    // With API 33, Android 13, the version the hint itself recommends, the host's message comes
    // back unchanged.
    host->images = {systemImage(33)};
    EXPECT_EQ(failure({{"model", "Pixel 9"}}), (StartFailure{"The emulator stopped", ToolErrorCode::unsupported, true}));
}

TEST_F(StartSimulator, NewNamesAreCheckedAndHeldWhileTheirDeviceIsCreated) {
    // One taken name in each place that is searched: the simulators, the emulators and the devices
    // in Tolvane's list. Each has its own wording in the cases below.
    host->simulators.simulators = {phoneSimulator("SIM-A", "Work Phone", "27.0")};
    host->android.emulators = {avd("Pixel_9", "Pixel 9")};
    host->records = {testing::bootedPhoneRecord("REAL", "Desk Phone")};
    struct Case {
        std::string name;
        std::string refusal;
    };
    const std::string pick = ": pick another name for the new simulator.";
    // The first five names are refused for their form and the last three because something is
    // called that already. "work phone", "PIXEL 9" and "Desk-Phone" show that names are compared
    // without regard to case and punctuation, and the refusal gives the existing device's own
    // spelling.
    for (const auto& c : std::vector<Case>{
             {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
              "Pick another name: tools would take \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\" for a UDID, or it has line "
              "breaks."},
             {"Two\nLines", "Pick another name: tools would take \"Two\nLines\" for a UDID, or it has line breaks."},
             {"-help", "Pick another name: \"-help\" starts with -, which simctl reads as an option."},
             {"a/b", "Pick another name: \"a/b\" has / or .., which a file path would read as folders."},
             {"..", "Pick another name: \"..\" has / or .., which a file path would read as folders."},
             {"work phone", "A simulator is called Work Phone already (iOS 27.0, udid SIM-A)" + pick},
             {"PIXEL 9", "An Android emulator is called Pixel 9 already" + pick},
             {"Desk-Phone", "\"Desk-Phone\" already names Desk Phone in Tolvane's list" + pick},
         }) {
        SCOPED_TRACE(c.name);
        try {
            tt::reserveNewDeviceName(c.name, *host);
            ADD_FAILURE() << "accepted";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), "Nothing was sent: " + c.refusal);
            EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
            EXPECT_EQ(error.inputSent(), false);
        }
    }
    EXPECT_TRUE(host->createdNames.empty());

    // While one call creates "Lab Phone", another is refused; the name is
    // free again once the creation ended, failed or not.
    std::optional<std::string> meanwhile;
    // Runs inside createSimulator, while the outer call holds "Lab Phone". "lab-phone" is the same
    // name once folded, so it has to be refused, and the message repeats the spelling of the call
    // that was refused.
    host->duringCreation = [&] {
        try {
            tt::reserveNewDeviceName("lab-phone", *host);
        } catch (const TolvaneError& error) {
            meanwhile = error.message();
        }
    };
    // The hook runs before this failure is thrown, so one call shows both the name being held and
    // the creation failing.
    host->creationFailure = "simctl create failed";
    EXPECT_EQ(failure({{"model", "iPhone 17"}, {"name", "Lab Phone"}}), plainStart("simctl create failed"));
    // Stays empty if the second reservation went through, so this also shows that it was refused
    // at all.
    EXPECT_EQ(meanwhile, "Nothing was sent: Another start_simulator is creating a simulator called lab-phone right "
                         "now: pick another name for the new simulator.");
    host->duringCreation = nullptr;
    host->creationFailure.reset();
    // The failed creation listed no simulator, so only a reservation still held could refuse the
    // name now. That it is accepted shows that the hold ended with the exception.
    EXPECT_NO_THROW(start({{"model", "iPhone 17"}, {"name", "Lab Phone"}}));
}

}  // namespace
}  // namespace tolvane
