// The system errors inside the native bridge's failure texts, given to
// agents in the system's own words, and a device the bridge found no way to
// named as not connected.
#include <gtest/gtest.h>

#include <string>

#include "devices/BridgeFailureText.h"

using namespace tolvane;

TEST(BridgeFailureText, SystemErrorsInDiagnosticFormReadAsTheirMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(usbmuxd unavailable: Socket(Os { code: 2, kind: NotFound, message: "No such file or directory" }))",
         "usbmuxd unavailable: No such file or directory"},
        {R"(apps: Socket(Custom { kind: BrokenPipe, error: "remote server connection closed" }))",
         "apps: remote server connection closed"},
        {R"(USB: CoreDeviceProxy: Socket(Kind(UnexpectedEof)))", "USB: CoreDeviceProxy: unexpected end of file"},
        {R"(read: Os { code: 104, kind: ConnectionReset, message: "Connection reset by peer" })",
         "read: Connection reset by peer"},
        {R"(a: Socket(Kind(TimedOut)); b: Kind(BrokenPipe))", "a: timed out; b: broken pipe"},
        {R"(Socket(Custom { kind: Other, error: "say \"no\"\nand \\ stop" }))", "say \"no\"\nand \\ stop"},
        // What isn't a system error in that form stays as it is.
        {"instruments: ServiceNotFound", "instruments: ServiceNotFound"},
        {"USB: CoreDeviceProxy: DeviceLocked", "USB: CoreDeviceProxy: DeviceLocked"},
        {R"(Socket(Os { code: 2, kind: NotFound }))", R"(Socket(Os { code: 2, kind: NotFound }))"},
        {R"(Socket(Custom { kind: Other, error: "unended }))", R"(Socket(Custom { kind: Other, error: "unended }))"},
        {"Socket(", "Socket("},
        {"", ""},
    };
    for (const auto& [bridge, plain] : cases) EXPECT_EQ(BridgeFailureText::plain(bridge), plain) << bridge;
}

TEST(BridgeFailureText, ADeviceWithoutAWayIsNamedAsNotConnected) {
    const std::string reconnect =
        ". Ask the user to connect it to this computer (with a cable, or on the same Wi-Fi), then try again.";
    const std::pair<const char*, std::string> cases[] = {
        {"device is not connected", "Lab iPhone isn't ready: device is not connected" + reconnect},
        {"device is not connected over USB", "Lab iPhone isn't ready: device is not connected over USB" + reconnect},
        {"device is not connected; CoreDevice: the tunnel timed out",
         "Lab iPhone isn't ready: device is not connected; CoreDevice: the tunnel timed out" + reconnect},
        {"The app isn't installed for development.", "The app isn't installed for development."},
        {R"(afc: Socket(Kind(BrokenPipe)))", "afc: broken pipe"},
    };
    for (const auto& [bridge, told] : cases) EXPECT_EQ(BridgeFailureText::forAgents("Lab iPhone", bridge), told) << bridge;
}
