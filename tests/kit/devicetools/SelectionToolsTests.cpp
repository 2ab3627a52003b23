// select_device, stop_mirroring, start_mirroring, reconnect_device,
// unpair_device and remove_device over a scripted host: which device each
// acts on, the refusals (which leave the host, the selection and the session
// device untouched), unpairing only with the user's approval, the answers,
// and an Android phone's Wi-Fi link.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/AndroidPhone.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "devicetools/SelectionTools.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "support/FakeAgentHost.h"
#include "support/Refusal.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;

DeviceRecord shutDownPhoneSim(std::string udid, std::string name) {
    return testing::phoneSimulatorRecord(std::move(udid), std::move(name), SimulatorState::shutdown);
}

// The AVD name becomes the device's UDID, so the host logs this emulator as "remove Pixel_9" and
// not under its display name.
DeviceRecord emulatorIn(std::string avd, std::string name, AndroidEmulator::State state) {
    return DeviceRecord(testing::testEmulator(std::move(avd), std::move(name), state));
}

// A host that does what the app does for these tools in its own lists and
// notes each call ("stopMirroring SIM-1"): stopped mirrors refuse an engine,
// removed devices leave the list, and the Wi-Fi actions give an Android
// phone the links a test sets.
class MirroringHost : public testing::FakeAgentHost {
public:
    std::set<std::string> stoppedMirrors;
    // Kept in the order the calls came, so that a test can check the sequence and not just which
    // actions ran. An empty vector after a refusal means that none of the actions logged here was
    // reached.
    std::vector<std::string> calls;
    // The links a phone has after connecting or disconnecting. Both actions use the same map, so a
    // test sets the outcome for the one it runs; a phone with no entry keeps the links it had.
    std::map<std::string, std::vector<AndroidPhone::Link>> linksAfterWiFiChange;  // by UDID
    // The links a phone turns out to have when the host reads its devices again, kept apart from
    // the map above so that one run can go through both, first the refresh and then the
    // connection.
    std::map<std::string, std::vector<AndroidPhone::Link>> linksAfterRefresh;     // by UDID

    bool isMirroringStopped(const DeviceRecord& device) override {
        return stoppedMirrors.contains(device.udid.text());
    }
    std::vector<std::string> stopMirroring(const DeviceRecord& device) override {
        note("stopMirroring", device);
        // This set is what resolveDevice checks, so from here on a tool that resolves the device
        // through it is refused until startMirroring takes the UDID out again.
        stoppedMirrors.insert(device.udid.text());
        return {};
    }
    void startMirroring(const DeviceRecord& device) override {
        note("startMirroring", device);
        stoppedMirrors.erase(device.udid.text());
    }
    // Just logs, as do tryNewerOS and unpair: the record, its issue and its engine stay as the
    // test set them, so the answers after these calls come from that unchanged state.
    void reconnect(const DeviceRecord& device) override { note("reconnect", device); }
    void tryNewerOS(const DeviceRecord& device) override { note("tryNewerOS", device); }
    void unpair(const DeviceRecord& device) override { note("unpair", device); }
    void remove(const DeviceRecord& device) override {
        note("remove", device);
        // The record really leaves the list, so later calls in the same test see the shorter list.
        // It isn't added to `removed`, which a test fills itself when it needs a device the user
        // took away.
        std::erase_if(records, [&](const DeviceRecord& r) { return r.udid.text() == device.udid.text(); });
    }
    void connectAndroidWiFi(const DeviceRecord& device) override {
        note("connectAndroidWiFi", device);
        changeLinks(device);
    }
    void disconnectAndroidWiFi(const DeviceRecord& device) override {
        note("disconnectAndroidWiFi", device);
        changeLinks(device);
    }
    void refreshAndroidDevices() override {
        // Logged without a UDID, since a refresh concerns the whole list and not one device.
        calls.push_back("refreshAndroidDevices");
        for (auto& record : records) {
            auto links = linksAfterRefresh.find(record.udid.text());
            // A record that isn't an Android phone is passed over even when its UDID has an entry,
            // as it has no links to replace.
            if (links != linksAfterRefresh.end() && record.androidPhone) record.androidPhone->links = links->second;
        }
    }
    DeviceRecord resolveDevice(const std::optional<std::string>& nameOrUDID) override {
        // The base host looks the device up first, so a name it refuses, such as that of a removed
        // device, gets its own message before the check for a stopped mirror.
        auto record = FakeAgentHost::resolveDevice(nameOrUDID);
        if (stoppedMirrors.contains(record.udid.text()))
            throw TolvaneError(tt::mirroringStopped(record.name));
        return record;
    }

    // Listed, with a running engine.
    void addRunning(const DeviceRecord& record) {
        records.push_back(record);
        // The engine is what sets a running device apart from one that is merely pushed to
        // records. It is keyed by UDID and built from the same record, so the two can't disagree
        // about the device.
        engines[record.udid.text()] = std::make_shared<testing::ScriptedEngine>(record);
    }

private:
  void note(const char* what, const DeviceRecord& device) {
      calls.push_back(std::string(what) + " " + device.udid.text());
  }
    void changeLinks(const DeviceRecord& device) {
        auto links = linksAfterWiFiChange.find(device.udid.text());
        // Without this early return a phone with no scripted outcome would have its links replaced
        // by something the test never set.
        if (links == linksAfterWiFiChange.end()) return;
        // The record in the host's own list is changed and not the parameter, which is const; the
        // handler sees the new links when it looks at the list again. Give entries in
        // linksAfterWiFiChange to Android phones only, as androidPhone is used here without a
        // check.
        for (auto& record : records)
            if (record.udid.text() == device.udid.text()) record.androidPhone->links = links->second;
    }
};

// A real iPhone on iOS 27.0, on the cable or on the network only.
DeviceRecord realPhone(std::string udid, std::string name, bool onUSB) {
    DeviceRecord record(std::move(udid), std::move(name));
    record.productType = "iPhone17,1";
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    // Exactly one of the two ids is set. It decides how the phone is reached, which shows in the
    // unpairing summary and in whether the phone stays in the list once unpaired.
    if (onUSB)
        record.usbDeviceID = 3;
    else
        record.networkDeviceID = 9;
    return record;
}

AndroidPhone::Link link(bool usb, std::optional<std::string> serial, AndroidPhone::State state) {
    return {usb, std::move(serial), state};
}

// The UDID names the phone itself and is separate from the serials of its links, so one phone can
// have a USB and a Wi-Fi link with different serials and still be a single device.
DeviceRecord androidPhone(std::string udid, std::string name, std::vector<AndroidPhone::Link> links) {
    AndroidPhone phone(std::move(udid), std::move(links));
    phone.deviceName = std::move(name);
    return DeviceRecord(phone);
}

const auto usbOnline = link(true, "R58M", AndroidPhone::State::online);
// For the same phone as usbOnline but with another serial, in the host-and-port form that adb uses
// for network devices.
const auto wifiOnline = link(false, "192.168.1.20:5555", AndroidPhone::State::online);

// Holds one host, one agent and one server for all the calls of a test, so state builds up from
// call to call: a device selected, stopped or removed by one call is so for the next.
class SelectionTools : public ::testing::Test {
protected:
    std::shared_ptr<MirroringHost> host = std::make_shared<MirroringHost>();
    std::shared_ptr<MCPAgent> agent = std::make_shared<MCPAgent>();
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");
    std::shared_ptr<MCPCall> call;
    // Every question that reached the gate, in order. An empty list shows that a tool was refused
    // before anyone was asked.
    std::vector<std::pair<std::string, std::string>> gateAsked;  // key, summary
    // What the user is made to answer: nullopt approves, and a text declines and becomes the
    // message of the refusal.
    std::optional<std::string> gateAnswer;

    SelectionTools() {
        // The answer is read when the question comes, not when the gate is set, so a test can set
        // gateAnswer at any time before the call. The lambda writes to the fixture and is
        // therefore valid only as long as the fixture is.
        server->toolGate = [this](const ApprovalQuestion& question) -> std::optional<std::string> {
            const auto& [key, summary] = question;
            gateAsked.emplace_back(key, summary);
            return gateAnswer;
        };
    }

    // The handler's one text, run as this fixture's agent (none when
    // `withAgent` is false).
    std::string run(tt::ContextHandler handler, const json& arguments, bool wantsData = false, bool withAgent = true) {
        call = std::make_shared<MCPCall>(std::nullopt, wantsData);
        // The server is passed on as it is now, so a test that resets the member runs its next
        // tool without any server.
        tt::ToolContext context{host, nullptr, server};
        // A null agent stands for a call that no agent made. Selecting then changes the app's
        // selection but has no session device to set.
        auto answer = MCPAgent::withCurrent(withAgent ? agent : nullptr, [&] {
            return MCPCall::withCurrent(call, [&] { return handler(arguments, context); });
        });
        EXPECT_EQ(answer.size(), 1u);
        return answer.empty() ? std::string() : answer.front().text;
    }
};

TEST_F(SelectionTools, SelectingReplacesOnlyThisAgentsSessionDevice) {
    host->addRunning(testing::bootedPhoneRecord("SIM-1", "Desk Sim"));
    host->addRunning(testing::bootedPhoneRecord("SIM-2", "Travel Sim"));
    auto other = std::make_shared<MCPAgent>();
    // A second agent that already has SIM-1. It must keep it while this fixture's agent moves to
    // SIM-2, which shows that the session device belongs to the agent and not to the host.
    other->setDeviceUDID("SIM-1");

    EXPECT_EQ(run(tt::selectDevice, {{"device", "Desk Sim"}}), "Selected Desk Sim (SIM-1).");
    // The name is given in lower case and still finds "Travel Sim", and the answer uses the
    // device's own spelling.
    EXPECT_EQ(run(tt::selectDevice, {{"device", "travel sim"}}, true), "Selected Travel Sim (SIM-2).");
    EXPECT_EQ(agent->deviceUDID(), "SIM-2");
    EXPECT_EQ(other->deviceUDID(), "SIM-1");
    // The selection in the app follows the agent's choice as well, so one call sets two things:
    // the agent's session device and host->selected.
    EXPECT_EQ(host->selected, "SIM-2");
    EXPECT_EQ(json::parse(call->structured.get().value_or("null")), json({{"name", "Travel Sim"}, {"udid", "SIM-2"}}));

    // A call of no agent selects in the app and sets no session device.
    EXPECT_EQ(run(tt::selectDevice, {{"device", "SIM-1"}}, false, false), "Selected Desk Sim (SIM-1).");
    EXPECT_EQ(host->selected, "SIM-1");
    EXPECT_EQ(agent->deviceUDID(), "SIM-2");
}

TEST_F(SelectionTools, StoppingAndStartingAMirror) {
    host->addRunning(testing::bootedPhoneRecord("SIM-1", "Desk Sim"));
    host->records.push_back(realPhone("PHONE-1", "Unplugged iPhone", true));
    // With neither a USB nor a network id the phone is listed but can't be reached. Stopping must
    // still work, as it is a setting of the list and needs no connection.
    host->records.back().usbDeviceID.reset();  // listed, reached by nothing now

    EXPECT_EQ(run(tt::stopMirroring, {{"device", "Desk Sim"}}),
              "Stopped mirroring Desk Sim. It stays in Tolvane's list; start_mirroring starts it again.");
    EXPECT_EQ(run(tt::stopMirroring, {{"device", "Desk Sim"}}), "Mirroring Desk Sim is stopped already.");
    EXPECT_EQ(run(tt::stopMirroring, {{"device", "Unplugged iPhone"}}),
              "Stopped mirroring Unplugged iPhone. It stays in Tolvane's list; start_mirroring starts it again.");
    // Three stops were asked for and two reached the host: the repeated one for Desk Sim was
    // answered from the state alone.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"stopMirroring SIM-1", "stopMirroring PHONE-1"}));

    // Reconnecting doesn't undo a stop; starting does, and reads the screen.
    const auto stopped = tt::mirroringStopped("Desk Sim");
    // The reconnection fails while the device is being resolved, where the host refuses one whose
    // mirror is stopped.
    EXPECT_EQ(testing::plainFailure([&] { run(tt::reconnectDevice, {{"device", "Desk Sim"}}); }), stopped);
    // The wording is pinned separately, because the check above compares two texts from the same
    // function and would pass with any wording.
    EXPECT_EQ(stopped,
              "Mirroring Desk Sim is stopped in Tolvane. If you stopped it, or the user asks you to, start_mirroring "
              "starts it again; otherwise ask the user first (they may have stopped it on purpose).");
    // Starting answers with the size of the screen, so it must have got as far as the engine that
    // addRunning made, not merely have cleared the stop.
    EXPECT_EQ(run(tt::startMirroring, {{"device", "Desk Sim"}}), "Mirroring Desk Sim (390x844 points).");
    EXPECT_EQ(host->calls.back(), "startMirroring SIM-1");
    EXPECT_FALSE(host->stoppedMirrors.contains("SIM-1"));
}

TEST_F(SelectionTools, ReconnectingChecksTheDeviceAgainAndAllowsANewerOSOnlyWhenItIsNewer) {
    host->addRunning(realPhone("PHONE-1", "Desk iPhone", true));
    // An explicit false must act like leaving the argument out: the log below holds the
    // reconnection and no tryNewerOS.
    EXPECT_EQ(run(tt::reconnectDevice, {{"device", "Desk iPhone"}, {"try_newer_os", false}}),
              "Reconnected Desk iPhone: its mirror is live (390x844 points).");
    EXPECT_EQ(host->calls, std::vector<std::string>{"reconnect PHONE-1"});

    host->calls.clear();
    // This issue is what makes try_newer_os acceptable. The refusals below cover the same argument
    // with another issue and with none.
    host->issues.emplace("PHONE-1", DeviceIssue::osTooNew("28.0"));
    EXPECT_EQ(run(tt::reconnectDevice, {{"device", "Desk iPhone"}, {"try_newer_os", true}}),
              "Reconnected Desk iPhone: its mirror is live (390x844 points).");
    // The order matters: the newer OS has to be allowed before the reconnection, which would
    // otherwise meet the same block again.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"tryNewerOS PHONE-1", "reconnect PHONE-1"}));
}

// A call that must be refused, with what it must leave untouched.
struct RefusedCall {
    const char* name;
    tt::ContextHandler handler;
    json arguments;
    std::string message;
    // nullopt means that the error must carry no code, not that the code is left unchecked. In the
    // table, rows with a code also expect inputSent to be false, and rows without one expect it to
    // be unset.
    std::optional<ToolErrorCode> code;
    std::optional<bool> inputSent;
};

TEST_F(SelectionTools, RefusalsChangeNothing) {
    // The devices are shared by all the cases, so their order and number matter: records[5] is
    // used below as Lab iPhone, and the loop expects seven records. Adding a device means checking
    // both.
    host->addRunning(testing::bootedPhoneRecord("SIM-1", "Desk Sim"));
    host->records.push_back(shutDownPhoneSim("SIM-2", "Off Sim"));
    host->records.push_back(emulatorIn("Pixel_9", "Pixel Emu", AndroidEmulator::State::booted));
    host->records.push_back(emulatorIn("Pixel_8", "Old Emu", AndroidEmulator::State::shutdown));
    host->addRunning(realPhone("PHONE-1", "Desk iPhone", true));
    host->records.push_back(realPhone("PHONE-2", "Lab iPhone", true));
    host->issues.emplace("PHONE-2", DeviceIssue(DeviceIssue::Case::notTrusted));
    host->records.push_back(androidPhone("ANDROID-1", "Pixel Phone", {usbOnline}));
    // A busy device has an issue, but not the one about a newer OS. Together with Desk iPhone,
    // which has none, it shows that try_newer_os needs that very issue.
    host->issues.emplace("SIM-1", DeviceIssue::busy(DeviceIssue::Activity::call, "on a call"));
    host->removed = {realPhone("PHONE-3", "Old iPad", true)};
    // The selection and the session device are set to a device that most cases don't name, so a
    // tool that selects its target before refusing would be noticed.
    host->selected = "PHONE-1";
    agent->setDeviceUDID("PHONE-1");
    gateAnswer = "The user declined unpairing Desk iPhone.";

    const auto untrusted = DeviceIssue(DeviceIssue::Case::notTrusted);
    // The refusal joins the label and the hint with a colon, whereas the list puts a dash between
    // them. Both parts depend on the record, hence the index of Lab iPhone.
    const auto notTrusted = untrusted.label(host->records[5]).english + ": " + untrusted.hint(host->records[5]).english;
    const auto newer = "Nothing was sent: Desk Sim's iOS isn't newer than Tolvane knows: reconnect without try_newer_os.";
    // Each row pairs a call with its exact refusal. Several also fix which check comes first: Lab
    // iPhone is told that it isn't paired before anyone is asked to approve, and a shut-down
    // simulator given wifi= hears about Wi-Fi and not that it isn't running.
    const std::vector<RefusedCall> cases = {
        {"stop a shut-down simulator", tt::stopMirroring, {{"device", "Off Sim"}},
         "Off Sim isn't running: it has no mirror to stop.", std::nullopt, std::nullopt},
        {"stop a shut-down emulator", tt::stopMirroring, {{"device", "Old Emu"}},
         "Old Emu isn't running: it has no mirror to stop.", std::nullopt, std::nullopt},
        {"stop an untrusted device", tt::stopMirroring, {{"device", "Lab iPhone"}}, notTrusted,
         ToolErrorCode::deviceNotReady, false},
        {"start an untrusted device", tt::startMirroring, {{"device", "Lab iPhone"}}, notTrusted,
         ToolErrorCode::deviceNotReady, false},
        {"reconnect a shut-down simulator", tt::reconnectDevice, {{"device", "Off Sim"}},
         "Off Sim isn't running. Call start_simulator (simulator=\"Off Sim\") to start it.", std::nullopt,
         std::nullopt},
        {"reconnect a shut-down emulator", tt::reconnectDevice, {{"device", "Old Emu"}},
         "Old Emu isn't running. Call start_simulator (simulator=\"Old Emu\") to start it.", std::nullopt,
         std::nullopt},
        {"try a newer OS without the issue", tt::reconnectDevice, {{"device", "Desk Sim"}, {"try_newer_os", true}},
         newer, ToolErrorCode::invalidArguments, false},
        {"try a newer OS on no issue", tt::reconnectDevice, {{"device", "Desk iPhone"}, {"try_newer_os", true}},
         "Nothing was sent: Desk iPhone's iOS isn't newer than Tolvane knows: reconnect without try_newer_os.",
         ToolErrorCode::invalidArguments, false},
        // The Wi-Fi branch comes before the running check.
        {"wifi on a shut-down simulator", tt::reconnectDevice, {{"device", "Off Sim"}, {"wifi", ""}},
         "Nothing was sent: Off Sim isn't an Android phone or tablet: only those take wifi=. An iPhone or iPad "
         "connects over Wi-Fi by itself once it's been on USB.",
         ToolErrorCode::unsupported, false},
        {"wifi on an emulator", tt::reconnectDevice, {{"device", "Old Emu"}, {"wifi", "connect"}},
         "Nothing was sent: Old Emu isn't an Android phone or tablet: only those take wifi=. An iPhone or iPad "
         "connects over Wi-Fi by itself once it's been on USB.",
         ToolErrorCode::unsupported, false},
        {"wifi on an iPhone", tt::reconnectDevice, {{"device", "Desk iPhone"}, {"wifi", "disconnect"}},
         "Nothing was sent: Desk iPhone isn't an Android phone or tablet: only those take wifi=. An iPhone or iPad "
         "connects over Wi-Fi by itself once it's been on USB.",
         ToolErrorCode::unsupported, false},
        {"unpair a simulator", tt::unpairDevice, {{"device", "Desk Sim"}},
         "Desk Sim is a simulator: only real iPhones and iPads pair with this computer. remove_device takes it off the "
         "list.",
         ToolErrorCode::unsupported, false},
        {"unpair an emulator", tt::unpairDevice, {{"device", "Pixel Emu"}},
         "Pixel Emu is an Android emulator: only real iPhones and iPads pair with this computer. remove_device takes it "
         "off the list.",
         ToolErrorCode::unsupported, false},
        {"unpair an Android phone", tt::unpairDevice, {{"device", "Pixel Phone"}},
         "Pixel Phone is an Android phone: it has no pairing with this computer to undo here. Its USB debugging "
         "authorizations are the phone's own (Settings \u203A Developer options \u203A Revoke USB debugging "
         "authorizations). remove_device takes it off the list.",
         ToolErrorCode::unsupported, false},
        {"unpair an unpaired iPhone", tt::unpairDevice, {{"device", "Lab iPhone"}},
         "Lab iPhone doesn't trust this computer: it isn't paired.", std::nullopt, std::nullopt},
        {"unpair against the user's answer", tt::unpairDevice, {{"device", "Desk iPhone"}},
         "The user declined unpairing Desk iPhone.", std::nullopt, std::nullopt},
        {"select a device the user removed", tt::selectDevice, {{"device", "Old iPad"}},
         "The user removed Old iPad from Tolvane's list, so agents can't use it. Use another device (list_devices), "
         "or ask the user to add it back (the + button \u203A Removed Devices).",
         ToolErrorCode::deviceNotReady, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            run(c.handler, c.arguments);
            // Reached only if the handler returned normally. It records the failure without
            // leaving the loop, so the checks below and the remaining cases still run.
            ADD_FAILURE() << "nothing was refused";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.localizedMessage(), c.message);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.inputSent(), c.inputSent);
        }
        // Checked after each case and not once at the end, so that the trace names the call that
        // changed something. Nothing is reset between cases either, and a change would show up in
        // all the later ones.
        EXPECT_EQ(host->calls, std::vector<std::string>{});
        EXPECT_EQ(host->selected, "PHONE-1");
        EXPECT_EQ(agent->deviceUDID(), "PHONE-1");
        EXPECT_EQ(host->records.size(), 7u);
    }
    // Only the declined unpairing reached the gate.
    ASSERT_EQ(gateAsked.size(), 1u);
    // The summary put to the user has the bare product type, not the catalog name that the list
    // shows, followed by the OS and the way the phone is connected.
    EXPECT_EQ(gateAsked.front(), std::make_pair(std::string("unpair"), std::string("Desk iPhone \u2014 iPhone17,1, iOS 27.0, USB")));
}

TEST_F(SelectionTools, UnpairingGoesAheadOnlyWithTheUsersApproval) {
    host->records.push_back(realPhone("PHONE-1", "Desk iPhone", true));
    // Reached over the network only, and with model and OS cleared, so that the question to the
    // user must do with a question mark for each.
    auto wireless = realPhone("PHONE-2", "Air iPhone", false);
    wireless.productType.reset();
    wireless.osVersion.reset();
    host->records.push_back(wireless);

    // gateAnswer is left unset, which approves, so both unpairings below go through.
    EXPECT_EQ(run(tt::unpairDevice, {{"device", "Desk iPhone"}}),
              "Unpaired Desk iPhone: it no longer trusts this computer, Xcode's connection included, and stays in "
              "Tolvane's list as Not Trusted. To use it again, someone unlocks it, taps Trust and enters its passcode.");
    // The host's unpair just logs and leaves the record in place, so the sentence about leaving
    // the list follows from the phone's connection, not from a look at the list afterwards.
    EXPECT_EQ(run(tt::unpairDevice, {{"device", "Air iPhone"}}),
              "Unpaired Air iPhone: it no longer trusts this computer, Xcode's connection included, and it left Tolvane's "
              "list (it was on Wi-Fi only). To use it again, someone plugs it into this computer, unlocks it, taps Trust "
              "and enters its passcode.");
    EXPECT_EQ(host->calls, (std::vector<std::string>{"unpair PHONE-1", "unpair PHONE-2"}));
    ASSERT_EQ(gateAsked.size(), 2u);
    EXPECT_EQ(gateAsked[1].second, "Air iPhone \u2014 ?, iOS ?, " + wireless.connectionLabel());

    // Nobody to ask: refused, never let through.
    host->calls.clear();
    // There are two ways to have nobody to ask, and both must refuse with notApproved: here a
    // server without a gate, and further down no server at all.
    server->toolGate = nullptr;
    EXPECT_EQ(testing::refusalMessage([&] { run(tt::unpairDevice, {{"device", "Desk iPhone"}}); },
                                      ToolErrorCode::notApproved),
              "Nothing was sent: Desk iPhone is unpaired only with the user's approval in Tolvane, and there is no one "
              "here to ask.");
    server.reset();
    EXPECT_EQ(testing::refusalMessage([&] { run(tt::unpairDevice, {{"device", "Desk iPhone"}}); },
                                      ToolErrorCode::notApproved),
              "Nothing was sent: Desk iPhone is unpaired only with the user's approval in Tolvane, and there is no one "
              "here to ask.");
    // The log was cleared before the two refused calls, so this shows that neither of them reached
    // the host's unpair.
    EXPECT_EQ(host->calls, std::vector<std::string>{});
}

TEST_F(SelectionTools, RemovingSaysWhatBringsTheDeviceBackAndForgetsTheSessionDevice) {
    host->addRunning(testing::bootedPhoneRecord("SIM-1", "Desk Sim"));
    host->records.push_back(shutDownPhoneSim("SIM-2", "Off Sim"));
    host->records.push_back(emulatorIn("Pixel_9", "Pixel Emu", AndroidEmulator::State::booted));
    host->records.push_back(realPhone("PHONE-1", "Lab iPhone", true));
    host->issues.emplace("PHONE-1", DeviceIssue(DeviceIssue::Case::notTrusted));
    host->selected = "SIM-2";
    // The session device differs from the app's selection, which tells the two apart: removing the
    // selected Off Sim must leave SIM-1 with the agent, and removing SIM-1 itself must clear it.
    agent->setDeviceUDID("SIM-1");

    // This simulator wasn't running, so the answer says nothing of shutting it down; the next two
    // were running and theirs do.
    EXPECT_EQ(run(tt::removeDevice, {{"device", "Off Sim"}}),
              "Removed Off Sim from Tolvane's list. start_simulator (simulator=\"Off Sim\") brings it back.");
    EXPECT_EQ(agent->deviceUDID(), "SIM-1");
    EXPECT_EQ(run(tt::removeDevice, {{"device", "Desk Sim"}}),
              "Removed Desk Sim from Tolvane's list and shut it down. start_simulator (simulator=\"Desk Sim\") brings "
              "it back.");
    EXPECT_EQ(agent->deviceUDID(), std::nullopt);
    // The emulator is booted but was added without an engine, so the words about shutting it down
    // depend on its state and not on whether it is mirrored.
    EXPECT_EQ(run(tt::removeDevice, {{"device", "Pixel Emu"}}),
              "Removed Pixel Emu from Tolvane's list and shut it down. start_simulator (simulator=\"Pixel Emu\") "
              "brings it back.");
    // An untrusted phone can be removed: the issue that refuses stop_mirroring and start_mirroring
    // doesn't get in the way here.
    EXPECT_EQ(run(tt::removeDevice, {{"device", "Lab iPhone"}}),
              "Removed Lab iPhone from Tolvane's list. It stays paired, but agents can't use it until the user adds "
              "it back (the + button \u203A Removed Devices).");
    EXPECT_EQ(host->calls,
              (std::vector<std::string>{"remove SIM-2", "remove SIM-1", "remove Pixel_9", "remove PHONE-1"}));

    // Without a window the way back is the command line's.
    host->records.push_back(realPhone("PHONE-2", "Desk iPhone", true));
    host->windowless = true;
    // The command names the phone by UDID, where the answers about start_simulator above use the
    // display name.
    EXPECT_EQ(run(tt::removeDevice, {{"device", "Desk iPhone"}}),
              "Removed Desk iPhone from Tolvane's list. It stays paired, but agents can't use it until the "
              "user adds "
              "it back (tolvane-cli devices add-back PHONE-2).");
}

TEST_F(SelectionTools, AnAndroidPhonesWiFiLink) {
    using S = AndroidPhone::State;
    const auto wifiUnauthorized = link(false, "192.168.1.20:5555", S::unauthorized);
    const auto wifiConnecting = link(false, "192.168.1.20:5555", S::connecting);
    const auto wifiOffline = link(false, "192.168.1.20:5555", S::offline);
    struct Case {
        const char* name;
        std::string wifi;
        std::vector<AndroidPhone::Link> before;
        // nullopt leaves the links alone, for rows where no Wi-Fi action should run. An empty
        // vector is something else: the action ran and the phone has no link left, as when its
        // only link was Wi-Fi.
        std::optional<std::vector<AndroidPhone::Link>> after;  // once the host acted
        std::string answer;
        std::vector<std::string> calls;
        // Comes last and has a default, so that just the row that needs a refresh with a different
        // result has to give it.
        std::optional<std::vector<AndroidPhone::Link>> refreshed = std::nullopt;  // once the host read its list again
    };
    // The log shows the path taken. Connecting with an online or pending Wi-Fi link first
    // refreshes the list, and makes a new link only if the fresh list has none worth keeping.
    // Without a link, or with an offline one, it connects at once. In the "gone" row an online
    // link turns offline on refresh, so both calls are logged. Disconnecting ends an offline link
    // too, and an empty wifi value acts like "connect".
    const std::vector<Case> cases = {
        {"nothing to disconnect", "disconnect", {usbOnline}, std::nullopt,
         "Pixel Phone has no Wi-Fi link: nothing to disconnect.", {}},
        {"disconnect, cable stays", "disconnect", {usbOnline, wifiOnline}, std::vector{usbOnline},
         "Pixel Phone's Wi-Fi link ended; it stays connected over USB.", {"disconnectAndroidWiFi A-1"}},
        {"disconnect, Wi-Fi only", "disconnect", {wifiOnline}, std::vector<AndroidPhone::Link>{},
         "Pixel Phone's Wi-Fi link ended (it left the list: plug it in to use it again).",
         {"disconnectAndroidWiFi A-1"}},
        {"connected already", "connect", {usbOnline, wifiOnline}, std::nullopt,
         "Pixel Phone is connected over Wi-Fi already.", {"refreshAndroidDevices"}},
        {"connects now", "", {usbOnline}, std::vector{usbOnline, wifiOnline},
         "Pixel Phone is connected over Wi-Fi too: it stays mirrored when its cable is pulled.",
         {"connectAndroidWiFi A-1"}},
        {"asks the user", "connect", {usbOnline}, std::vector{usbOnline, wifiUnauthorized},
         "Pixel Phone asks on its screen whether to allow this computer over Wi-Fi: ask the user to tap Allow "
         "(request_human_action), then list_devices.",
         {"connectAndroidWiFi A-1"}},
        {"still connecting", "connect", {usbOnline}, std::vector{usbOnline, wifiConnecting},
         "Pixel Phone is still connecting over Wi-Fi: check list_devices in a few seconds.",
         {"connectAndroidWiFi A-1"}},
        {"an offline Wi-Fi link still ends", "disconnect", {usbOnline, wifiOffline}, std::vector{usbOnline},
         "Pixel Phone's Wi-Fi link ended; it stays connected over USB.", {"disconnectAndroidWiFi A-1"}},
        {"a link on its way is waited for, not made again", "connect", {usbOnline, wifiUnauthorized}, std::nullopt,
         "Pixel Phone asks on its screen whether to allow this computer over Wi-Fi: ask the user to tap Allow "
         "(request_human_action), then list_devices.",
         {"refreshAndroidDevices"}},
        {"a link gone on the fresh list is made again", "connect", {usbOnline, wifiOnline},
         std::vector{usbOnline, wifiOnline},
         "Pixel Phone is connected over Wi-Fi too: it stays mirrored when its cable is pulled.",
         {"refreshAndroidDevices", "connectAndroidWiFi A-1"}, std::vector{usbOnline, wifiOffline}},
        {"an offline link is no link to keep", "connect", {usbOnline, wifiOffline}, std::vector{usbOnline, wifiOnline},
         "Pixel Phone is connected over Wi-Fi too: it stays mirrored when its cable is pulled.",
         {"connectAndroidWiFi A-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole list, because the case before may have changed the phone's links.
        host->records = {androidPhone("A-1", "Pixel Phone", c.before)};
        // Both maps are cleared before the optional entry is set. An outcome left from an earlier
        // row would otherwise change the links in a row that expects them to stay.
        host->linksAfterWiFiChange.clear();
        if (c.after) host->linksAfterWiFiChange["A-1"] = *c.after;
        host->linksAfterRefresh.clear();
        if (c.refreshed) host->linksAfterRefresh["A-1"] = *c.refreshed;
        host->calls.clear();
        EXPECT_EQ(run(tt::reconnectDevice, {{"device", "Pixel Phone"}, {"wifi", c.wifi}}), c.answer);
        // Compares the complete log in order, so an unneeded refresh or a second connection fails
        // the row even when the answer is right.
        EXPECT_EQ(host->calls, c.calls);
    }
}

}  // namespace
}  // namespace tolvane
