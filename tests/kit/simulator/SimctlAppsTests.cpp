#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "StandInSimulators.h"
#include "foundation/Text.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/plist/PropertyListText.h"
#include "simulator/Simctl.h"

namespace tolvane {
namespace {

using nlohmann::json;
using AppInfo = DeviceCtl::AppInfo;

constexpr const char* appsUdid = "5A3C1E8B-0D2F-4A6B-9C7E-1F2A3B4C5D6E";

// The app commands against the stand-in; answers the stand-in doesn't give
// by itself come from its fault rules, in the real tool's shapes.
class SimctlAppsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no test shares this object with another.
    testing::StandInSimulators sims;

    void answer(const std::string& command, const std::string& stdoutText, int status = 0,
                const std::string& stderrText = "") {
        sims.addFault({{"command", {"simctl", command}},
                       {"stdout", stdoutText},
                       {"stderr", stderrText},
                       {"status", status},
                       {"times", 1}});
    }
    // With nothing run yet this gives an empty list, because back() on an empty vector is
    // undefined; the comparison then fails as an ordinary mismatch.
    std::vector<std::string> lastInvocation() {
        auto all = sims.invocations();
        return all.empty() ? std::vector<std::string>{} : all.back();
    }
};

// The number has to end the trimmed output, after the last colon if there is one: "app: 1\r\nnext:
// 2\r" gives 2, and a bare "4242" gives 4242. One sign is accepted, so "+12" is 12, but "+-1" is
// nothing. Trailing letters spoil the whole number, so "42x" isn't read as 42. Twenty nines don't
// fit in 64 bits and give nothing rather than a wrapped value.
TEST(SimctlLaunch, ProcessIDIsTheLastNumberPrinted) {
    struct Row {
        const char* output;
        // No value means that no number could be read. A negative number still counts as read, as
        // the row with -3 shows.
        std::optional<std::int64_t> pid;
    };
    const Row rows[] = {
        {"com.example.app: 4242\n", 4242},
        {"starting\ncom.example.app: 7\n\n", 7},
        {"4242", 4242},
        {"com.example.app:  +12 \t", 12},
        {"com.example.app: -3", -3},
        {"", std::nullopt},
        {"com.example.app: 42x\n", std::nullopt},
        {"com.example.app:", std::nullopt},
        {":::", std::nullopt},
        {"app: +-1", std::nullopt},
        {"app: 99999999999999999999", std::nullopt},
        {"app: 1\r\n", 1},  // the whole answer is trimmed first
        {"app: 1\r\nnext: 2\r", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        EXPECT_EQ(Simctl::launchedProcessID(row.output), row.pid);
    }
    // Only the name gets the prefix. The value passes unchanged, so the equals sign inside "a=b"
    // survives.
    EXPECT_EQ(simctlChildEnvironment({{"FOO", "1"}, {"BAR", "a=b"}}),
              (std::map<std::string, std::string>{{"SIMCTL_CHILD_BAR", "a=b"}, {"SIMCTL_CHILD_FOO", "1"}}));
    EXPECT_TRUE(simctlChildEnvironment({}).empty());
}

TEST_F(SimctlAppsTest, LaunchPutsTheOptionFirstAndTheArgumentsLast) {
    answer("launch", "com.example.app: 4242\n");
    // The last argument, true here, adds --terminate-running-process. It stands before the UDID,
    // while the app's own "-flag" comes after the bundle identifier and so goes to the app instead
    // of simctl.
    EXPECT_EQ(Simctl::launch(appsUdid, "com.example.app", {"-flag", "value"}, {}, true), 4242);
    EXPECT_EQ(lastInvocation(), (std::vector<std::string>{"simctl", "launch", "--terminate-running-process", appsUdid,
                                                          "com.example.app", "-flag", "value"}));
    // Status 0 with no output is still a successful launch: the caller gets no process ID, but no
    // exception either.
    answer("launch", "");
    EXPECT_EQ(Simctl::launch(appsUdid, "com.example.app", {}, {}, false), std::nullopt);
    EXPECT_EQ(lastInvocation(), (std::vector<std::string>{"simctl", "launch", appsUdid, "com.example.app"}));
}

TEST(SimctlLaunchEnvironment, TheAppsVariablesArriveWithTheChildPrefix) {
    testing::TempDir dir;
    testing::writeFile(dir / "xcrun", "#!/bin/sh\nenv > \"$(dirname \"$0\")/environment\"\necho 'app: 5'\n");
    // Without the execute permission the script couldn't be started.
    std::filesystem::permissions(dir / "xcrun", std::filesystem::perms::owner_all);
    testing::ScopedEnv xcrun{"TOLVANE_XCRUN", (dir / "xcrun").string()};
    EXPECT_EQ(Simctl::launch(appsUdid, "app", {}, {{"FOO", "1"}}, false), 5);
    auto environment = testing::readFile(dir / "environment");
    // The leading line feed ties the match to the start of a line. Without it the next check would
    // find "FOO=1" inside "SIMCTL_CHILD_FOO=1" and fail.
    EXPECT_NE(environment.find("\nSIMCTL_CHILD_FOO=1\n"), std::string::npos);
    EXPECT_EQ(environment.find("\nFOO=1\n"), std::string::npos);
}

// A listing in the old text form, as simctl prints it.
const char* const appListing = R"({
    "com.example.b" =     {
        ApplicationType = User;
        CFBundleDisplayName = b;
        CFBundleIdentifier = "com.example.b";
        CFBundleShortVersionString = "1.2";
        CFBundleVersion = 12;
        Path = "/data/Containers/Bundle/Application/X/b.app";
    };
    "com.example.upper" =     {
        ApplicationType = System;
        CFBundleName = A;
        CFBundleVersion = 7;
        IsRemovable = YES;
        IsFirstParty = no;
        IsDeveloperApp = "TRUE";
    };
    "com.example.keyed" =     {
        CFBundleIdentifier = "com.example.other";
    };
    "com.example.hidden" =     {
        CFBundleDisplayName = Hidden;
        IsHidden = YES;
    };
    "com.example.shown" =     {
        CFBundleDisplayName = c;
        IsHidden = 0;
        SBAppTags =         (
            "hidden-tag"
        );
    };
    "com.example.odd" = "not a dictionary";
})";

// The name is the display name, then CFBundleName ("A"), then the dictionary's key
// ("com.example.keyed"). The identifier is CFBundleIdentifier, or the key where that is absent.
// The short version "1.2" wins over CFBundleVersion 12, which is used only for want of it, as in
// "7". The entry with IsHidden = YES and the one that is no dictionary are dropped; a "hidden-tag"
// among the tags hides nothing.
TEST_F(SimctlAppsTest, ListedAppsAreReadWithTheirDefaultsAndSortedByName) {
    answer("listapps", appListing);
    // The three flags default from ApplicationType: a User app gets true, true, false, and an
    // entry without a type gets false, false, true. Flags written in the entry win, which is why
    // the System app with all three of them ends up like a User app.
    std::vector<AppInfo> expected{
        {"com.example.upper", "A", "7", std::nullopt, true, true, false},
        {"com.example.b", "b", "1.2", "/data/Containers/Bundle/Application/X/b.app", true, true, false},
        {"com.example.shown", "c", std::nullopt, std::nullopt, false, false, true},
        {"com.example.other", "com.example.keyed", std::nullopt, std::nullopt, false, false, true},
    };
    EXPECT_EQ(Simctl::apps(appsUdid), expected);
    EXPECT_EQ(lastInvocation(), (std::vector<std::string>{"simctl", "listapps", appsUdid}));

    // An empty dictionary is a valid answer meaning no apps. An array parses too but isn't a
    // listing, so it gets simctl's own error. Text that doesn't parse at all fails with the
    // parser's exception instead.
    answer("listapps", "{}");
    EXPECT_TRUE(Simctl::apps(appsUdid).empty());
    answer("listapps", "(a, b)");
    try {
        Simctl::apps(appsUdid);
        ADD_FAILURE() << "an array was read";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "simctl listapps answered nothing readable");
    }
    answer("listapps", "{ unclosed = ");
    EXPECT_THROW(Simctl::apps(appsUdid), PropertyListError);
}

TEST(SimctlListApps, EveryPropertyListFormReads) {
    // One entry goes through XML, binary and the old text form, and has to give the same AppInfo
    // each time. The accented letter checks the encodings; the old form writes it as a \U escape.
    PlistDictionary entry{{"ApplicationType", "User"}, {"CFBundleDisplayName", "\u00c9clair"}, {"IsHidden", false}};
    PropertyList top(PlistDictionary{{"com.example.e", PropertyList(entry)}});
    AppInfo app{"com.example.e", "\u00c9clair", std::nullopt, std::nullopt, true, true, false};
    auto xml = top.xml();
    EXPECT_EQ(Simctl::appInfos(text::bytes(xml)), std::vector<AppInfo>{app});
    EXPECT_EQ(Simctl::appInfos(top.binary()), std::vector<AppInfo>{app});
    // In this form NO is a plain string, whereas the other two carry a real boolean. Both have to
    // read as not hidden.
    EXPECT_EQ(Simctl::appInfos(text::bytes("{\"com.example.e\" = {ApplicationType = User; CFBundleDisplayName = "
                                     "\"\\U00c9clair\"; IsHidden = NO; /* a comment */};}")),
              std::vector<AppInfo>{app});

    struct Flag {
        PropertyList value;
        bool reads;
    };
    // Only a true boolean or the strings "1", "yes" and "true", in whatever case, count as set.
    // The integer 1 doesn't, although the string "1" does, and a value of another type such as a
    // date reads as false without an error.
    const Flag flags[] = {{true, true},   {"1", true},    {"yes", true}, {"YeS", true},   {"TRUE", true},
                          {false, false}, {"0", false},   {"no", false}, {1, false},      {"2", false},
                          {PropertyList(PlistDate{}), false}};
    for (const auto& flag : flags) EXPECT_EQ(Simctl::plistFlag(flag.value), flag.reads);
}

TEST_F(SimctlAppsTest, TerminatingAnAppThatIsNotRunningSucceeds) {
    // The tool reports an app that isn't running as a failure with status 3. terminate has to take
    // this refusal as success, since the app is already in the wanted state.
    answer("terminate", "", 3,
           "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=3):\n"
           "The request to terminate \"com.example.app\" failed. found nothing to terminate\n");
    EXPECT_NO_THROW(Simctl::terminate(appsUdid, "com.example.app"));
    EXPECT_EQ(lastInvocation(), (std::vector<std::string>{"simctl", "terminate", appsUdid, "com.example.app"}));

    try {
        Simctl::terminate("00000000-0000-0000-0000-000000000000", "com.example.app");
        ADD_FAILURE() << "terminated in a simulator nobody has";
    } catch (const Simctl::Failure& failure) {
        EXPECT_EQ(failure.message(), "Invalid device: 00000000-0000-0000-0000-000000000000");
    }
}

// Pasteboard text comes back byte for byte, with its final line feed, because that may belong to
// what was copied. The container path below loses its line feed, which would otherwise become part
// of the path.
TEST_F(SimctlAppsTest, PasteboardTextAndContainerPathAsTheToolPrintsThem) {
    answer("pbpaste", "");
    EXPECT_EQ(Simctl::pasteboard(appsUdid), "");
    answer("pbpaste", "two\nlines\n");
    EXPECT_EQ(Simctl::pasteboard(appsUdid), "two\nlines\n");
    answer("pbcopy", "");
    Simctl::setPasteboard(appsUdid, "copied");
    // The copied text isn't among the words of the command.
    EXPECT_EQ(lastInvocation(), (std::vector<std::string>{"simctl", "pbcopy", appsUdid}));

    auto encoding = Simctl::textEncodingEnvironment();
    std::ostringstream expected;
    // The user ID is written in upper-case hex: 501 would give "0x1F5:0x8000100:0x0". The "0x" is
    // a literal of its own, so std::uppercase leaves its x alone.
    expected << "0x" << std::uppercase << std::hex << ::getuid() << ":0x8000100:0x0";
    EXPECT_EQ(encoding, (std::map<std::string, std::string>{{"__CF_USER_TEXT_ENCODING", expected.str()}}));

    answer("get_app_container", "/sims/data/Containers/Data/Application/ABC\n");
    EXPECT_EQ(Simctl::dataContainer(appsUdid, "com.example.app"),
              std::filesystem::path("/sims/data/Containers/Data/Application/ABC"));
    EXPECT_EQ(lastInvocation(),
              (std::vector<std::string>{"simctl", "get_app_container", appsUdid, "com.example.app", "data"}));
}

TEST_F(SimctlAppsTest, InstallNamesTheAppFromItsInfoPlistAndOtherCommandsTakeTheirWords) {
    // The temporary folder plays the app bundle; all that install reads for the identifier is its
    // Info.plist.
    testing::TempDir app;
    PropertyList info(PlistDictionary{{"CFBundleIdentifier", "com.example.shop"}});
    testing::writeFile(app / "Info.plist", info.xml());
    answer("install", "");
    EXPECT_EQ(Simctl::install(appsUdid, app.path().string()), "com.example.shop");
    EXPECT_EQ(lastInvocation(), (std::vector<std::string>{"simctl", "install", appsUdid, app.path().string()}));

    // An unreadable Info.plist costs only the identifier: the install itself went through, so the
    // result is empty and nothing is thrown.
    testing::writeFile(app / "Info.plist", "not a property list {");
    answer("install", "");
    EXPECT_EQ(Simctl::install(appsUdid, app.path().string()), std::nullopt);

    answer("uninstall", "");
    Simctl::uninstall(appsUdid, "com.example.shop");
    EXPECT_EQ(lastInvocation(), (std::vector<std::string>{"simctl", "uninstall", appsUdid, "com.example.shop"}));
    answer("openurl", "");
    // The URL stays a single word and is passed as given, with its space neither split nor
    // escaped.
    Simctl::openURL(appsUdid, "https://example.com/a b");
    EXPECT_EQ(lastInvocation(), (std::vector<std::string>{"simctl", "openurl", appsUdid, "https://example.com/a b"}));
    answer("spawn", "");
    // Waking goes through launchctl inside the simulator; kickstart with -k ends a running
    // instance of the service before starting it again.
    Simctl::wakeTV(appsUdid);
    EXPECT_EQ(lastInvocation(), (std::vector<std::string>{"simctl", "spawn", appsUdid, "launchctl", "kickstart", "-k",
                                                          "system/com.apple.PineBoard"}));
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// The whole round through the stand-in's own app commands: a real app
// process started inside its installed folder.
TEST(SimctlAppsWithStandIn, InstallLaunchListTerminateAndPasteboardOnABootedSimulator) {
    testing::StandInSimulators sims;
    auto phone = sims.create("Phone");
    sims.boot(phone);

    testing::TempDir bundles;
    auto app = bundles / "Script.app";
    std::filesystem::create_directories(app);
    testing::writeFile(app / "Info.plist",
                       PropertyList(PlistDictionary{{"CFBundleIdentifier", "com.example.script"},
                                                    {"CFBundleDisplayName", "Script"},
                                                    {"CFBundleExecutable", "Script"},
                                                    {"CFBundleShortVersionString", "1.0"}})
                           .xml());
    // The script leaves its first argument and FOO where the test can read them. The exec keeps
    // the process ID that launch reported, and tail stays alive until something terminates it.
    testing::writeFile(app / "Script", "#!/bin/sh\necho \"$1 $FOO\" > \"$HOME/ran\"\nexec tail -f /dev/null\n");
    std::filesystem::permissions(app / "Script", std::filesystem::perms::owner_all);

    EXPECT_EQ(Simctl::install(phone, app.string()), "com.example.script");
    auto pid = Simctl::launch(phone, "com.example.script", {"hello"}, {{"FOO", "there"}}, false);
    // The rest needs a running app, so the test stops here if no process ID came back.
    ASSERT_TRUE(pid);
    auto data = Simctl::dataContainer(phone, "com.example.script");
    // launch may return before the script has written its file, hence the wait. "hello there"
    // proves that the argument arrived and that FOO reached the app without its prefix.
    EXPECT_TRUE(testing::waitUntil([&] { return testing::readFile(data / "ran") == "hello there\n"; }));

    auto listed = Simctl::apps(phone);
    auto script = std::find_if(listed.begin(), listed.end(), [](const AppInfo& a) { return a.bundleID == "com.example.script"; });
    // This has to be an ASSERT, because the lines below dereference the iterator.
    ASSERT_NE(script, listed.end());
    EXPECT_EQ(script->name, "Script");
    EXPECT_EQ(script->version, "1.0");
    EXPECT_TRUE(script->isRemovable);
    EXPECT_FALSE(script->isFirstParty);

    Simctl::terminate(phone, "com.example.script");
    EXPECT_NO_THROW(Simctl::terminate(phone, "com.example.script"));  // nothing left to terminate

    // The accented letter and the final line feed must both survive the trip through the
    // pasteboard.
    Simctl::setPasteboard(phone, "pasted \u00e9\n");
    EXPECT_EQ(Simctl::pasteboard(phone), "pasted \u00e9\n");
    EXPECT_NO_THROW(Simctl::openURL(phone, "https://example.com/"));

    Simctl::uninstall(phone, "com.example.script");
    // The earlier list is a snapshot, so the apps are asked for again after the uninstall.
    listed = Simctl::apps(phone);
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [](const AppInfo& a) { return a.bundleID == "com.example.script"; }));
}

}  // namespace
}  // namespace tolvane
