#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "BridgeHarness.h"
#include "PhoneSession.h"
#include "DiskImageBundle.h"
#include "FakeSigningServer.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "appledevice/CryptexdService.h"

namespace tolvane::bridge {
namespace {

using bridge::testing::PhoneSession;
using tolvane::testing::FakeSigningServer;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::VirtualIPhone;

VirtualIPhone::Options restarted() {
    VirtualIPhone::Options options;
    options.withoutDeveloperImage = true;
    return options;
}

// Xcode's images in a folder of the test's (a bundle of that version, or
// none), a signing server whose tickets the device takes (holding its
// answer when asked to), and a session toward a virtual iPhone that
// restarted since Xcode last saw it.
struct RestartedPhone {
    RestartedPhone(std::optional<std::string> version, bool holdSigning) {
        if (version) tolvane::testing::diskimage::writeBundle(images.path() / "iOS_DDI/Restore", *version);
        signing.makeTickets([](const PlistDictionary& request) {
            return appledevice::CryptexdService::ticketFor(*request.find("Cryptex1,Nonce")->data(),
                                                           *request.find("Cryptex1,UDID")->data());
        });
        if (holdSigning) signing.hold();
        phone.emplace(1, restarted());
    }

    TempDir images;
    FakeSigningServer signing;
    ScopedEnv folder{"TOLVANE_DEVELOPER_DISK_IMAGES", images.path().string()};
    ScopedEnv server{"TOLVANE_SIGNING_SERVER", signing.url()};
    std::optional<PhoneSession> phone;
};

// A virtual iPhone that restarted since Xcode last saw it: a session finds
// no developer services, installs Xcode's disk image (personalised by the
// signing server) through the device's cryptexd, answers requests meanwhile
// with "not connected yet", and goes on to the screen stream.
TEST(DiskImageEndToEnd, ASessionMountsTheImageOnADeviceWithoutItAndGoesOn) {
    // The install waits at the signing server until the test has asked.
    RestartedPhone restart("27.0.5", true);
    auto& phone = *restart.phone;
    auto& signing = restart.signing;
    HarnessRecorder* recorder = phone.recorder;
    TBSession* session = phone.session;

    EXPECT_GE(harness_wait_event(recorder, TB_EVENT_STATE, TB_STATE_INSTALLING_DISK_IMAGE, 60000), 0)
        << phone.shown();
    ASSERT_TRUE(signing.waitForRequests(1)) << phone.shown();
    EXPECT_EQ(tb_request(session, 41, R"({"op":"screenshot"})"), 0);
    int reply = harness_wait_reply(recorder, 41, 20000);
    ASSERT_GE(reply, 0) << phone.shown();
    HarnessReport answer;
    ASSERT_TRUE(harness_report(recorder, reply, &answer));
    EXPECT_EQ(answer.ok, 0);
    EXPECT_STREQ(answer.text,
                 R"({"error":"not connected yet (installing the developer disk image): try again once the mirror is live"})");
    signing.release();

    EXPECT_GE(harness_wait_event(recorder, TB_EVENT_STATE, TB_STATE_STARTING_STREAM, 60000), 0) << phone.shown();
    auto events = phone.events();
    auto at = [&](const std::string& event) { return std::find(events.begin(), events.end(), event) - events.begin(); };
    const auto noServices = at(
        "3 0 no developer services on the device (it restarted since Xcode last saw it): installing the developer "
        "disk image");
    const auto installing = at("1 9 installing the developer disk image");
    const auto installed = at("3 0 installed developer disk image 27.0.5");
    const auto streaming = at("1 3 starting screen stream");
    EXPECT_LT(noServices, installing) << phone.shown();
    EXPECT_LT(installing, installed) << phone.shown();
    EXPECT_LT(installed, streaming) << phone.shown();
    EXPECT_LT(streaming, static_cast<long>(events.size())) << phone.shown();
    EXPECT_EQ(signing.requests().size(), 1u);
    tb_session_stop(session);
}

// Without Xcode's bundle the session fails with the disk image's code and
// says where it looked; it doesn't try again.
TEST(DiskImageEndToEnd, WithoutXcodesImageTheSessionFailsWithTheDiskImageCode) {
    RestartedPhone restart(std::nullopt, false);
    auto& phone = *restart.phone;
    auto& images = restart.images;
    ASSERT_GE(harness_wait_event(phone.recorder, TB_EVENT_STATE, TB_STATE_FAILED, 60000), 0) << phone.shown();
    const std::string expected = "2 12 no usable developer disk image in " + images.path().string() +
                                 "/iOS_DDI/Restore: Cryptexd(BadDdiBundle(\"cannot read " + images.path().string() +
                                 "/iOS_DDI/Restore/BuildManifest.plist: No such file or directory\"))";
    EXPECT_TRUE(phone.saw(expected)) << phone.shown();
    EXPECT_LT(harness_wait_event(phone.recorder, TB_EVENT_STATE, TB_STATE_RECONNECTING, 0), 0) << phone.shown();
}

// A stop while the install waits on the signing server ends the session
// without a failure.
TEST(DiskImageEndToEnd, AStopDuringTheInstallAbandonsItWithoutAFailure) {
    RestartedPhone restart("27.0.5", true);
    auto& phone = *restart.phone;
    auto& signing = restart.signing;
    ASSERT_TRUE(signing.waitForRequests(1)) << phone.shown();
    tb_session_stop(phone.session);
    EXPECT_GE(harness_wait_event(phone.recorder, TB_EVENT_STATE, TB_STATE_STOPPED, 30000), 0) << phone.shown();
    EXPECT_LT(harness_wait_event(phone.recorder, TB_EVENT_ERROR, -1, 0), 0) << phone.shown();
    EXPECT_FALSE(phone.saw("1 3 starting screen stream")) << phone.shown();
}

}  // namespace
}  // namespace tolvane::bridge
