// The stand-in's apps: installed into a booted simulator, launched as real
// processes whose program lies inside the installed app folder, listed,
// terminated, uninstalled, and reached through URLs.
#include <signal.h>

#include "StandinFixture.h"
#include "protocols/plist/PropertyListText.h"

namespace tolvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Reads the number after the last ": ", so "com.example.demo: 4242\n" gives 4242; std::stol stops
// at the newline. An answer without the separator gives 0, but one with no digits after it makes
// std::stol throw.
long pidIn(const std::string& launchAnswer) {
    auto colon = launchAnswer.rfind(": ");
    return colon == std::string::npos ? 0 : std::stol(launchAnswer.substr(colon + 2));
}

// Splits what /proc gives for cmdline and environ, where a NUL ends each entry. An empty argument
// stays as an empty part, and text after the last NUL is dropped.
std::vector<std::string> nulSeparated(const fs::path& file) {
    std::vector<std::string> parts;
    std::string text = readFile(file), part;
    for (char c : text) {
        if (c) {
            part += c;
        } else {
            parts.push_back(part);
            part.clear();
        }
    }
    return parts;
}

// The state letter stands two characters after the last ')': "4242 (Demo) S 1" gives "S". The
// search runs from the end because a program's name, which stands in the parentheses, may hold
// spaces and parentheses itself. A process in state Z has ended and only awaits its reaper, so it
// counts as not running.
bool running(long pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && stat.substr(close + 2, 1) != "Z";
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Googletest builds a new fixture object for each test, so each one starts with a booted device of
// its own and a Demo bundle that is built but not yet installed.
class XcrunApps : public StandinTest {
protected:
    std::string udid = booted("Phone");
    // The values cover both spellings of the listing's text form: "1.2" and the dotted identifier
    // are printed in quotes, while Demo and 12 are printed bare.
    fs::path demo = appBundle("Demo", PlistDictionary{{"CFBundleIdentifier", "com.example.demo"},
                                                      {"CFBundleName", "Demo"},
                                                      {"CFBundleExecutable", "Demo"},
                                                      {"CFBundleShortVersionString", "1.2"},
                                                      {"CFBundleVersion", "12"}});

    // The last character is cut off because the answer ends in a newline, which would spoil the
    // path for comparing and joining.
    std::string container(const std::string& bundleID, const std::string& kind) {
        auto out = ok({"get_app_container", udid, bundleID, kind});
        return out.substr(0, out.size() - 1);
    }
};

TEST_F(XcrunApps, ALaunchedAppRunsInsideItsBundleWithItsArgumentsAndTheChildVariablesWithoutPrefix) {
    ok({"install", udid, demo.string()});
    auto bundle = container("com.example.demo", "app");
    auto data = container("com.example.demo", "data");
    EXPECT_TRUE(bundle.ends_with("/Demo.app")) << bundle;
    EXPECT_TRUE(fs::is_directory(fs::path(data) / "Documents"));
    EXPECT_TRUE(fs::is_directory(fs::path(data) / "Library"));
    EXPECT_TRUE(fs::is_directory(fs::path(data) / "tmp"));

    // This launch goes through xcrun, not ok, because it needs variables in the tool's own
    // environment. One carries the prefix that passes it on to the app, the other lacks it and
    // must stay behind.
    auto launched = xcrun({"simctl", "launch", udid, "com.example.demo", "--flag", "two words"}, std::nullopt, 20,
                          std::map<std::string, std::string>{{"SIMCTL_CHILD_FOO", "1"}, {"BAR", "2"}});
    ASSERT_EQ(launched.status, 0) << launched.err;
    long pid = pidIn(launched.out);
    // Rebuilding the whole answer from the parsed pid shows that nothing else was printed around
    // it.
    EXPECT_EQ(launched.out, "com.example.demo: " + std::to_string(pid) + "\n");
    ASSERT_TRUE(running(pid));
    auto proc = fs::path("/proc") / std::to_string(pid);
    // The kernel's exe link names the file that really runs, whatever the process calls itself in
    // its arguments.
    EXPECT_EQ(fs::read_symlink(proc / "exe"), fs::path(bundle) / "Demo");
    EXPECT_EQ(nulSeparated(proc / "cmdline"),
              (std::vector<std::string>{bundle + "/Demo", "--flag", "two words"}));
    auto environment = nulSeparated(proc / "environ");
    auto has = [&](const std::string& entry) {
        return std::find(environment.begin(), environment.end(), entry) != environment.end();
    };
    EXPECT_TRUE(has("FOO=1"));
    EXPECT_FALSE(has("SIMCTL_CHILD_FOO=1"));
    EXPECT_FALSE(has("BAR=2"));
    // The app's home is its data container, so what it writes under HOME lands where
    // get_app_container with "data" points.
    EXPECT_TRUE(has("HOME=" + data));
    EXPECT_TRUE(has("SIMULATOR_UDID=" + udid));

    // A running app is brought forward, unless asked to start afresh.
    EXPECT_EQ(pidIn(ok({"launch", udid, "com.example.demo"})), pid);
    // The old process must be gone by the time the command returns, since the checks below look
    // once and do not wait.
    long fresh = pidIn(ok({"launch", "--terminate-running-process", udid, "com.example.demo"}));
    EXPECT_NE(fresh, pid);
    EXPECT_FALSE(running(pid));
    ASSERT_TRUE(running(fresh));

    ok({"terminate", udid, "com.example.demo"});
    EXPECT_FALSE(running(fresh));
    auto again = simctl({"terminate", udid, "com.example.demo"});
    EXPECT_EQ(again.status, 164);
    EXPECT_NE(again.err.find("found nothing to terminate"), std::string::npos) << again.err;
}

TEST_F(XcrunApps, AnAppThatBringsItsOwnProgramRunsThatProgram) {
    auto app = appBundle("Script", PlistDictionary{{"CFBundleIdentifier", "com.example.script"},
                                                   {"CFBundleExecutable", "Script"}});
    // The exec keeps the pid: tail takes the shell's place, so the pid that launch printed stays
    // the one to check after the shutdown, and tail never ends by itself.
    writeFile(app / "Script", "#!/bin/sh\necho \"$1 $FOO\" > \"$HOME/Documents/ran\"\nexec tail -f /dev/null\n");
    // The kernel starts a script through its #! line only if the file may be executed.
    fs::permissions(app / "Script", fs::perms::owner_all);
    ok({"install", udid, app.string()});
    auto launched = xcrun({"simctl", "launch", udid, "com.example.script", "hello"}, std::nullopt, 20,
                          std::map<std::string, std::string>{{"SIMCTL_CHILD_FOO", "there"}});
    ASSERT_EQ(launched.status, 0) << launched.err;
    auto ran = fs::path(container("com.example.script", "data")) / "Documents/ran";
    // Launch can return before the script has written. The content is compared, not the file's
    // existence, because the shell creates the file before echo fills it.
    ASSERT_TRUE(waitUntil([&] { return readFile(ran) == "hello there\n"; }));
    long pid = pidIn(launched.out);
    ok({"shutdown", udid});  // stops what runs in it
    EXPECT_FALSE(running(pid));
}

TEST_F(XcrunApps, TheListingHasTheSystemAppsAndTheInstalledOnesInTheToolsTextForm) {
    ok({"install", udid, demo.string()});
    auto listing = ok({"listapps", udid});
    EXPECT_EQ(listing.front(), '{');
    auto entry = listing.find("\"com.example.demo\" = {");
    ASSERT_NE(entry, std::string::npos) << listing;
    // An entry closes with a brace indented by four spaces. Cutting there keeps the checks below
    // from being met by the same keys in another app's entry.
    auto end = listing.find("\n    };", entry);
    auto demoEntry = listing.substr(entry, end - entry);
    for (const std::string line : {"ApplicationType = User;", "CFBundleIdentifier = \"com.example.demo\";",
                                   "CFBundleName = Demo;", "CFBundleShortVersionString = \"1.2\";",
                                   "CFBundleVersion = 12;"}) {
        EXPECT_NE(demoEntry.find(line), std::string::npos) << line << " in " << demoEntry;
    }
    EXPECT_NE(demoEntry.find("Path = \"" + container("com.example.demo", "app") + "\";"), std::string::npos);
    auto safari = listing.find("\"com.apple.mobilesafari\" = {");
    ASSERT_NE(safari, std::string::npos);
    EXPECT_NE(listing.find("ApplicationType = System;", safari), std::string::npos);
    // Entries by bundle identifier, as the tool sorts them.
    EXPECT_LT(listing.find("\"com.apple.Maps\""), safari);
    EXPECT_LT(safari, entry);

    // The framework's reader of the text form reads it whole.
    auto read = readPropertyListText(listing);
    ASSERT_TRUE(read.dictionary());
    const auto* app = read.dictionary()->find("com.example.demo");
    ASSERT_TRUE(app && app->dictionary());
    EXPECT_EQ(*app->dictionary()->find("Path")->string(), container("com.example.demo", "app"));
    // The text form has no number type, so even the bare 12 is read back as a string.
    EXPECT_EQ(*app->dictionary()->find("CFBundleVersion")->string(), "12");
    // The Demo dictionary sets no SBAppTags, yet the listing must carry the key, and as an array.
    EXPECT_TRUE(app->dictionary()->find("SBAppTags")->array());
}

TEST_F(XcrunApps, ReinstallingKeepsTheDataAndUninstallingRemovesTheAppAndItsData) {
    ok({"install", udid, demo.string()});
    auto data = fs::path(container("com.example.demo", "data"));
    writeFile(data / "Documents/notes.txt", "kept");
    long pid = pidIn(ok({"launch", udid, "com.example.demo"}));
    // The app is still running here, so this install has to deal with a live process as well as
    // with an existing data folder.
    ok({"install", udid, demo.string()});
    EXPECT_FALSE(running(pid));  // the old copy stopped for the new one
    EXPECT_EQ(container("com.example.demo", "data"), data.string());
    EXPECT_EQ(readFile(data / "Documents/notes.txt"), "kept");
    auto bundle = container("com.example.demo", "app");

    // Launched once more so that uninstall, too, meets a running app.
    pid = pidIn(ok({"launch", udid, "com.example.demo"}));
    ok({"uninstall", udid, "com.example.demo"});
    EXPECT_FALSE(running(pid));
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_EQ(ok({"listapps", udid}).find("com.example.demo"), std::string::npos);
    ok({"uninstall", udid, "com.example.demo"});  // nothing to do is no failure
    EXPECT_NE(simctl({"uninstall", udid, "com.apple.mobilesafari"}).status, 0);
}

TEST_F(XcrunApps, AppCommandsRefuseWhatTheToolRefuses) {
    auto shutDown = create("Off");
    auto noIdentifier = appBundle("Nameless", PlistDictionary{{"CFBundleName", "Nameless"}});
    // Used as a path, this identifier would climb out of the folder it is joined to. The check for
    // "escape" near the end shows that nothing was made there.
    auto badIdentifier = appBundle("Bad", PlistDictionary{{"CFBundleIdentifier", "../../escape"}});
    // An exit status holds only eight bits, so each one expected here is the low byte of the code
    // in its message: 405 - 256 = 149, while 2 and 4 come through unchanged.
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string firstErrLine;
    } cases[] = {
        {{"install", shutDown, demo.string()}, 149,
         "An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, code=405):"},
        {{"install", udid, (bundles.path() / "Missing.app").string()}, 2,
         "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=2):"},
        {{"install", udid, noIdentifier.string()}, 4,
         "An error was encountered processing the command (domain=IXUserPresentableErrorDomain, code=4):"},
        {{"install", udid, badIdentifier.string()}, 4,
         "An error was encountered processing the command (domain=IXUserPresentableErrorDomain, code=4):"},
        {{"launch", udid, "com.example.absent"}, 4,
         "An error was encountered processing the command (domain=FBSOpenApplicationServiceErrorDomain, code=4):"},
        {{"get_app_container", udid, "com.example.absent", "data"}, 2,
         "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=2):"},
        {{"listapps", shutDown}, 149,
         "An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, code=405):"},
    };
    for (const auto& c : cases) {
        auto run = simctl(c.words);
        EXPECT_EQ(run.status, c.status) << c.words[0] << " " << c.words.back() << ": " << run.err;
        EXPECT_EQ(firstLine(run.err), c.firstErrLine) << c.words[0] << " " << c.words.back();
    }
    // The table compares first lines only, so the reason further down the message, which names the
    // device's state, is checked here.
    EXPECT_NE(simctl({"install", shutDown, demo.string()}).err.find("Unable to lookup in current state: Shutdown"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(home / "escape"));
    // A refused install must leave no entry behind either.
    EXPECT_EQ(ok({"listapps", udid}).find("Nameless"), std::string::npos);
}

TEST_F(XcrunApps, OpeningAUrlStartsTheAppThatClaimsItsScheme) {
    PlistDictionary info{{"CFBundleIdentifier", "com.example.links"}, {"CFBundleExecutable", "Links"}};
    // The schemes sit two levels down: an array of URL types, each a dictionary with its own array
    // of schemes.
    info.set("CFBundleURLTypes",
             PropertyList::Array{PlistDictionary{{"CFBundleURLSchemes", PropertyList::Array{"links"}}}});
    ok({"install", udid, appBundle("Links", info).string()});
    ok({"openurl", udid, "links://open?x=1"});
    // Nothing launched the app before, so its presence in this list comes from openurl. The "[" in
    // the searched text ends the identifier, so a longer one with the same beginning would not
    // match.
    auto processes = ok({"spawn", udid, "launchctl", "list"});
    EXPECT_NE(processes.find("UIKitApplication:com.example.links["), std::string::npos) << processes;
    // Neither bundle of this fixture claims https, so the address goes to Safari, which it starts.
    ok({"openurl", udid, "https://example.com/"});
    EXPECT_NE(ok({"spawn", udid, "launchctl", "list"}).find("UIKitApplication:com.apple.mobilesafari["),
              std::string::npos);
    EXPECT_EQ(readFile(home / "devices" / udid / "runtime/opened-urls"), "links://open?x=1\nhttps://example.com/\n");
    // Each app's record keeps the last URL it was handed, brought to the front with it.
    auto records = nlohmann::json::parse(readFile(home / "devices" / udid / "runtime/processes.json"));
    EXPECT_EQ(records["com.example.links"]["url"], "links://open?x=1");
    EXPECT_EQ(records["com.apple.mobilesafari"]["url"], "https://example.com/");
    // Safari was started by the URL itself, so both of its times are the same. The links app was
    // handed its URL by the earlier command and must show a smaller time.
    EXPECT_EQ(records["com.apple.mobilesafari"]["opened"], records["com.apple.mobilesafari"]["launched"]);
    EXPECT_LT(records["com.example.links"]["opened"].get<long long>(),
              records["com.apple.mobilesafari"]["opened"].get<long long>());

    auto unknown = simctl({"openurl", udid, "nothing://here"});
    // Worked out, -10814 + 43 * 256 = 194.
    EXPECT_EQ(unknown.status, 194);  // OSStatus -10814's low byte
    EXPECT_NE(unknown.err.find("Simulator device failed to open nothing://here."), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace tolvane::testing
