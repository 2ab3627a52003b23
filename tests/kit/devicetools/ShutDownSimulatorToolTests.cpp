// shut_down_simulator over a scripted host: which device a shut-down reaches,
// the refusals of a delete before anything is deleted, the user's approval
// through the server's gate (and no deletion without one), and what reaches
// the host's command lines.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "devicetools/ShutDownSimulatorTool.h"
#include "devicetools/StartSimulatorTool.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "support/FakeAgentHost.h"
#include "support/Refusal.h"
#include "toolbase/ToolRows.h"
#include "tools/ToolTable.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;

// A host that keeps what it was asked to shut down and delete, in order.
class ShuttingHost : public testing::FakeAgentHost {
public:
    std::vector<std::string> shutDowns;  // "simulator <udid>" or "emulator <udid>"
    std::vector<std::string> deleted;
    // The UDIDs that isAgentSimulator answers true for. While it is empty, each simulator counts
    // as the user's own and a deletion has to be approved.
    std::set<std::string> agentMade;
    // While this is set, shut-downs and deletions throw a copy of it before they record anything,
    // so the two lists hold only what went through.
    std::optional<TolvaneError> hostFailure;

    std::vector<std::string> shutDownSimulator(const std::string& udid) override {
        act("simulator " + udid);
        return {};
    }
    std::vector<std::string> shutDownEmulator(const std::string& udid) override {
        act("emulator " + udid);
        return {};
    }
    bool isAgentSimulator(const std::string& udid) override { return agentMade.contains(udid); }
    // Only notes the UDID: the simulator stays in the host's list, so a later call in the same
    // test can still find it.
    void deleteSimulator(const std::string& udid) override {
        if (hostFailure) throw *hostFailure;
        deleted.push_back(udid);
    }

private:
    // Both kinds of shut-down pass through here. The throw comes before the push, so a failed
    // shut-down leaves no entry.
    void act(const std::string& what) {
        if (hostFailure) throw *hostFailure;
        shutDowns.push_back(what);
    }
};

// Takes a booted phone's details and changes the state and the OS version, so the rest, such as
// the product family, is that of an ordinary phone. Pass std::nullopt as os for a version nobody
// knows, which the messages print as "iOS ?".
SimulatorInfo shutPhone(std::string udid, std::string name, std::optional<std::string> os = "27.0") {
    auto info = *testing::bootedPhoneRecord(std::move(udid), std::move(name)).simulator;
    info.state = SimulatorState::shutdown;
    info.osVersion = std::move(os);
    return info;
}

// Sets the three fields a user's own running emulator needs here. serial and unidentified keep
// their defaults; the test of another user's emulator fills those in itself.
AndroidEmulator runningEmulator(std::string avdName, std::string name) {
    AndroidEmulator emulator;
    emulator.avdName = std::move(avdName);
    emulator.name = std::move(name);
    emulator.state = AndroidEmulator::State::booted;
    return emulator;
}

class ShutDownSimulator : public ::testing::Test {
protected:
    std::shared_ptr<ShuttingHost> host = std::make_shared<ShuttingHost>();
    // Holds the session's device between calls. A test swaps in a new agent to get a session that
    // has none.
    std::shared_ptr<MCPAgent> agent = std::make_shared<MCPAgent>();
    // The call of the latest run, kept so a test can read its device and structured record after
    // the handler returned or threw.
    std::shared_ptr<MCPCall> call;
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");
    std::vector<std::pair<std::string, std::string>> asked;  // the gate's key and summary
    // What the gate replies: empty lets the action go on, a text declines it and becomes the
    // failure's message.
    std::optional<std::string> gateAnswer;

    // The gate notes each question before it answers, so a declined deletion is in `asked` too. It
    // reads gateAnswer when it is asked, so a test can change the reply between two calls.
    ShutDownSimulator() {
        server->toolGate = [this](const ApprovalQuestion& question) {
            const auto& [key, summary] = question;
            asked.emplace_back(key, summary);
            return gateAnswer;
        };
    }

    // Runs the handler directly, with the fixture's agent and call as the current ones. The call
    // is stored before the handler starts, so it can be inspected even if the handler throws. The
    // context is built anew each time from the present `server`, so a test that resets the server
    // runs the handler without one.
    std::vector<MCPContent> run(const json& arguments, bool wantsData = false) {
        call = std::make_shared<MCPCall>(std::nullopt, wantsData);
        tt::ToolContext context{host, nullptr, server};
        return MCPAgent::withCurrent(agent, [&] {
            return MCPCall::withCurrent(call, [&] { return tt::shutDownSimulator(arguments, context); });
        });
    }
    std::string answer(const json& arguments, bool wantsData = false) { return run(arguments, wantsData).at(0).text; }
};

TEST_F(ShutDownSimulator, ShutsDownTheNamedOrDefaultSimulatorOrEmulatorAndRefusesRealDevices) {
    auto work = testing::bootedPhoneRecord("SIM-A", "Work Phone");
    const DeviceRecord pixel(runningEmulator("Pixel_9_API_36", "Pixel 9"));
    const DeviceRecord desk("REAL-1", "Desk Phone");
    host->records = {desk, work, pixel};

    // The name is matched without regard to letter case, and the answer spells it as the record
    // does, not as the caller did.
    EXPECT_EQ(answer({{"device", "work phone"}}), "Work Phone shut down.");
    EXPECT_EQ(call->device(), (MCPCall::Device{"Work Phone", "SIM-A"}));
    EXPECT_EQ(answer({{"device", "Pixel 9"}, {"delete", "yes"}}), "Pixel 9 shut down.")
        << "a delete that isn't a boolean is no delete";
    // An emulator is handed to the host by its AVD name, Pixel_9_API_36, not by the display name
    // the caller gave.
    EXPECT_EQ(host->shutDowns, (std::vector<std::string>{"simulator SIM-A", "emulator Pixel_9_API_36"}));

    // No device named and no session device: the app's selection, and a
    // real phone there is refused.
    agent = std::make_shared<MCPAgent>();
    host->selected = "REAL-1";
    EXPECT_EQ(testing::refusalMessage([&] { run(json::object()); }, ToolErrorCode::unsupported),
              "Desk Phone is a real device, not a simulator or emulator: only those shut down here. A real device "
              "stays on; stop_mirroring lets go of it.");
    host->selected = "SIM-A";
    agent = std::make_shared<MCPAgent>();
    EXPECT_EQ(answer(json::object()), "Work Phone shut down.");
    // Two shut-downs from the named calls and one of the selected SIM-A: the refused real phone
    // added none.
    EXPECT_EQ(host->shutDowns.size(), 3u);

    // The host's failure ends the call as it is.
    host->hostFailure = TolvaneError("simctl shutdown failed", ToolErrorCode::failed, true);
    try {
        run({{"device", "Work Phone"}});
        // Reached only if nothing was thrown, where the checks in the catch block would be skipped
        // and the test would pass.
        ADD_FAILURE() << "shut down";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "simctl shutdown failed");
        EXPECT_EQ(error.code(), ToolErrorCode::failed);
        EXPECT_EQ(error.inputSent(), true);
    }
}

// Another user's emulator, listed by its serial as the Android source lists
// it: named by its serial or its name, it is refused in the listing's own
// words and stays running.
TEST_F(ShutDownSimulator, AnotherUsersEmulatorIsLeftRunningAndTheAnswerSaysWhose) {
    AndroidEmulator theirs;
    theirs.avdName = "emulator-5570";
    theirs.name = "Pixel 9 API 35 (emulator-5570, bob's)";
    theirs.serial = "emulator-5570";
    theirs.state = AndroidEmulator::State::booting;
    theirs.unidentified = "adb lists emulator-5570, an emulator of another user (bob) running Pixel_9_API_35. "
                          "Tolvane lists it but doesn't mirror, drive or stop another user's emulator.";
    // The user's own emulator has a name that the other one's name begins with, so a loose match
    // could reach the wrong device.
    host->records = {DeviceRecord(theirs), DeviceRecord(runningEmulator("Pixel_9_API_35", "Pixel 9 API 35"))};
    for (const auto* given : {"emulator-5570", "Pixel 9 API 35 (emulator-5570, bob's)"}) {
        SCOPED_TRACE(given);
        // The refusal is the record's name, " isn't ready: " and the text of `unidentified`
        // unchanged.
        EXPECT_EQ(testing::refusalMessage([&] { run({{"device", given}}); }, ToolErrorCode::unsupported),
                  "Pixel 9 API 35 (emulator-5570, bob's) isn't ready: " + *theirs.unidentified);
    }
    EXPECT_TRUE(host->shutDowns.empty());
    // The user's own emulator of that AVD still shuts down.
    EXPECT_EQ(answer({{"device", "Pixel 9 API 35"}}), "Pixel 9 API 35 shut down.");
    EXPECT_EQ(host->shutDowns, std::vector<std::string>{"emulator Pixel_9_API_35"});
}

TEST_F(ShutDownSimulator, ADeleteIsRefusedBeforeAnythingIsAskedWhenItNamesNoOneSimulator) {
    // SIM-1 and SIM-2 differ only in the letter case of their names, so "iPhone 16" fits both and
    // the refusal lists them with their UDIDs. SIM-2 has no OS version and shows as "iOS ?".
    host->simulators.simulators = {shutPhone("SIM-1", "iPhone 16"), shutPhone("SIM-2", "iphone 16", std::nullopt),
                                   shutPhone("SIM-3", "Work Phone")};
    host->android.emulators = {runningEmulator("Pixel_9_API_36", "Pixel 9")};
    // Desk Phone can be told apart even as "desk-phone" and is refused as a real device. "Lab
    // Phone" is only the start of two names, so it ends as no simulator found.
    host->records = {DeviceRecord("REAL-1", "Desk Phone"), DeviceRecord("REAL-2", "Lab Phone (A)"),
                     DeviceRecord("REAL-3", "Lab Phone (B)")};
    // The session has a device that could be deleted, yet the cases without a device, or with only
    // white space for one, are refused: a deletion takes no default.
    agent->setDeviceUDID("SIM-3");
    struct Case {
        json arguments;
        bool wantsData;
        std::string message;
        ToolErrorCode code;
    };
    // wantsData switches the advice to its command-line form: the same emulator gives
    // "manage_emulator action=delete" for an agent and "tolvane-cli call manage_emulator
    // emulator=Pixel_9_API_36 action=delete" with it set.
    for (const auto& c : std::vector<Case>{
             {{{"delete", true}}, false, "Name the simulator to delete: device=its name or UDID.",
              ToolErrorCode::invalidArguments},
             {{{"delete", true}, {"device", " \n\t"}}, false, "Name the simulator to delete: device=its name or UDID.",
              ToolErrorCode::invalidArguments},
             {{{"delete", true}, {"device", " iPhone 16\n"}}, false,
              "\"iPhone 16\" names 2 simulators: iPhone 16 (iOS 27.0, udid SIM-1), iphone 16 (iOS ?, udid SIM-2). "
              "Name the one to delete by its UDID.",
              ToolErrorCode::ambiguous},
             {{{"delete", true}, {"device", "pixel 9"}}, false,
              "Pixel 9 is an Android emulator: manage_emulator action=delete deletes it.",
              ToolErrorCode::invalidArguments},
             {{{"delete", true}, {"device", "Pixel_9_API_36"}}, true,
              "Pixel 9 is an Android emulator: tolvane-cli call manage_emulator emulator=Pixel_9_API_36 action=delete "
              "deletes it.",
              ToolErrorCode::invalidArguments},
             {{{"delete", true}, {"device", "desk-phone"}}, false, "Desk Phone is a real device, not a simulator.",
              ToolErrorCode::unsupported},
             {{{"delete", true}, {"device", "Lab Phone"}}, false,
              "No simulator matches \"Lab Phone\". Call list_devices with include_all_simulators=true.",
              ToolErrorCode::deviceNotFound},
             {{{"delete", true}, {"device", "Nothing"}}, true,
              "No simulator matches \"Nothing\". tolvane-cli simulators lists them.", ToolErrorCode::deviceNotFound},
         }) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(testing::refusalMessage([&] { run(c.arguments, c.wantsData); }, c.code),
                  "Nothing was sent: " + c.message);
    }
    // Checked after all the cases: none of them got as far as the gate, a deletion or a shut-down.
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(host->deleted.empty());
    EXPECT_TRUE(host->shutDowns.empty());
}

TEST_F(ShutDownSimulator, TheUserApprovesADeletionUnlessAnAgentMadeTheSimulator) {
    // Has no product family and a runtime of another kind. It can still be deleted, but its answer
    // ends at "are gone", without the words about leaving Tolvane's list.
    auto unmirrorable = shutPhone("SIM-9", "Odd Box");
    unmirrorable.productFamily.reset();
    unmirrorable.runtimeIdentifier = "com.example.runtime.BoxOS-1-0";
    host->simulators.simulators = {shutPhone("SIM-1", "iPhone 16"), shutPhone("SIM-2", "iPhone 16"),
                                   shutPhone("AGENT-1", "Made Phone"), unmirrorable};
    host->records = {testing::bootedPhoneRecord("SIM-1", "iPhone 16"),
                     testing::bootedPhoneRecord("AGENT-1", "Made Phone")};
    // Only this one may go without a question; the empty `asked` after its deletion shows that the
    // gate was skipped, not that it agreed.
    host->agentMade = {"AGENT-1"};

    EXPECT_EQ(answer({{"device", "Made Phone"}, {"delete", true}}, true),
              "Deleted Made Phone (iOS 27.0, udid AGENT-1): its apps and data are gone, and it left Tolvane's list.");
    EXPECT_TRUE(asked.empty());
    // The structured record is there because this call was run with wantsData set.
    EXPECT_EQ(call->structured.get(), R"({"name":"Made Phone","udid":"AGENT-1"})");
    EXPECT_EQ(call->device(), (MCPCall::Device{"Made Phone", "AGENT-1"}));
    EXPECT_EQ(agent->deviceUDID(), std::nullopt) << "a deleted simulator doesn't become the session's device";

    // Declined: the gate's sentence, and the simulator stays.
    gateAnswer = "The user declined.";
    // Two simulators are called iPhone 16, so the UDID picks one, in any letter case. The failure
    // is the gate's sentence with nothing put before it.
    EXPECT_EQ(testing::plainFailure([&] { run({{"device", "sim-1"}, {"delete", true}}); }), "The user declined.");
    // One question in all, under the key "delete_simulator", with a summary that tells the user
    // the name, OS and UDID of what would go.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                         {"delete_simulator", "iPhone 16 (iOS 27.0, udid SIM-1): delete it, apps and data"}}));
    // The call is tied to its device before the approval, so a declined deletion still says which
    // simulator it was about.
    EXPECT_EQ(call->device(), (MCPCall::Device{"iPhone 16", "SIM-1"}));

    gateAnswer.reset();
    EXPECT_EQ(answer({{"device", "SIM-1"}, {"delete", true}}),
              "Deleted iPhone 16 (iOS 27.0, udid SIM-1): its apps and data are gone, and it left Tolvane's list.");
    EXPECT_EQ(answer({{"device", "Odd Box"}, {"delete", true}}),
              "Deleted Odd Box (iOS 27.0, udid SIM-9): its apps and data are gone.");
    EXPECT_EQ(call->structured.get(), std::nullopt) << "an agent's call wants no record";
    // SIM-1 appears once although it was asked for twice: the declined call never reached the
    // host.
    EXPECT_EQ(host->deleted, (std::vector<std::string>{"AGENT-1", "SIM-1", "SIM-9"}));

    // The host's failure passes through as it is.
    host->hostFailure = TolvaneError("simctl delete failed", ToolErrorCode::failed, false);
    EXPECT_EQ(testing::refusalMessage([&] { run({{"device", "SIM-2"}, {"delete", true}}); }, ToolErrorCode::failed),
              "simctl delete failed");
}

TEST_F(ShutDownSimulator, WithNobodyToApproveItASimulatorIsNotDeleted) {
    host->simulators.simulators = {shutPhone("SIM-1", "Work Phone"), shutPhone("AGENT-1", "Made Phone")};
    host->agentMade = {"AGENT-1"};
    const auto refused =
        "Nothing was sent: Work Phone (iOS 27.0, udid SIM-1) is still there: deleting a simulator needs the user's "
        "approval, and Tolvane has no way to ask for it here.";

    // A server without a gate and, further down, no server at all must end alike: nobody can be
    // asked, so the deletion is refused with notApproved and isn't taken as approved.
    server->toolGate = nullptr;
    EXPECT_EQ(testing::refusalMessage([&] { run({{"device", "Work Phone"}, {"delete", true}}); },
                                      ToolErrorCode::notApproved),
              refused);
    server.reset();
    EXPECT_EQ(testing::refusalMessage([&] { run({{"device", "Work Phone"}, {"delete", true}}); },
                                      ToolErrorCode::notApproved),
              refused);
    EXPECT_TRUE(host->deleted.empty());

    // What the agents made needs nobody's approval.
    EXPECT_NO_THROW(run({{"device", "Made Phone"}, {"delete", true}}));
    // This deletion ran with no server in the context, so the agent-made check can't depend on
    // one.
    EXPECT_EQ(host->deleted, std::vector<std::string>{"AGENT-1"});
}

TEST_F(ShutDownSimulator, AnIdentifierACommandLineWouldMisreadIsNeverHandedOn) {
    struct Case {
        std::string name;
        std::optional<tt::NameHazard> hazard;
    };
    // The order of the checks shows in the names that fit two hazards: "-\x7f" counts as a control
    // character and not as an option, and "-a/b" as an option and not as a path. In "x..y" the two
    // dots count although they are no folder by themselves.
    for (const auto& c : std::vector<Case>{
             {"Work Phone", std::nullopt},
             {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", std::nullopt},
             {"Line\nBreak", tt::NameHazard::controlCharacter},
             {"-\x7f", tt::NameHazard::controlCharacter},
             {"--help", tt::NameHazard::option},
             {"-a/b", tt::NameHazard::option},
             {"a/b", tt::NameHazard::path},
             {"x..y", tt::NameHazard::path},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tt::nameHazard(c.name), c.hazard);
    }

    host->simulators.simulators = {shutPhone("--erase-all", "Odd Phone")};
    // An agent-made simulator needs no approval, so the refusal below can only come from its
    // identifier.
    host->agentMade = {"--erase-all"};
    // The name is harmless and the identifier isn't: the check looks at what would reach the
    // command line. This one takes the plain shut-down path, the other one the deletion.
    auto odd = testing::bootedPhoneRecord("../B", "Path Phone");
    host->records = {odd};
    EXPECT_EQ(testing::refusalMessage([&] { run({{"device", "Odd Phone"}, {"delete", true}}); },
                                      ToolErrorCode::unsupported),
              "Nothing was sent: Odd Phone's identifier \"--erase-all\" starts with -, which reads as an option, so "
              "Tolvane doesn't pass it to a command line.");
    EXPECT_EQ(testing::refusalMessage([&] { run({{"device", "Path Phone"}}); }, ToolErrorCode::unsupported),
              "Nothing was sent: Path Phone's identifier \"../B\" has / or .., which reads as folders, so Tolvane "
              "doesn't pass it to a command line.");
    EXPECT_TRUE(host->deleted.empty());
    EXPECT_TRUE(host->shutDowns.empty());
}

// The table routes the tool and folds `target` into `device`; the table's
// own gate is asked for the tool before the handler asks for the deletion.
TEST_F(ShutDownSimulator, TheToolTableRoutesItWithItsTargetAlias) {
    host->simulators.simulators = {shutPhone("SIM-1", "Work Phone")};
    host->records = {testing::bootedPhoneRecord("SIM-1", "Work Phone")};
    tt::registerTools(server, host);

    // Goes through the server, not through run(), so the fixture's `agent` and `call` play no part
    // here.
    auto outcome = server->callTool("shut_down_simulator", {{"target", "Work Phone"}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(outcome.content.at(0).text, "Work Phone shut down.");

    outcome = server->callTool("shut_down_simulator", {{"target", "Work Phone"}, {"delete", true}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(host->deleted, std::vector<std::string>{"SIM-1"});
    // Must stop the test when nothing was asked, as back() on an empty vector is undefined.
    ASSERT_FALSE(asked.empty());
    // Only the last question is compared, because the table's own question for the tool comes
    // before it.
    EXPECT_EQ(asked.back().first, "delete_simulator");
}

}  // namespace
}  // namespace tolvane
