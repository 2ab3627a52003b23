// A locked virtual iPhone unlocked for the user with the passcode they saved,
// through the tool table and the agent host the tool server uses: the phone
// is locked with a passcode on its own Lock Screen, the passcode is in a real
// keyring, and request_human_action types it on the phone's keypad. The
// phone's own lock state and the app it shows again tell whether it
// worked; a wrong saved passcode is forgotten. The passcode never shows in
// an answer, an activity row or a log line.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SecretServiceSession.h"
#include "EngineTestSupport.h"
#include "SimHomeAgentHost.h"
#include "StandInSimulators.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "VirtualDeviceLock.h"
#include "approvals/ActForUser.h"
#include "foundation/KeychainStore.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPServer.h"
#include "tools/ToolTable.h"
#include "typing/KeyboardLayouts.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* unlockTestApp = "com.vantorel.tolvane.testapp";

// Starts the keyring once per process, before anything reads HOME.
bool unlockKeyringStarted() {
    if (!testing::SecretServiceSession::available()) return false;
    static testing::SecretServiceSession session;
    return true;
}

class UnlockOnAVirtualPhone : public ::testing::Test {
    const tolvane::testing::StandardDefaults standardDefaults;
protected:
    const bool keyring = unlockKeyringStarted();
    KeychainStore keychain{"com.vantorel.tolvane.unlock-test"};
    testing::StandInSimulators sims;
    std::string udid = sims.create("Pocket Phone");
    std::shared_ptr<testing::SimHomeAgentHost> host;
    std::shared_ptr<DeviceEngine> engine;
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");

    std::mutex seenMutex;
    std::vector<std::string> seen;  // log lines, activity rows and gate summaries

    void SetUp() override {
        if (!keyring) GTEST_SKIP() << "no session bus or keyring daemon installed";
        keychain.removeAll();
        Log::setEcho([this](const std::string& line) { note(line); });
        server->toolGate = [this](const ApprovalQuestion& question) -> std::optional<std::string> {
            const auto& summary = question.summary;
            note(summary);
            return std::nullopt;
        };
        server->onActivity = [this](MCPActivity row) {
            note(row.summary + "\n" + row.anonymousSummary + "\n" + row.result.value_or("") + "\n" +
                 row.error.value_or(""));
        };

        sims.boot(udid);
        host = std::make_shared<testing::SimHomeAgentHost>();
        engine = host->engineOnceListed(udid);
        ASSERT_NE(engine, nullptr);
        TolvaneTools::registerTools(server, host);

        sims.run({"simctl", "launch", udid, unlockTestApp});
        ASSERT_TRUE(testing::waitUntil([&] { return shows("name"); }, 20s));
        knowTheKeyboard();
        testing::lockVirtualDevice(sims.home(), udid, "1234");
        ASSERT_EQ(engine->isLocked(), std::optional<bool>(true));
        // The Lock Screen covers the app once the phone has drawn it.
        ASSERT_TRUE(testing::waitUntil([&] { return !shows("name"); }, 20s)) << "the Lock Screen covers the app";
    }
    void TearDown() override {
        Log::setEcho({});
        ActForUser::setShared(nullptr);
        engine.reset();
        host.reset();
        if (keyring) {
            keychain.removeAll();
            sims.shutdown(udid);
        }
    }

    void note(const std::string& text) {
        std::lock_guard guard(seenMutex);
        seen.push_back(text);
    }

    // The user's Settings › Automation: acting allowed, this phone's passcode saved.
    void savePasscode(const std::string& passcode) {
        auto defaults = UserDefaults::inMemory();
        defaults->set("actForUserMode", "alwaysAllow");
        defaults->set("actForUserPasscodeDevices", std::map<std::string, std::string>{{udid, "Pocket Phone"}});
        keychain.set(passcode, udid);
        ActForUser::setShared(std::make_shared<ActForUser>(defaults, keychain));
    }

    // Which keys the phone reads digits from is known: typing earlier in the
    // session showed what its digit keys type. Without that, Tolvane types
    // no passcode as keys, since a wrong layout would count as a failed try.
    void knowTheKeyboard() {
        auto& layouts = KeyboardLayouts::shared();
        ASSERT_FALSE(layouts.sureStrokes("1234", udid).has_value());
        layouts.learn(*KeyboardLayout::us().strokes("1234"), "1234", udid);
        ASSERT_TRUE(layouts.sureStrokes("1234", udid).has_value());
    }

    bool shows(const std::string& label) { return testing::engineShows(*engine, label); }

    // The texts that left the call, with the phone's UDID and call durations
    // taken out (digits of their own that could look like a passcode).
    std::vector<std::string> seenTexts() {
        std::lock_guard guard(seenMutex);
        std::vector<std::string> texts;
        const std::regex duration("\\[[0-9]+ms\\]");
        for (auto text : seen) {
            for (auto at = text.find(udid); at != std::string::npos; at = text.find(udid))
                text.replace(at, udid.size(), "<udid>");
            texts.push_back(std::regex_replace(text, duration, ""));
        }
        return texts;
    }
    void expectNowhere(const std::string& passcode) {
        const auto texts = seenTexts();
        EXPECT_FALSE(texts.empty());
        for (const auto& text : texts) EXPECT_EQ(text.find(passcode), std::string::npos) << text;
    }
};

TEST_F(UnlockOnAVirtualPhone, TheSavedPasscodeUnlocksItAndTheAppShowsAgain) {
    savePasscode("1234");

    const auto outcome = server->callTool("request_human_action", {{"device", udid}, {"reason", "Unlock it"}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    ASSERT_EQ(outcome.content.size(), 1u);
    EXPECT_EQ(outcome.content[0].text,
              "Tolvane unlocked Pocket Phone with the passcode the user saved for it (they let Tolvane act for them "
              "in Settings › Automation). Take a screenshot to continue, and call request_human_action again if you "
              "asked for more than unlocking it.");

    EXPECT_EQ(engine->isLocked(), std::optional<bool>(false));
    EXPECT_FALSE(testing::virtualDeviceReportsLocked(sims.home(), udid));
    EXPECT_TRUE(testing::waitUntil([&] { return shows("name"); }, 10s)) << "the app is in front again";
    // A passcode that worked stays saved.
    EXPECT_EQ(ActForUser::shared()->savedSecret(SavedSecretKind::passcode, udid), std::optional<std::string>("1234"));
    expectNowhere("1234");
}

TEST_F(UnlockOnAVirtualPhone, AWrongSavedPasscodeLeavesItLockedAndIsForgotten) {
    savePasscode("9999");

    const auto outcome = server->callTool("request_human_action", {{"device", udid}, {"reason", "Unlock it"}});
    // Nothing to hand the rest to in this build: the refusal carries what
    // happened, and doesn't claim that nothing reached the device.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->inputSent, std::nullopt);
    EXPECT_EQ(outcome.error->message,
              "Tolvane can't hand a step to the user in this build, so nobody was asked. Ask the user in your "
              "message to do it on Pocket Phone, then take a screenshot. The passcode the user saved didn't unlock "
              "Pocket Phone, so Tolvane forgot it (it never tries a wrong one twice).");

    EXPECT_EQ(engine->isLocked(), std::optional<bool>(true));
    EXPECT_TRUE(shows("1 Failed Passcode Attempt")) << "the keypad took the wrong one once";
    EXPECT_FALSE(shows("name"));
    EXPECT_EQ(keychain.string(udid), std::nullopt);
    EXPECT_TRUE(ActForUser::shared()->passcodeDevices().empty());
    EXPECT_EQ(ActForUser::shared()->savedSecret(SavedSecretKind::passcode, udid), std::nullopt);
    expectNowhere("9999");

    // Never typed twice: the next call finds nothing saved and types nothing.
    const auto again = server->callTool("request_human_action", {{"device", udid}, {"reason", "Unlock it"}});
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->message.find("didn't unlock"), std::string::npos) << again.error->message;
    EXPECT_TRUE(shows("1 Failed Passcode Attempt")) << "still the one attempt";
}

}  // namespace
}  // namespace tolvane
