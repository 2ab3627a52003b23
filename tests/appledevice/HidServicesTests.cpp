// The virtual iPhone's HID services on one RemoteXPC connection over a
// socket pair (nghttp2 on the device's side), driven by the protocol
// library's HID clients, acting on a real device screen.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "RunAwaitable.h"
#include "TestSupport.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/HidServices.h"
#include "appledevice/PasteboardService.h"
#include "appledevice/RemoteXpcServer.h"
#include "protocols/hid/HidClients.h"
#include "protocols/quellink/ReadWrite.h"
#include "Deadlines.h"

namespace tolvane::appledevice {
namespace {

using quellink::Awaitable;
using tolvane::testing::runAwaitable;
using tolvane::testing::TempDir;

// One service connection, served on a thread of its own as the device
// serves it.
struct ServiceEnd {
    int hostEnd = -1;
    std::unique_ptr<RemoteXpcConnection> connection;
    tolvane::testing::EndingThread thread;

    explicit ServiceEnd(std::shared_ptr<RemoteXpcConnection::Handler> handler) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        hostEnd = ends[0];
        connection = std::make_unique<RemoteXpcConnection>(ends[1], std::move(handler));
        thread = tolvane::testing::EndingThread([this] { connection->serve(); });
    }
    ~ServiceEnd() {
        connection->stop();
        thread.join();
    }
};

struct Phone {
    TempDir home;
    DeviceScreen screen{home.path(), "iPhone18,3"};

    nlohmann::json shown() const { return nlohmann::json::parse(screen.describeJson()); }
    // Waits until the screen has changed past `seen` (the services act after
    // a message was written).
    void waitPast(std::uint64_t seen) const { screen.waitForChange(seen, std::chrono::seconds(20)); }
};

std::pair<double, double> middle(const nlohmann::json& frame) {
    return {frame[0][0].get<double>() + frame[1][0].get<double>() / 2,
            frame[0][1].get<double>() + frame[1][1].get<double>() / 2};
}

nlohmann::json testAppIcon(const nlohmann::json& home) {
    for (const auto& icon : home["iconFrames"])
        if (icon["bundle"] == "com.vantorel.tolvane.testapp") return icon["frame"];
    return nullptr;
}

TEST(HidServices, TheUniversalServiceListsItsSurfacesAndTakesTouchReports) {
    Phone phone;
    ServiceEnd end(universalHidHandler(phone.screen));
    const auto [x, y] = middle(testAppIcon(phone.shown()));
    const auto fx = static_cast<std::uint16_t>(x / phone.screen.width() * 65535);
    const auto fy = static_cast<std::uint16_t>(y / phone.screen.height() * 65535);
    const std::uint64_t before = phone.screen.generation();
    std::vector<quellink::hid::HidSurface> surfaces = runAwaitable([&]() -> Awaitable<std::vector<quellink::hid::HidSurface>> {
        auto stream = co_await quellink::SocketStream::adopt(end.hostEnd, "universal");
        auto client = co_await quellink::hid::UniversalHidServiceClient::fromStream(std::move(stream));
        std::vector<quellink::hid::TouchscreenContact> down{{0, true, fx, fy}};
        std::vector<quellink::hid::TouchscreenContact> up{{0, false, fx, fy}};
        co_await client.sendMultitouch(257, down);
        co_await client.sendMultitouch(257, up);
        // A reply comes after every message before it was taken.
        co_return co_await client.listConnectedServices();
    }());
    ASSERT_EQ(surfaces.size(), 3u);
    EXPECT_EQ(surfaces[0], (quellink::hid::HidSurface{257, std::string("touchscreen(") + mainDisplayUniqueId + ")", 4, 13}));
    EXPECT_TRUE(surfaces[0].isTouchscreen());
    EXPECT_GT(phone.screen.generation(), before);
    EXPECT_EQ(phone.shown().value("app", ""), "com.vantorel.tolvane.testapp");
}

TEST(HidServices, IndigoEventsTapTypeAndPressButtons) {
    Phone phone;
    ServiceEnd end(indigoHidHandler(phone.screen));
    const auto [x, y] = middle(testAppIcon(phone.shown()));
    std::uint64_t seen = phone.screen.generation();
    runAwaitable([&]() -> Awaitable<void> {
        auto stream = co_await quellink::SocketStream::adopt(end.hostEnd, "indigo");
        auto client = co_await quellink::hid::IndigoHidClient::fromStream(std::move(stream));
        quellink::hid::DigitizerPoint at{x / phone.screen.width(), y / phone.screen.height()};
        co_await client.sendDigitizer(at, std::nullopt, 0, 0, 1);
        co_await client.sendDigitizer(at, std::nullopt, 2, 0, 1);
        phone.waitPast(seen);
        nlohmann::json app = phone.shown();
        EXPECT_EQ(app.value("app", ""), "com.vantorel.tolvane.testapp") << app.dump();
        nlohmann::json field;
        for (const auto& element : app["elements"])
            if (element["id"] == "name") field = element["frame"];
        const auto [fx, fy] = middle(field);
        quellink::hid::DigitizerPoint onField{fx / phone.screen.width(), fy / phone.screen.height()};
        co_await client.sendDigitizer(onField, std::nullopt, 0, 0, 1);
        co_await client.sendDigitizer(onField, std::nullopt, 2, 0, 1);
        for (std::uint64_t usage : {0x0Bu, 0x0Cu}) {
            co_await client.sendKeyboard(usage, true);
            co_await client.sendKeyboard(usage, false);
        }
        // Backspace, then a Return that ends the editing.
        co_await client.sendKeyboard(0x2A, true);
        co_await client.sendKeyboard(0x28, true);
        seen = phone.screen.generation();
        co_await client.sendButton(0x0C, 0x40, true);
        co_await client.sendButton(0x0C, 0x40, false);
        // Home comes last: once it shows, everything before it was taken.
        // (The connection stays open meanwhile: the device may drop what it
        // hasn't read when the host leaves.)
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (phone.shown().value("screen", "") != "home" && std::chrono::steady_clock::now() < deadline)
            seen = phone.screen.waitForChange(seen, std::chrono::milliseconds(200));
    }());
    EXPECT_EQ(phone.shown().value("screen", ""), "home");
    ASSERT_TRUE(phone.screen.launch("com.vantorel.tolvane.testapp"));
    nlohmann::json app = phone.shown();
    for (const auto& element : app["elements"])
        if (element["id"] == "name") {
            EXPECT_EQ(element["value"], "h");
        }
    EXPECT_TRUE(app["focused"].is_null());
}

}  // namespace
}  // namespace tolvane::appledevice

namespace tolvane::appledevice {
namespace {

TEST(DeviceScreenInput, TheSideButtonSleepsTheScreenAndHomeWakesIt) {
    Phone phone;
    std::vector<std::string> launched;
    phone.screen.setLaunchHook([&](const std::string& bundleID) { launched.push_back(bundleID); });
    const auto [x, y] = middle(testAppIcon(phone.shown()));
    std::vector<std::string> seen;
    auto note = [&] { seen.push_back(phone.shown().value("screen", "")); };
    const ScreenPicture home = phone.screen.picture();
    const std::uint64_t before = phone.screen.generation();
    phone.screen.touch(x, y, true);
    phone.screen.touch(x, y, false);
    note();
    // The app's picture is another than the home screen's, of the same size.
    const ScreenPicture app = phone.screen.picture();
    EXPECT_GT(phone.screen.generation(), before);
    EXPECT_EQ(app.width, home.width);
    EXPECT_EQ(app.height, home.height);
    EXPECT_NE(app.pixels, home.pixels);
    phone.screen.button(0x0C, 0x40, true);
    note();  // buttons act when let go
    phone.screen.button(0x0C, 0x40, false);
    note();
    phone.screen.button(0x0C, 0x30, false);
    note();
    // A sleeping screen takes no touch.
    phone.screen.touch(x, y, true);
    phone.screen.touch(x, y, false);
    EXPECT_FALSE(phone.screen.tap(x, y));
    note();
    phone.screen.button(0x0C, 0x40, false);
    note();
    EXPECT_EQ(seen, (std::vector<std::string>{"app", "app", "home", "asleep", "asleep", "home"}));
    EXPECT_EQ(launched, std::vector<std::string>{"com.vantorel.tolvane.testapp"});
    // A finger that moves away before it lifts taps nothing.
    phone.screen.touch(x, y, true);
    phone.screen.touch(x + 40, y, false);
    EXPECT_EQ(phone.shown().value("screen", ""), "home");
}

// A gesture cut short (its finger went down and its connection went before
// the lift, as when the device is detached mid-swipe) starts nothing: the
// next tap, far from where that finger went down, is a tap where it lands,
// not the end of a swipe from the cut one's start.
TEST(DeviceScreenInput, AGestureCutBeforeItsLiftLeavesTheNextTapATap) {
    Phone phone;
    ASSERT_TRUE(phone.screen.launch("com.vantorel.tolvane.testapp"));
    std::optional<std::pair<double, double>> counter;
    const nlohmann::json app = phone.shown();
    for (const auto& element : app["elements"])
        if (element["id"] == "counter") counter = middle(element["frame"]);
    ASSERT_TRUE(counter) << app.dump();
    const auto before = phone.screen.touchesDown();
    phone.screen.touch(counter->first, counter->second + 300, true);
    phone.screen.touch(counter->first, counter->second, true);
    phone.screen.touch(counter->first, counter->second, false);
    EXPECT_EQ(phone.screen.touchesDown(), before + 2);
    std::string count;
    const nlohmann::json after = phone.shown();
    for (const auto& element : after["elements"])
        if (element["id"] == "counter") count = element.value("value", "");
    EXPECT_EQ(count, "1");
}

// A finger dragged up an app's list scrolls it by as far as it went, and
// back down as far again brings the first rows back; past the top it
// stays.
TEST(DeviceScreenInput, ADragOverAListScrollsItWithinItsEnds) {
    Phone phone;
    ASSERT_TRUE(phone.screen.launch("com.vantorel.tolvane.testapp"));
    std::optional<std::pair<double, double>> listButton;
    const nlohmann::json app = phone.shown();
    for (const auto& element : app["elements"])
        if (element["id"] == "list") listButton = middle(element["frame"]);
    ASSERT_TRUE(listButton) << app.dump();
    phone.screen.touch(listButton->first, listButton->second, true);
    phone.screen.touch(listButton->first, listButton->second, false);
    ASSERT_EQ(phone.shown().value("title", ""), "Rows");
    const auto drag = [&](double fromY, double toY) {
        phone.screen.touch(200, fromY, true);
        phone.screen.touch(200, (fromY + toY) / 2, true);
        phone.screen.touch(200, toY, false);
    };
    const ScreenPicture top = phone.screen.picture();
    drag(700, 400);
    const ScreenPicture scrolled = phone.screen.picture();
    EXPECT_NE(scrolled.pixels, top.pixels);
    EXPECT_EQ(phone.shown().value("title", ""), "Rows");  // a drag taps nothing
    drag(400, 700);
    EXPECT_EQ(phone.screen.picture().pixels, top.pixels);
    const std::uint64_t atTop = phone.screen.generation();
    drag(400, 700);
    EXPECT_EQ(phone.screen.generation(), atTop);
    EXPECT_EQ(phone.screen.picture().pixels, top.pixels);
}

}  // namespace
}  // namespace tolvane::appledevice

namespace tolvane::appledevice {
namespace {

// The name field of the test app has the focus; Command-C and Command-V
// work the device's pasteboard, as the device program links them.
struct EditingPhone : Phone {
    DevicePasteboard pasteboard;
    EditingPhone() {
        screen.setPasteSource([this] { return pasteboard.text(); });
        screen.setCopySink([this](const std::string& text) { pasteboard.setText(text); });
        EXPECT_TRUE(screen.launch("com.vantorel.tolvane.testapp"));
        const auto app = shown();
        for (const auto& element : app["elements"])
            if (element["id"] == "name") {
                const auto [x, y] = middle(element["frame"]);
                screen.tap(x, y);
            }
        EXPECT_EQ(shown()["focused"], "name");
    }
    std::string field() const {
        const auto app = shown();
        for (const auto& element : app["elements"])
            if (element["id"] == "name") return element["value"].get<std::string>();
        return "(no field)";
    }
    // Waits until the field shows `text` (the service acts after a message was written).
    bool fieldShows(const std::string& text) const {
        return tolvane::testing::waitUntil([&] { return field() == text; });
    }
};

// A key's press and release over the Indigo service; with the left Command
// key held around it.
Awaitable<void> pressKey(quellink::hid::IndigoHidClient& client, std::uint64_t usage) {
    co_await client.sendKeyboard(usage, true);
    co_await client.sendKeyboard(usage, false);
}

Awaitable<void> pressWithCommand(quellink::hid::IndigoHidClient& client, std::uint64_t usage) {
    co_await client.sendKeyboard(0xE3, true);
    co_await pressKey(client, usage);
    co_await client.sendKeyboard(0xE3, false);
}

// Keys sent over the Indigo HID service: Command-C copies only what
// Command-A selected. An empty field has nothing to select, and a copy of
// nothing leaves the pasteboard as it was.
TEST(DeviceScreenInput, CommandCCopiesOnlyTheSelection) {
    EditingPhone phone;
    phone.pasteboard.setText("kept");
    ServiceEnd end(indigoHidHandler(phone.screen));
    runAwaitable([&]() -> Awaitable<void> {
        auto stream = co_await quellink::SocketStream::adopt(end.hostEnd, "indigo");
        auto client = co_await quellink::hid::IndigoHidClient::fromStream(std::move(stream));
        auto press = [&](std::uint64_t usage) { return pressKey(client, usage); };
        auto command = [&](std::uint64_t usage) { return pressWithCommand(client, usage); };
        co_await command(0x04);  // Command-A on the empty field
        co_await command(0x06);  // Command-C
        // Keys are taken in order: once the letters show, the copy was made.
        co_await press(0x04);
        co_await press(0x05);
        EXPECT_TRUE(phone.fieldShows("ab")) << phone.field();
        EXPECT_EQ(phone.pasteboard.text(), "kept");
        co_await command(0x06);  // no selection
        co_await press(0x06);
        EXPECT_TRUE(phone.fieldShows("abc")) << phone.field();
        EXPECT_EQ(phone.pasteboard.text(), "kept");
        co_await command(0x04);
        co_await command(0x06);
        // Return ends the editing: the focus going shows the copy was made.
        co_await press(0x28);
        EXPECT_TRUE(tolvane::testing::waitUntil([&] { return phone.shown()["focused"].is_null(); }));
    }());
    EXPECT_EQ(phone.pasteboard.text(), "abc");
    EXPECT_EQ(phone.field(), "abc");
}

// Command-X takes the selection to the pasteboard, and Command-V puts it
// back in place of what is selected then.
TEST(DeviceScreenInput, CommandXCutsTheSelectionAndCommandVReplacesOne) {
    EditingPhone phone;
    ServiceEnd end(indigoHidHandler(phone.screen));
    runAwaitable([&]() -> Awaitable<void> {
        auto stream = co_await quellink::SocketStream::adopt(end.hostEnd, "indigo");
        auto client = co_await quellink::hid::IndigoHidClient::fromStream(std::move(stream));
        auto press = [&](std::uint64_t usage) { return pressKey(client, usage); };
        auto command = [&](std::uint64_t usage) { return pressWithCommand(client, usage); };
        co_await press(0x04);
        co_await press(0x05);
        EXPECT_TRUE(phone.fieldShows("ab")) << phone.field();
        co_await command(0x04);
        co_await command(0x1B);  // Command-X
        EXPECT_TRUE(phone.fieldShows("")) << phone.field();
        EXPECT_EQ(phone.pasteboard.text(), "ab");
        co_await press(0x06);
        co_await command(0x04);
        co_await command(0x19);  // Command-V over the selected "c"
        EXPECT_TRUE(phone.fieldShows("ab")) << phone.field();
    }());
}

}  // namespace
}  // namespace tolvane::appledevice
