#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "FakeUsbmuxd.h"
#include "OneShotHarness.h"
#include "Probe.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge {
namespace {

using Json = nlohmann::json;
using quellink::QuellinkError;
using tolvane::testing::FakeUsbmuxd;
using tolvane::testing::ScopedEnv;
using tolvane::testing::VirtualIPhone;

// Every call goes through the C harness, as a C caller makes it.
std::string call(oneshot_function function, const char* udid) {
    char answer[4096];
    long length = oneshot_call(function, udid, answer, sizeof answer);
    EXPECT_GE(length, 0) << "no text";
    EXPECT_LT(length, static_cast<long>(sizeof answer));
    return length < 0 ? std::string() : std::string(answer);
}

// How a failed lockdown session shows in the probe's answer.
TEST(Probe, ASessionFailureAddsWhatItSaysOfTheDevice) {
    using Kind = QuellinkError::Kind;
    struct Case {
        QuellinkError error;
        const char* keys;
    };
    const Case cases[] = {
        {QuellinkError(Kind::DeviceLocked), R"({"lockdown_error":"DeviceLocked","locked":true,"trusted":true})"},
        {QuellinkError(Kind::UnknownErrorType, "PasswordProtected"),
         R"j({"lockdown_error":"UnknownErrorType(\"PasswordProtected\")","locked":true,"trusted":true})j"},
        {QuellinkError(Kind::InvalidHostID), R"({"lockdown_error":"InvalidHostID","trusted":false})"},
        {QuellinkError(Kind::UnknownErrorType, "UserDeniedPairing"),
         R"j({"lockdown_error":"UnknownErrorType(\"UserDeniedPairing\")","trusted":false})j"},
        {QuellinkError(Kind::UnknownErrorType, "PairingDialogResponsePending"),
         R"j({"lockdown_error":"UnknownErrorType(\"PairingDialogResponsePending\")","trusted":false})j"},
        {QuellinkError(Kind::DeveloperModeNotEnabled),
         R"({"developer_mode":false,"lockdown_error":"DeveloperModeNotEnabled"})"},
        {QuellinkError(Kind::UnknownErrorType, "PasswordProtected (the device is locked)"),
         R"j({"lockdown_error":"UnknownErrorType(\"PasswordProtected (the device is locked)\")"})j"},
        {QuellinkError::unexpectedResponse("missing EnableSessionSSL in StartSession response"),
         R"j({"lockdown_error":"UnexpectedResponse(\"missing EnableSessionSSL in StartSession response\")"})j"},
    };
    for (const auto& c : cases) {
        Json answer = Json::object();
        probe::addSessionFailure(answer, std::make_exception_ptr(c.error));
        EXPECT_EQ(answer.dump(), c.keys);
    }
    Json answer = Json::object();
    probe::addSessionFailure(answer, std::make_exception_ptr(quellink::IoError(quellink::IoError::Kind::UnexpectedEof)));
    EXPECT_EQ(answer.dump(), R"j({"lockdown_error":"Socket(Kind(UnexpectedEof))"})j");
}

TEST(Probe, RefusesAMissingOrBrokenUdid) {
    for (auto function : {tb_probe, tb_reveal_developer_mode, tb_enable_wifi_connections, tb_paired_watches}) {
        EXPECT_EQ(call(function, nullptr), R"({"error":"invalid request"})");
        EXPECT_EQ(call(function, "\xed\xa0\x80"), R"({"error":"invalid request"})");
    }
}

TEST(Probe, ADeviceUsbmuxdDoesNotListIsNotConnected) {
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach(tolvane::testing::samplePhone);
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    // A UDID differing from the listed one in letter case alone is another device.
    std::string other = tolvane::testing::labPhoneUdid;
    for (char& c : other) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(call(tb_probe, other.c_str()), R"({"connected":false})");
    EXPECT_EQ(call(tb_reveal_developer_mode, "00008030-FFFF"), R"({"error":"device is not connected","ok":false})");
    EXPECT_EQ(call(tb_enable_wifi_connections, "00008030-FFFF"), R"({"error":"device is not connected","ok":false})");
}

TEST(Probe, UsbmuxdFailuresNameTheirStep) {
    tolvane::testing::TempDir nowhere;
    {
        ScopedEnv address("USBMUXD_SOCKET_ADDRESS", (nowhere / "usbmuxd").string());
        Json answer = Json::parse(call(tb_probe, tolvane::testing::labPhoneUdid.c_str()));
        ASSERT_EQ(answer.size(), 1u) << answer.dump();
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with("usbmuxd unavailable: Socket(Os { code: 2, "))
            << answer.dump();
    }
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach(tolvane::testing::samplePhone);
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    // Attached, but usbmuxd holds no pairing record for it.
    EXPECT_EQ(call(tb_probe, tolvane::testing::labPhoneUdid.c_str()), R"({"connected":true,"paired":false})");
    EXPECT_EQ(call(tb_enable_wifi_connections, tolvane::testing::labPhoneUdid.c_str()),
              R"({"error":"this computer isn't paired with the device","ok":false})");
    usbmuxd.hangUpOn("ReadPairRecord");
    Json answer = Json::parse(call(tb_probe, tolvane::testing::labPhoneUdid.c_str()));
    EXPECT_EQ(answer["connected"], true);
    EXPECT_FALSE(answer.contains("paired"));
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("usbmuxd ReadPairRecord: Socket(")) << answer.dump();
}

// A usbmuxd that never answers holds the probe for its 8 seconds, and the
// answer keeps nothing of what was gathered.
TEST(Probe, AProbeThatOutlivesItsLimitTimesOut) {
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach(tolvane::testing::samplePhone);
    usbmuxd.stayQuiet("ReadPairRecord");
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(tb_probe, tolvane::testing::labPhoneUdid.c_str()), R"({"error":"timed out"})");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(usbmuxd.waitFor([](const FakeUsbmuxd::State& s) { return s.open == 0; }))
        << "the timed-out probe left its usbmuxd connection open";
}

class ProbeOnVirtualIPhone : public ::testing::Test {
protected:
    void start(VirtualIPhone::Options options = {}) {
        phone_ = std::make_unique<VirtualIPhone>(std::move(options));
        address_ = std::make_unique<ScopedEnv>("USBMUXD_SOCKET_ADDRESS", phone_->socketPath());
    }
    const char* udid() const { return phone_->udid().c_str(); }

    std::unique_ptr<VirtualIPhone> phone_;
    std::unique_ptr<ScopedEnv> address_;
};

TEST_F(ProbeOnVirtualIPhone, APairedDeviceIsReadyAndTakesWifiConnections) {
    start();
    EXPECT_EQ(call(tb_probe, udid()),
              R"({"connected":true,"developer_mode":true,"paired":true,"trusted":true,"wifi_connections":false})");
    EXPECT_EQ(call(tb_enable_wifi_connections, udid()), R"({"enabled":true,"ok":true})");
    ASSERT_EQ(phone_->control("developer-mode off"), "ok");
    EXPECT_EQ(call(tb_probe, udid()),
              R"({"connected":true,"developer_mode":false,"paired":true,"trusted":true,"wifi_connections":true})");
    EXPECT_EQ(call(tb_reveal_developer_mode, udid()), R"({"ok":true})");
}

TEST_F(ProbeOnVirtualIPhone, AnUnpairedDeviceIsConnectedOnly) {
    VirtualIPhone::Options unpaired;
    unpaired.trust = VirtualIPhone::Trust::leaveAlone;
    start(unpaired);
    EXPECT_EQ(call(tb_probe, udid()), R"({"connected":true,"paired":false})");
    EXPECT_EQ(call(tb_enable_wifi_connections, udid()),
              R"({"error":"this computer isn't paired with the device","ok":false})");
}

TEST_F(ProbeOnVirtualIPhone, ALockedDeviceIsTrustedAndLocked) {
    start();
    ASSERT_EQ(phone_->control("lock"), "ok");
    EXPECT_EQ(call(tb_probe, udid()),
              R"j({"connected":true,"lockdown_error":"UnknownErrorType(\"PasswordProtected\")","locked":true,)j"
              R"("paired":true,"trusted":true})");
    Json failed = Json::parse(call(tb_enable_wifi_connections, udid()));
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], R"(lockdown: UnknownErrorType("PasswordProtected"))");
}

TEST_F(ProbeOnVirtualIPhone, ADeviceThatWithdrewItsTrustIsNotTrusted) {
    start();
    ASSERT_EQ(phone_->control("forget"), "ok");
    EXPECT_EQ(call(tb_probe, udid()),
              R"({"connected":true,"lockdown_error":"InvalidHostID","paired":true,"trusted":false})");
    // The device now asks its user again; until the prompt is answered its
    // trust is still not there.
    ASSERT_TRUE(phone_->waitForTrust("pending"));
    EXPECT_EQ(call(tb_probe, udid()),
              R"j({"connected":true,"lockdown_error":"UnknownErrorType(\"PairingDialogResponsePending\")",)j"
              R"("paired":true,"trusted":false})");
    EXPECT_EQ(call(tb_reveal_developer_mode, udid()),
              R"j({"error":"amfi: UnknownErrorType(\"PairingDialogResponsePending\")","ok":false})j");
    // The user declines.
    phone_->tapDontTrust();
    ASSERT_TRUE(phone_->waitForTrust("denied"));
    EXPECT_EQ(call(tb_probe, udid()),
              R"j({"connected":true,"lockdown_error":"UnknownErrorType(\"UserDeniedPairing\")",)j"
              R"("paired":true,"trusted":false})");
}

}  // namespace
}  // namespace tolvane::bridge
