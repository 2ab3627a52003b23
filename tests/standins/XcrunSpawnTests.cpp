// The simulated system's own tools run through simctl spawn: launchctl with
// the jobs its launchd read at boot, notifyutil, and defaults.
#include <future>

#include "StandinFixture.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The device is created but not booted, so a test can put a store list in place or try a tool
// before the first boot. Each test then boots it itself.
class XcrunSpawn : public StandinTest {
protected:
    std::string udid = create("Phone");

    // Keys are job labels, and true means switched off. The list lies in a directory named after
    // the device, and a running device doesn't notice a change to it: it counts from the next
    // boot.
    void storeList(const PlistDictionary& list) {
        writeFile(launchdRoot / ("com.apple.CoreSimulator.SimDevice." + udid) / "disabled.plist",
                  PropertyList(list).xml());
    }
    // Takes the words by value so that it can put the subcommand and device in front: launchctl
    // list becomes spawn, the udid, launchctl, list.
    XcrunRun spawn(std::vector<std::string> words) {
        words.insert(words.begin(), {"spawn", udid});
        return simctl(words);
    }
};

TEST_F(XcrunSpawn, LaunchdKeepsTheJobsItReadAtBootUntilTheNextBoot) {
    // One entry of each kind: true for a disabled job, false for an enabled one, and a string,
    // which is no job state and must not show up in the output.
    storeList(PlistDictionary{{"com.apple.searchd", true}, {"com.apple.other", false}, {"note", "not a job"}});
    auto early = spawn({"launchctl", "print-disabled", "system"});
    EXPECT_EQ(early.status, 149);
    EXPECT_NE(early.err.find("current state: Shutdown"), std::string::npos);

    ok({"boot", udid});
    // com.apple.other comes first although the list above names it second, and "note" is left out.
    const std::string slim =
        "disabled services = {\n\t\"com.apple.other\" => enabled\n\t\"com.apple.searchd\" => disabled\n}\n\n"
        "login item associations = {\n}\n";
    EXPECT_EQ(spawn({"launchctl", "print-disabled", "system"}).out, slim);
    auto listing = spawn({"launchctl", "list"}).out;
    // A disabled job is missing from the listing altogether, while a loaded one without a process
    // has a dash in place of its pid.
    EXPECT_EQ(listing.find("com.apple.searchd"), std::string::npos) << listing;
    EXPECT_NE(listing.find("-\t0\tcom.apple.cloudd\n"), std::string::npos);
    // A job that is known but disabled gives another status than an unknown one, which gives 113
    // in the home screen test.
    EXPECT_EQ(spawn({"launchctl", "kickstart", "-k", "system/com.apple.searchd"}).status, 119);

    // The list is put back while it runs: what launchd read stays.
    storeList(PlistDictionary{});
    EXPECT_EQ(spawn({"launchctl", "print-disabled", "system"}).out, slim);

    ok({"shutdown", udid});
    // This boot reads the list emptied above, so com.apple.searchd is no longer named and the one
    // disabled job comes from the boot option.
    ok({"boot", udid, "--disabledJob=com.apple.cloudd"});
    EXPECT_EQ(spawn({"launchctl", "print-disabled", "system"}).out,
              "disabled services = {\n\t\"com.apple.cloudd\" => disabled\n}\n\nlogin item associations = {\n}\n");
}

TEST_F(XcrunSpawn, AnUnreadableStoreListBootsWithNothingSwitchedOff) {
    // A file that can't be parsed must give the same output as an empty list, not stop the boot.
    writeFile(launchdRoot / ("com.apple.CoreSimulator.SimDevice." + udid) / "disabled.plist", "not a plist");
    ok({"boot", udid});
    EXPECT_EQ(spawn({"launchctl", "print-disabled", "system"}).out,
              "disabled services = {\n}\n\nlogin item associations = {\n}\n");
}

TEST_F(XcrunSpawn, RestartingTheHomeScreenPostsItsStartUpThatAWaitingNotifyutilReceives) {
    ok({"boot", udid});
    auto waiting = aside([&] { return spawn({"notifyutil", "-1", "com.apple.springboard.finishedstartup"}); });
    // Create and boot come first, so the third invocation is the waiting notifyutil. It has to be
    // under way before the restart, since a notification posted earlier would not reach it.
    ASSERT_TRUE(waitUntil([&] { return invocations().size() >= 3; }));
    // Still waiting after the boot, so what ends it later is the restart. With -1 it exits after
    // one notification, which lets get() return.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ok({"launch", udid, "com.vantorel.tolvane.testapp"});
    auto chronod = spawn({"launchctl", "kickstart", "-k", "user/foreground/com.apple.chronod"});
    EXPECT_EQ(chronod.status, 0) << chronod.err;
    EXPECT_EQ(spawn({"launchctl", "kickstart", "-k", "user/foreground/com.apple.SpringBoard"}).status, 0);
    auto received = waiting.get();
    EXPECT_EQ(received.status, 0) << received.err;
    EXPECT_EQ(received.out, "com.apple.springboard.finishedstartup\n");
    EXPECT_EQ(readFile(home / "devices" / udid / "runtime/kickstarts.log"),
              "user/foreground/com.apple.chronod\nuser/foreground/com.apple.SpringBoard\n");
    // The app that ran went with the home screen.
    EXPECT_EQ(simctl({"terminate", udid, "com.vantorel.tolvane.testapp"}).status, 164);

    // The home screen is listed with the pid of the shell that runs now.
    const auto shell = nlohmann::json::parse(readFile(home / "devices" / udid / "runtime/shell.json"));
    const auto listing = spawn({"launchctl", "list"}).out;
    // The leading newline ties the pid to the start of a row: 123 can't match the end of 5123.
    EXPECT_NE(listing.find("\n" + std::to_string(shell.at("pid").get<long>()) + "\t0\tcom.apple.SpringBoard\n"),
              std::string::npos)
        << listing;

    // The same job is unknown on the phone but restarts on the TV below.
    auto unknown = spawn({"launchctl", "kickstart", "-k", "system/com.apple.PineBoard"});
    EXPECT_EQ(unknown.status, 113);
    EXPECT_EQ(unknown.err, "Could not find service \"com.apple.PineBoard\" in domain for port\n");

    auto tv = booted("TV", "Apple TV 4K (3rd generation)");
    EXPECT_EQ(simctl({"spawn", tv, "launchctl", "kickstart", "-k", "system/com.apple.PineBoard"}).status, 0);
}

TEST_F(XcrunSpawn, NotificationStatesAreSetPostedAndRead) {
    ok({"boot", udid});
    // A state nobody has set reads as 0.
    EXPECT_EQ(spawn({"notifyutil", "-g", "com.apple.UIKit.SimulatorSlowMotionAnimationState"}).out,
              "com.apple.UIKit.SimulatorSlowMotionAnimationState 0\n");
    // The value is 2^64 - 1, the largest an unsigned 64-bit state holds. One more must be refused,
    // not wrap to 0, and -1 must not turn into this maximum.
    auto set = spawn({"notifyutil", "-s", "com.example.state", "18446744073709551615", "-p", "com.example.state"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(spawn({"notifyutil", "-g", "com.example.state"}).out, "com.example.state 18446744073709551615\n");
    EXPECT_NE(spawn({"notifyutil", "-s", "com.example.state", "18446744073709551616"}).status, 0);
    EXPECT_NE(spawn({"notifyutil", "-s", "com.example.state", "-1"}).status, 0);
}

TEST_F(XcrunSpawn, PreferencesAreExportedAsPropertyListsAndWritten) {
    ok({"boot", udid});
    // The final dash sends the export to standard output, where it can be parsed. The assertion
    // stops the test before the lookups below dereference a missing dictionary.
    auto global = PropertyList::read(spawn({"defaults", "export", "-g", "-"}).out);
    ASSERT_TRUE(global.dictionary());
    EXPECT_EQ(*global.dictionary()->find("AppleLanguages"), PropertyList(PropertyList::Array{"en-US"}));
    EXPECT_EQ(*global.dictionary()->find("AppleLocale")->string(), "en_US");
    auto keyboards = PropertyList::read(spawn({"defaults", "export", "com.apple.keyboard.preferences", "-"}).out);
    EXPECT_TRUE(keyboards.dictionary()->find("KeyboardsCurrentAndNext")->array());

    EXPECT_EQ(spawn({"defaults", "write", "-g", "AppleLanguages", "-array", "fr-FR", "en-US"}).status, 0);
    EXPECT_EQ(spawn({"defaults", "write", "-g", "AppleLocale", "-string", "fr_FR"}).status, 0);
    global = PropertyList::read(spawn({"defaults", "export", "-g", "-"}).out);
    EXPECT_EQ(*global.dictionary()->find("AppleLanguages"), PropertyList(PropertyList::Array{"fr-FR", "en-US"}));
    EXPECT_EQ(*global.dictionary()->find("AppleLocale")->string(), "fr_FR");
    // Unlike export, read prints the bare value and a newline.
    EXPECT_EQ(spawn({"defaults", "read", "-g", "AppleLocale"}).out, "fr_FR\n");
    EXPECT_TRUE(fs::exists(home / "devices" / udid / "data/Library/Preferences/.GlobalPreferences.plist"));

    // A domain with path steps in it is refused for export and write alike.
    EXPECT_NE(spawn({"defaults", "export", "../../escape", "-"}).status, 0);
    EXPECT_NE(spawn({"defaults", "write", "../../escape", "k", "-string", "v"}).status, 0);
    EXPECT_FALSE(fs::exists(home / "devices" / udid / "escape.plist"));
    EXPECT_EQ(spawn({"/usr/bin/nothing-here"}).status, 2);
}

}  // namespace
}  // namespace tolvane::testing
