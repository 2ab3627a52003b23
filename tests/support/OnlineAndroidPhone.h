#pragma once
// What a test that drives a virtual phone through Debian's adb starts from:
// the real adb server on a held port, a virtual phone connected to it and
// listed online, and the real adb tool pointed at that server (AdbClient:
// its own home, ANDROID_ADB_SERVER_PORT), for as long as the object lives.
// A fixture holds one as a member; a test without a fixture makes one first.
//
//   OnlineAndroidPhone online;
//   online.shell("settings put global window_animation_scale 0.5");
//   ADB::shell(online.phone.serial(), "getprop", online.client.sdk, 30);
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "AdbClient.h"
#include "UIAutomatorDump.h"
#include "VirtualAndroidPhone.h"

namespace tolvane::testing {

struct OnlineAndroidPhone {
    // Throws (after failing the test) when the phone does not come online.
    OnlineAndroidPhone() : OnlineAndroidPhone(VirtualAndroidPhone::Options{}) {}
    explicit OnlineAndroidPhone(VirtualAndroidPhone::Options options) : phone(std::move(options)) {
        adb.connect(phone);
        if (::testing::Test::HasFatalFailure()) throw std::runtime_error("the virtual phone did not come online");
    }

    // adb -s <phone> shell <line>, and exec-out <line>, through the server.
    AdbRun shell(const std::string& line) const { return adb.run({"-s", phone.serial(), "shell", line}); }
    AdbRun execOut(const std::string& line) const { return adb.run({"-s", phone.serial(), "exec-out", line}); }
    // The screen's nodes as uiautomator dumps them.
    Nodes screen() const {
        const auto out = execOut("uiautomator dump /dev/tty").out;
        return parseDump(out.substr(0, out.rfind("</hierarchy>") + 12));
    }

    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    AdbClient client{adb};
};

}  // namespace tolvane::testing
