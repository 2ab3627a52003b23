// A mirrored iPhone unplugged and plugged back in the windowed app, with an
// Android phone beside it, judged by the iPhone's own account of its screen
// streams and by the window as the accessibility bus reads it. Unplugged,
// the iPhone (which only its cable reaches) leaves the list; the window
// says so in a line over the device shown in its place; plugged back, its
// row returns, the line goes, and choosing the row mirrors it again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "AccessibleAppFixture.h"
#include "VirtualAndroidPhone.h"
#include "VirtualIPhone.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct WindowedUnplugFixture : AccessibleAppFixture {
    // The streams the iPhone sends now that have sent frames, by session.
    static std::set<std::string> liveStreams(const VirtualIPhone& phone) {
        std::set<std::string> sessions;
        const auto answer = phone.control("streams");
        if (!answer.starts_with("ok ")) return sessions;
        const auto streams = nlohmann::json::parse(answer.substr(3), nullptr, false);
        if (!streams.is_array()) return sessions;
        for (const auto& stream : streams)
            if (stream.value("frames", 0) > 0) sessions.insert(stream.value("session", std::string()));
        return sessions;
    }
    // Whether the iPhone sends a stream none of `before` was, within a minute.
    static bool streamsAnew(const VirtualIPhone& phone, const std::set<std::string>& before) {
        return waitUntil(
            [&] {
                for (const auto& session : liveStreams(phone))
                    if (!before.count(session)) return true;
                return false;
            },
            std::chrono::seconds(90));
    }
    // Whether the device's row shows selected within a minute.
    bool rowSelected(const std::string& name) {
        return access->waitForMatch(
                   [&](const AccessibilityBus::Element& e) {
                       return e.name == name && e.role == "tree item" && e.selected();
                   },
                   std::chrono::seconds(60))
            .has_value();
    }
};

}  // namespace

TEST_F(WindowedUnplugFixture, ASelectedIPhoneUnpluggedIsToldAndPluggedBackIsMirroredAgain) {
    AdbServerProcess adb;
    VirtualAndroidPhone android;
    adb.connect(android);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    const auto placeholder = scrcpyServerFile();
    VirtualIPhone::Options options;
    options.name = "Lab iPhone";
    VirtualIPhone iphone(options);
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", iphone.socketPath());
    startWith({{"autoMirror", true}, {"scrcpyServerPath", placeholder.string()}}, "Lab iPhone");
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(chooseRow("Lab iPhone"));
    ASSERT_TRUE(streamsAnew(iphone, {})) << iphone.control("streams") << appLog();
    const std::string told = "Lab iPhone disconnected. Reconnect it to continue.";
    EXPECT_FALSE(access->waitFor(told, "label", std::chrono::seconds(1)));

    // Unplugged: its row goes, and the window says in a line what became of
    // the device the user was looking at; the first other device is chosen.
    ASSERT_EQ(iphone.control("detach"), "ok");
    EXPECT_TRUE(access->waitForGone("Lab iPhone")) << access->describe();
    EXPECT_TRUE(access->waitFor(told, "label")) << access->describe() << appLog();
    EXPECT_TRUE(rowSelected("Pixel 9")) << access->describe();
    display->screenshot(artifactPath("unplugged.png"));

    // Plugged back: the row returns and the line goes; chosen, the iPhone
    // streams its screen to the app again.
    const auto before = liveStreams(iphone);
    ASSERT_EQ(iphone.control("attach"), "ok");
    ASSERT_TRUE(access->waitFor("Lab iPhone", "tree item")) << access->describe() << appLog();
    EXPECT_TRUE(access->waitForGone(told)) << access->describe();
    ASSERT_NO_FATAL_FAILURE(chooseRow("Lab iPhone"));
    EXPECT_TRUE(rowSelected("Lab iPhone")) << access->describe();
    display->screenshot(artifactPath("plugged-back.png"));
    EXPECT_TRUE(streamsAnew(iphone, before)) << iphone.control("streams") << appLog();
    EXPECT_FALSE(access->waitFor(told, "label", std::chrono::seconds(1)));
}
