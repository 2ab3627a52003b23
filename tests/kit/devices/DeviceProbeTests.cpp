/*
 * Checks how the JSON text answered by the device bridge becomes a DeviceProbe, and how that probe
 * yields at most one DeviceIssue. Literal answers go straight to fromAnswer, checkRevealAnswer and
 * checkWiFiAnswer, so the parsing rules are tested without a device. The last test makes the calls
 * through the bridge to a virtual iPhone, whose state carries over from one step to the next.
 * Failures arrive as TolvaneError, which failureOf turns into plain text that the tables can
 * compare.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "devices/DeviceProbe.h"
#include "foundation/Localization.h"
#include "foundation/TolvaneError.h"
#include "TestSupport.h"
#include "FakeUsbmuxd.h"
#include "VirtualIPhone.h"

using namespace tolvane;
using Case = DeviceIssue::Case;

namespace {

// Returns the message of the TolvaneError that the call throws, or a marker text when it returns
// normally, so success and failure fit in one expected column. An exception of another type is not
// caught here and fails the calling test.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const TolvaneError& e) {
        // These failures carry a message alone: neither a code nor a statement about sent input
        // may be attached.
        EXPECT_FALSE(e.code().has_value());
        EXPECT_FALSE(e.inputSent().has_value());
        return e.message();
    }
    return "<no failure>";
}

}  // namespace

// A key counts only when its JSON type matches the field. The unknown key "extra" in the first
// answer must be ignored without disturbing the others.
TEST(DeviceProbe, ReadsEachKeyOnlyWithItsType) {
    // Every key present with its type.
    auto full = DeviceProbe::fromAnswer(
        R"({"connected":true,"paired":true,"trusted":false,"locked":true,"developer_mode":false,)"
        R"("wifi_connections":true,"lockdown_error":"InvalidHostID","error":"slow","extra":1})");
    EXPECT_TRUE(full.connected);
    EXPECT_EQ(full.paired, true);
    EXPECT_EQ(full.trusted, false);
    EXPECT_EQ(full.locked, true);
    EXPECT_EQ(full.developerMode, false);
    EXPECT_EQ(full.wifiConnections, true);
    EXPECT_EQ(full.lockdownError, "InvalidHostID");
    EXPECT_EQ(full.error, "slow");

    // Every key present with another type: all stay at their defaults.
    auto wrong = DeviceProbe::fromAnswer(
        R"({"connected":"yes","paired":1,"trusted":null,"locked":"true","developer_mode":[],)"
        R"("wifi_connections":{},"lockdown_error":false,"error":7})");
    // The error text stays unset too. The answer is still a JSON object with keys, so it does not
    // get the "returned nothing" text that an empty object gets.
    EXPECT_EQ(wrong, DeviceProbe());

    // Each key alone: only its own field moves.
    struct Row {
        const char* answer;
        std::function<void(DeviceProbe&)> expect;
    };
    const Row rows[] = {
        {R"({"connected":true})", [](DeviceProbe& p) { p.connected = true; }},
        {R"({"paired":false})", [](DeviceProbe& p) { p.paired = false; }},
        {R"({"trusted":true})", [](DeviceProbe& p) { p.trusted = true; }},
        {R"({"locked":false})", [](DeviceProbe& p) { p.locked = false; }},
        {R"({"developer_mode":true})", [](DeviceProbe& p) { p.developerMode = true; }},
        {R"({"wifi_connections":false})", [](DeviceProbe& p) { p.wifiConnections = false; }},
        {R"({"lockdown_error":"PasswordProtected"})", [](DeviceProbe& p) { p.lockdownError = "PasswordProtected"; }},
        {R"({"error":"usbmuxd is not running"})", [](DeviceProbe& p) { p.error = "usbmuxd is not running"; }},
        {R"({"developerMode":false})", [](DeviceProbe& p) { (void)p; }},  // other spellings are other keys
    };
    // Comparing whole probes, not just the named field, also catches a key that leaks into a
    // second field.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        DeviceProbe expected;
        row.expect(expected);
        EXPECT_EQ(DeviceProbe::fromAnswer(row.answer), expected);
    }
}

TEST(DeviceProbe, AnswersThatAreNotObjectsCountAsEmpty) {
    // The truncated object shows that nothing is salvaged from broken JSON: its "connected":true
    // is lost. A valid but empty object is treated the same way.
    for (const char* answer : {"", "[]", "null", "5", "\"connected\"", "{\"connected\":true", "{}"}) {
        SCOPED_TRACE(answer);
        auto probe = DeviceProbe::fromAnswer(answer);
        DeviceProbe expected;
        expected.error = "the readiness probe returned nothing";
        EXPECT_EQ(probe, expected);
        // An error text alone is no issue. It says that the probe failed, not that the device has
        // a problem.
        EXPECT_FALSE(probe.issue().has_value());
    }
    // Built straight from a decoded value that isn't an object: defaults, no error text.
    EXPECT_EQ(DeviceProbe(nlohmann::json::array({true})), DeviceProbe());
}

// Pins the order of the checks: connection first, then trust, then the lock, then Developer Mode.
// A device that is both locked and has Developer Mode off reports locked, and one that is neither
// paired nor unlocked reports notTrusted. A key that is absent raises nothing, because an unset
// answer is not the same as false.
TEST(DeviceProbe, OnlyExplicitAnswersRaiseAnIssue) {
    struct Row {
        const char* answer;
        std::optional<DeviceIssue> issue;
    };
    const Row rows[] = {
        {R"({"connected":true})", std::nullopt},
        {R"({"connected":true,"paired":false,"locked":true})", Case::notTrusted},  // trust before the lock
        {R"({"connected":true,"paired":true,"trusted":false})", Case::notTrusted},
        {R"({"connected":true,"trusted":true,"locked":true,"developer_mode":false})", Case::locked},
        {R"({"connected":true,"trusted":true,"locked":false,"developer_mode":false})", Case::developerModeOff},
        {R"({"connected":true,"paired":true,"trusted":true,"locked":false,"developer_mode":true})", std::nullopt},
        {R"({"connected":false,"trusted":false})", std::nullopt},  // a device not found has no problem yet
        {R"({"connected":true,"wifi_connections":false,"lockdown_error":"x","error":"y"})", std::nullopt},
        {R"({"error":"no device"})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        EXPECT_EQ(DeviceProbe::fromAnswer(row.answer).issue(), row.issue);
    }
    auto onlyError = DeviceProbe::fromAnswer(R"({"error":"no device"})");
    EXPECT_EQ(onlyError.error, "no device");
    EXPECT_FALSE(onlyError.connected);
}

// Each change moves one field away from its default. The flags set to false must differ from a new
// probe, which keeps "answered no" apart from "not answered". A field added to DeviceProbe needs
// its own entry here.
TEST(DeviceProbe, EveryFieldTakesPartInEquality) {
    const std::function<void(DeviceProbe&)> changes[] = {
        [](DeviceProbe& p) { p.connected = true; },
        [](DeviceProbe& p) { p.paired = false; },
        [](DeviceProbe& p) { p.trusted = false; },
        [](DeviceProbe& p) { p.locked = false; },
        [](DeviceProbe& p) { p.developerMode = false; },
        [](DeviceProbe& p) { p.wifiConnections = false; },
        [](DeviceProbe& p) { p.lockdownError = ""; },
        [](DeviceProbe& p) { p.error = ""; },
    };
    std::hash<DeviceProbe> hash;
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        DeviceProbe changed;
        changes[i](changed);
        EXPECT_NE(changed, DeviceProbe());
        // std::hash allows collisions, so this asks for more than its contract. It is what exposes
        // a field that equality reads but the hash leaves out.
        EXPECT_NE(hash(changed), hash(DeviceProbe()));
        DeviceProbe same;
        changes[i](same);
        EXPECT_EQ(changed, same);
        EXPECT_EQ(hash(changed), hash(same));
    }
}

// Success needs "ok" to be the boolean true; the string "true" fails. The reason comes from
// "error" when that is a string, so 42 falls back to "no answer".
TEST(DeviceProbe, RevealDeveloperModeAnswers) {
    EXPECT_EQ(failureOf([] { DeviceProbe::checkRevealAnswer(R"({"ok":true})"); }), "<no failure>");
    EXPECT_EQ(failureOf([] { DeviceProbe::checkRevealAnswer(R"({"ok":false,"error":"denied"})"); }),
              "Couldn't show Developer Mode on the device: denied");
    EXPECT_EQ(failureOf([] { DeviceProbe::checkRevealAnswer(""); }),
              "Couldn't show Developer Mode on the device: no answer");
    EXPECT_EQ(failureOf([] { DeviceProbe::checkRevealAnswer(R"({"ok":"true","error":42})"); }),
              "Couldn't show Developer Mode on the device: no answer");
}

TEST(DeviceProbe, RevealFailureIsLocalisedForTheAppOnly) {
    Localization::setLanguageForTesting("de");
    // The translation is looked up by the format with its %@ placeholder, not by the finished
    // message, so the key must match the English format exactly.
    Localization::addTranslations("de", "Localizable",
                                  {{"Couldn't show Developer Mode on the device: %@",
                                    "Entwicklermodus konnte nicht angezeigt werden: %@"}});
    try {
        // An answer without "ok" is a failure as well, so the reason "denied" is reported.
        DeviceProbe::checkRevealAnswer(R"({"error":"denied"})");
        ADD_FAILURE() << "no failure";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "Couldn't show Developer Mode on the device: denied");
        EXPECT_EQ(e.localizedMessage(), "Entwicklermodus konnte nicht angezeigt werden: denied");
    }
    // The static setters change state that outlives this test, so both are put back before later
    // tests read messages.
    Localization::clearTranslations();
    Localization::setLanguageForTesting("");
}

// After a true "ok", only an explicit false in "enabled" means failure; the string "no" is
// ignored. Without a true "ok" the "enabled" key does not help: with "ok":1 and "enabled":true the
// call still fails with the error text. Unlike the reveal messages, these have no leading
// sentence.
TEST(DeviceProbe, EnableWiFiConnectionsAnswers) {
    struct Row {
        const char* answer;
        const char* failure;
    };
    const Row rows[] = {
        {R"({"ok":true})", "<no failure>"},
        {R"({"ok":true,"enabled":true})", "<no failure>"},
        {R"({"ok":true,"enabled":"no"})", "<no failure>"},
        {R"({"ok":true,"enabled":false})", "the device kept them off"},
        {R"({"ok":false})", "no answer"},
        {R"({"ok":false,"error":"lockdown refused"})", "lockdown refused"},
        {R"({"ok":1,"enabled":true,"error":"odd answer"})", "odd answer"},
        {R"([])", "no answer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        EXPECT_EQ(failureOf([&] { DeviceProbe::checkWiFiAnswer(row.answer); }), row.failure);
    }
}

// The framework's calls reach the virtual iPhone through the bridge and
// usbmuxd as they would a real one.
TEST(DeviceProbe, ThroughTheBridgeOnTheVirtualIPhone) {
    tolvane::testing::VirtualIPhone phone;
    // The phone must exist first, since it supplies the socket path. Locals are destroyed in
    // reverse order, so this object also goes before the phone does.
    tolvane::testing::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", phone.socketPath());

    // A device usbmuxd doesn't list answers as not found.
    EXPECT_EQ(DeviceProbe::run("00008110-001A2B3C4D5E601E"), DeviceProbe());
    EXPECT_EQ(failureOf([] { DeviceProbe::revealDeveloperMode("00008110-001A2B3C4D5E601E"); }),
              "Couldn't show Developer Mode on the device: device is not connected");
    EXPECT_EQ(failureOf([] { DeviceProbe::enableWiFiConnections("00008110-001A2B3C4D5E601E"); }),
              "device is not connected");

    auto probe = DeviceProbe::run(phone.udid());
    EXPECT_TRUE(probe.connected);
    EXPECT_EQ(probe.paired, true);
    EXPECT_EQ(probe.trusted, true);
    EXPECT_EQ(probe.developerMode, true);
    EXPECT_EQ(probe.wifiConnections, false);
    EXPECT_FALSE(probe.issue().has_value());
    EXPECT_EQ(failureOf([&] { DeviceProbe::enableWiFiConnections(phone.udid()); }), "<no failure>");
    // A second probe reads the setting back from the phone, which proves that the call changed it
    // and did not merely report success. It was false in the probe above.
    EXPECT_EQ(DeviceProbe::run(phone.udid()).wifiConnections, true);

    // The later expectations depend on this state change, so a refused command ends the test here.
    ASSERT_EQ(phone.control("developer-mode off"), "ok");
    EXPECT_EQ(DeviceProbe::run(phone.udid()).issue(), DeviceIssue(Case::developerModeOff));
    // Revealing the setting succeeds while Developer Mode is still off.
    EXPECT_EQ(failureOf([&] { DeviceProbe::revealDeveloperMode(phone.udid()); }), "<no failure>");

    // Developer Mode remains off from the step above, so the phone now has two problems and the
    // lock must win.
    ASSERT_EQ(phone.control("lock"), "ok");
    EXPECT_EQ(DeviceProbe::run(phone.udid()).issue(), DeviceIssue(Case::locked));
}
