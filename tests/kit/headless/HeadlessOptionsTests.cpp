#include "headless/HeadlessOptions.h"

#include "approvals/ApprovalCenter.h"

#include <variant>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::ChildProcess;

// The tools that ask first, as a person knows them.
const std::string allowableList =
    "app_files, build_and_run, download_app_container, export_diagnostics, get_clipboard, install_app, "
    "manage_emulator, open_url, save_screenshot, set_app_settings, set_automation, set_clipboard, "
    "shut_down_simulator, uninstall_app";

HeadlessOptions withPort(std::uint16_t port) {
    HeadlessOptions o;
    o.port = port;
    return o;
}

HeadlessOptions withTools(std::set<std::string> tools) {
    HeadlessOptions o;
    o.allowedTools = std::move(tools);
    return o;
}

HeadlessOptions withFlags(bool verbose, bool json, bool help) {
    HeadlessOptions o;
    o.verbose = verbose;
    o.json = json;
    o.help = help;
    return o;
}

struct ParseCase {
    std::vector<std::string> arguments;                   // after the program path
    std::variant<HeadlessOptions, std::string> expected;  // the options, or the failure's message
};

TEST(HeadlessOptions, ParsesCommandLinesAndRejectsBadOnesWithTheirMessage) {
    const std::string portRange = "--port must be a port number from 1024 to 65535, not ";
    const std::string unknown = ". Run with --headless --help for the options.";
    const std::string allowNeedsTools = "--allow needs tool names (" +
                                        std::string("app_files,build_and_run,download_app_container,"
                                                    "export_diagnostics,get_clipboard,install_app,manage_emulator,"
                                                    "open_url,save_screenshot,set_app_settings,set_automation,"
                                                    "set_clipboard,shut_down_simulator,uninstall_app") +
                                        ") or all";
    std::set<std::string> all;
    for (const auto& t : HeadlessOptions::allowableTools()) all.insert(t);

    const std::vector<ParseCase> cases = {
        {{}, HeadlessOptions{}},
        {{"--headless"}, HeadlessOptions{}},
        {{"--port", "8080"}, withPort(8080)},
        {{"--port=8080"}, withPort(8080)},
        {{"--port=+8080"}, withPort(8080)},
        // An empty inline value is a value, and an empty one: the next
        // argument is not taken in its place.
        {{"--port=", "9000"}, "--port needs a value"},
        {{"--port="}, "--port needs a value"},
        {{"--port", "1024"}, withPort(1024)},
        {{"--port", "65535"}, withPort(65535)},
        {{"--port", "8080", "--port", "9090"}, withPort(9090)},
        {{"--port", "1023"}, portRange + "1023"},
        {{"--port", "65536"}, portRange + "65536"},
        {{"--port", "99999999999999999999"}, portRange + "99999999999999999999"},
        {{"--port", "abc"}, portRange + "abc"},
        {{"--port", "-5"}, portRange + "-5"},
        {{"--port", "+"}, portRange + "+"},
        {{"--port", " 8080"}, portRange + " 8080"},
        {{"--port==8080"}, portRange + "=8080"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "--json"}, "--port needs a value"},
        {{"--allow"}, "--allow needs a value"},
        {{"--allow", "--json"}, "--allow needs a value"},
        {{"--allow", "all"}, withTools(all)},
        {{"--allow", "install_app, open_url"}, withTools({"install_app", "open_url"})},
        {{"--allow=\tinstall_app ,,open_url,"}, withTools({"install_app", "open_url"})},
        {{"--allow", "install_app,all,nonsense"}, withTools(all)},
        {{"--allow", "install_app", "--allow=open_url"}, withTools({"install_app", "open_url"})},
        {{"--allow=", "install_app"}, allowNeedsTools},
        {{"--allow="}, allowNeedsTools},
        {{"--allow", ","}, allowNeedsTools},
        // Tools whose calls ask with keys of other names are named as tools,
        // and the keys themselves still do.
        {{"--allow", "app_files,manage_emulator"}, withTools({"app_files", "manage_emulator"})},
        {{"--allow", "download_app_file,delete_simulator"}, withTools({"download_app_file", "delete_simulator"})},
        {{"--allow", "install_app,unpair"}, "unpair always asks the user: --allow can't skip it"},
        {{"--allow", "unpair_device"}, "unpair_device always asks the user: --allow can't skip it"},
        {{"--allow", "tap"}, "--allow: tap isn't a tool that asks first. These do: " + allowableList},
        {{"--allow", "ALL"}, "--allow: ALL isn't a tool that asks first. These do: " + allowableList},
        {{"--allow", "open_url,bogus,unpair"},
         "--allow: bogus isn't a tool that asks first. These do: " + allowableList},
        {{"--bogus"}, "Unknown option --bogus" + unknown},
        {{"--bogus=1"}, "Unknown option --bogus" + unknown},
        {{"--"}, "Unknown option --" + unknown},
        {{"--bogus", "--help"}, "Unknown option --bogus" + unknown},
        {{"--help", "--port", "80"}, portRange + "80"},
        {{"-NSDocumentRevisionsDebugMode", "YES", "--json"}, withFlags(false, true, false)},
        {{"-psn_0_4242", "--json"}, withFlags(false, true, false)},
        {{"-flag", "--json"}, withFlags(false, true, false)},
        {{"-flag", "-v"}, withFlags(true, false, false)},
        {{"-mcpPort", "--port", "2000"}, withPort(2000)},
        {{"-v", "-h"}, withFlags(true, false, true)},
        {{"--verbose=false", "--json=no", "--help"}, withFlags(true, true, true)},
        {{"stray", "", "=", "==", "=--bogus", "--HEADLESS=1"}, "Unknown option --HEADLESS" + unknown},
        {{"stray", "", "=", "==", "=--bogus"}, HeadlessOptions{}},
    };

    for (const auto& c : cases) {
        std::vector<std::string> arguments{"/usr/bin/Tolvane"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string label;
        for (const auto& a : c.arguments) label += "[" + a + "]";
        SCOPED_TRACE(label);
        if (const auto* options = std::get_if<HeadlessOptions>(&c.expected)) {
            EXPECT_EQ(HeadlessOptions::parse(arguments), *options);
        } else {
            try {
                HeadlessOptions::parse(arguments);
                ADD_FAILURE() << "parsed";
            } catch (const HeadlessOptions::Failure& failure) {
                EXPECT_EQ(failure.description(), std::get<std::string>(c.expected));
            }
        }
    }
    EXPECT_EQ(HeadlessOptions::parse({}), HeadlessOptions{});
}

TEST(HeadlessOptions, AllowsEveryRiskyToolButUnpairing) {
    const std::vector<std::string> expected = {
        "app_files",       "build_and_run",    "download_app_container", "export_diagnostics", "get_clipboard",
        "install_app",     "manage_emulator",  "open_url",               "save_screenshot",    "set_app_settings",
        "set_automation",  "set_clipboard",    "shut_down_simulator",    "uninstall_app"};
    EXPECT_EQ(HeadlessOptions::allowableTools(), expected);
}

// What the approval centre lets through for the names given: a tool's every
// key, a key on its own, and never the key that always asks.
TEST(HeadlessOptions, NamesStandForTheKeysTheirToolsAskWith) {
    using Keys = std::set<std::string, std::less<>>;
    EXPECT_EQ(HeadlessOptions::allowedKeys({"app_files", "save_screenshot"}),
              (Keys{"download_app_file", "upload_app_file", "save_screenshot_overwrite"}));
    EXPECT_EQ(HeadlessOptions::allowedKeys({"manage_emulator", "open_url"}),
              (Keys{"delete_emulator", "open_url", "wipe_emulator_data"}));
    EXPECT_EQ(HeadlessOptions::allowedKeys({"download_app_file"}), (Keys{"download_app_file"}));
    EXPECT_EQ(HeadlessOptions::allowedKeys({"unpair_device", "unpair"}), Keys{});

    // All of them: every key but the one asked every time.
    const auto tools = HeadlessOptions::allowableTools();
    Keys every;
    for (const auto& [key, label] : ApprovalCenter::riskyActionLabels())
        if (!ApprovalCenter::alwaysAsk().contains(key)) every.insert(key);
    EXPECT_EQ(HeadlessOptions::allowedKeys({tools.begin(), tools.end()}), every);
}

const std::string usageFor(const std::string& executable) {
    return "Tolvane without its window, in this terminal: the MCP server and the devices, for agents.\n"
           "\n"
           "Usage: \"" +
           executable +
           "\" --headless [options]\n"
           "       tolvane-cli headless [options]\n"
           "\n"
           "Options:\n"
           "  --port <port>       The MCP server's port for this run (default: the saved mcpPort, else 47823).\n"
           "  --allow <tools>     Run these risky tools without asking, for this run (comma-separated, or "
           "all):\n"
           "                      app_files, build_and_run, download_app_container, export_diagnostics, get_clipboard,\n"
           "                      install_app, manage_emulator, open_url, save_screenshot, set_app_settings,\n"
           "                      set_automation, set_clipboard, shut_down_simulator, uninstall_app.\n"
           "                      Unpairing a device still asks you every time.\n"
           "  --json              One JSON object per line, for scripts and agents.\n"
           "  --verbose, -v       Also print Tolvane's log.\n"
           "  --help, -h          This help.\n"
           "\n"
           "While it runs: agents use it through tolvane, which tolvane-cli mcp setup claude (or codex) adds, and\n"
           "tolvane-cli talks to it. Approvals and requests for you show as notifications and here: type y "
           "(allow),\n"
           "a (always allow), n (deny), done (you finished on the device), status, or quit. Ctrl-C quits.\n"
           "add-back <device> puts a device you removed from Tolvane's list back on it.";
}

TEST(HeadlessOptions, UsageTextWrapsTheToolListWithinTheWidth) {
    EXPECT_EQ(HeadlessOptions::usage("/opt/tolvane/bin/Tolvane"), usageFor("/opt/tolvane/bin/Tolvane"));
}

TEST(HeadlessOptions, LaunchIsRequestedByTheExactFlagAfterTheProgramPath) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{}, false},
        {{"--headless"}, false},
        {{"Tolvane", "-x", "--headless"}, true},
        {{"Tolvane", "--headless=1"}, false},
        {{"Tolvane", "--Headless"}, false},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(HeadlessLaunch::isRequested(arguments), expected);

    const std::vector<std::pair<std::optional<std::string>, bool>> environments = {
        {" \tYes  ", true}, {"ON", true}, {"1", true},      {"true", true},        {"0", false},
        {"no", false},      {"", false},  {"yes\n", false}, {std::nullopt, false},
    };
    for (const auto& [value, expected] : environments) {
        std::map<std::string, std::string> environment{{"PATH", "/usr/bin"}};
        if (value) environment["TOLVANE_HEADLESS"] = *value;
        EXPECT_EQ(HeadlessLaunch::isRequested(environment), expected) << value.value_or("(missing)");
    }
}

// The launch's first steps run in a real process: a bad option ends it with
// 64 and the message, --help with 0 and the usage, on the right streams.
TEST(HeadlessOptions, LaunchEndsWithStatusAndTextOfBadOptionOrHelp) {
    testing::TempDir dir;
    const auto program = testing::binPath("headless_entry").string();
    struct Case {
        std::vector<std::string> arguments;
        ChildProcess::End end;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--headless", "--bogus"},
         ChildProcess::exitedWith(64),
         "",
         "Tolvane: Unknown option --bogus. Run with --headless --help for the options.\n"},
        {{"--headless", "--allow", "unpair", "--help"},
         ChildProcess::exitedWith(64),
         "",
         "Tolvane: unpair always asks the user: --allow can't skip it\n"},
        {{"--headless", "--help"}, ChildProcess::exitedWith(0), usageFor(program) + "\n", ""},
        {{"--headless", "--port", "9000", "--allow", "open_url,install_app", "--json"},
         ChildProcess::exitedWith(0),
         "port=9000 allow=install_app,open_url json=1 verbose=0\n",
         ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{program};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess child(program, arguments, dir.path());
        EXPECT_EQ(child.waitForEnd(), c.end);
        EXPECT_EQ(child.standardOutput(), c.out);
        EXPECT_EQ(child.standardError(), c.err);
    }
}

}  // namespace
}  // namespace tolvane
