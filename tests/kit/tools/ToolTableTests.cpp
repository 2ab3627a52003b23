/*
 * Holds the published tool table to what agents are told and to what the server enforces. The
 * fixture registers the whole table on a server over a fake host, then the tests read the listed
 * schemas or send calls through callTool, where the schema check, the approval gate and the
 * handler can each answer. With no device in the host, the error code tells how far a call got:
 * invalidArguments means the schema refused it, deviceNotFound that it went past the schema. Tests
 * that need devices, a gate or a manual clock set these up themselves before calling. The
 * instructions text and its choice of command-line tool are checked without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include <nlohmann/json.hpp>

#include "approvals/ActForUser.h"
#include "devices/DeviceRecord.h"
#include "foundation/KeychainStore.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTool.h"
#include "mcp/MCPToolList.h"
#include "support/FakeAgentHost.h"
#include "support/ScopedManualClock.h"
#include "support/TestSupport.h"
#include "toolbase/ToolRows.h"
#include "tools/ToolTable.h"
#include "Deadlines.h"

using namespace tolvane;
using nlohmann::json;
namespace tt = tolvane::TolvaneTools;

namespace {

class ToolTableTest : public ::testing::Test {
protected:
    // The members' initializers have run by the time this body starts, so the host is ready to be
    // registered with the server. Indexing the listing by name folds two tools of one name into a
    // single entry, which the test of the rows' order uses to find duplicates.
    ToolTableTest() {
        server = MCPServer::create(0, "token", "tolvane", "1.0", tt::instructions());
        tt::registerTools(server, host);
        for (const auto& tool : server->toolList().tools) listed[tool["name"].get<std::string>()] = tool;
    }

    // A tool name that isn't listed throws std::out_of_range, so a renamed tool fails the test
    // that asks for it.
    const json& schema(const std::string& tool) { return listed.at(tool)["inputSchema"]; }
    // The array's order is kept, so the checks of first, last and sorted entries speak of the
    // order agents are shown.
    std::vector<std::string> enumOf(const json& property) { return property["enum"].get<std::vector<std::string>>(); }

    std::shared_ptr<tolvane::testing::FakeAgentHost> host = std::make_shared<tolvane::testing::FakeAgentHost>();
    std::shared_ptr<MCPServer> server;
    std::map<std::string, json> listed;
};

}  // namespace

// The server lists the table's rows, each once, in the rows' order; the
// whole order is the reviewed list's (PublishesTheReviewedToolList).
TEST_F(ToolTableTest, ListsEveryRowOnceInTheRowsOrder) {
    const auto names = server->toolNames();
    // The map holds one entry for each distinct name, and the server's own list holds one for each
    // tool. The sizes differ as soon as a name is repeated.
    EXPECT_EQ(listed.size(), names.size()) << "a name listed twice";
    std::vector<std::string> rowNames;
    // Only the names of these rows are read and no handler is run, so the context can do without
    // listings.
    for (const auto& row : tt::rows(tt::ToolContext{host, nullptr, server})) rowNames.push_back(row.name);
    EXPECT_EQ(names, rowNames);
}

TEST_F(ToolTableTest, DeviceSelectorsFollowEachToolsNeed) {
    // The tools that take neither device nor target. The comparison below works both ways: a tool
    // in this set that gains a selector fails, and so does a tool outside it that lacks one. A new
    // tool that needs no device has to be added here.
    const std::set<std::string> none{"list_devices", "start_simulator", "wait",          "report_bug",
                                     "batch_commands", "get_app_info", "set_app_settings", "list_projects",
                                     "manage_emulator", "export_diagnostics", "canvas"};
    for (const auto& [name, tool] : listed) {
        SCOPED_TRACE(name);
        const auto& properties = tool["inputSchema"]["properties"];
        EXPECT_EQ(properties.contains("device"), !none.count(name));
        EXPECT_EQ(properties.contains("target"), !none.count(name));
    }
    for (const auto* name : {"select_device", "unpair_device", "remove_device"}) {
        SCOPED_TRACE(name);
        const auto& properties = schema(name)["properties"];
        EXPECT_EQ(properties.size(), 2u);
        // These tools have no other arguments, so a minimum of one property is enough to demand a
        // selector without saying which of the two it must be.
        EXPECT_EQ(schema(name)["minProperties"], 1);  // one of device or target
    }
}

TEST_F(ToolTableTest, EnumerationsComeFromTheConstantTables) {
    const auto keys = enumOf(schema("press_key")["properties"]["key"]);
    EXPECT_EQ(keys.size(), 50u);
    EXPECT_EQ(keys.front(), "0");
    // The order is that of std::string, byte by byte, which puts digits before letters and makes
    // "0" the first key.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), "delete") != keys.end());
    // The modifiers argument is an array, so its enumeration sits on the schema of its items and
    // not on the property itself.
    EXPECT_EQ(enumOf(schema("press_key")["properties"]["modifiers"]["items"]),
              (std::vector<std::string>{"command", "control", "option", "shift"}));
    EXPECT_EQ(enumOf(schema("system_gesture")["properties"]["gesture"]),
              (std::vector<std::string>{"go_home", "app_switcher", "control_center", "notification_center",
                                        "spotlight", "shake"}));
    const auto sizes = enumOf(schema("set_accessibility")["properties"]["text_size"]);
    // Stops here when the count is wrong, since front() and back() on an empty vector are
    // undefined.
    ASSERT_EQ(sizes.size(), 12u);
    EXPECT_EQ(sizes.front(), "extra_small");
    EXPECT_EQ(sizes.back(), "accessibility_extra_extra_extra_large");
    const auto pages = enumOf(schema("open_settings")["properties"]["page"]);
    EXPECT_EQ(pages.size(), 33u);
    EXPECT_EQ(pages.front(), "about");
    EXPECT_EQ(enumOf(schema("press_button")["properties"]["button"]),
              (std::vector<std::string>{"home", "lock", "volume_up", "volume_down", "mute", "siri", "select", "menu",
                                        "play_pause"}));
    // rfind with position 0 can match only at the very start, so a result of 0 means the
    // description begins with this text. The go_back description below is compared whole, because
    // it only points to the one on tap.
    EXPECT_EQ(schema("tap")["properties"]["then"]["description"].get<std::string>().rfind("Also answer with the screen after it, so", 0), 0u);
    EXPECT_EQ(schema("go_back")["properties"]["then"]["description"], "Also answer with the screen after it (see tap).");
}

// Every argument an agent fills in says what it is, and every schema that
// lists its arguments says it takes no others, as the server refuses them:
// each tool's schema walked to every depth.
TEST_F(ToolTableTest, EveryArgumentIsDescribedAndNoSchemaTakesOthers) {
    std::vector<std::string> undescribed;
    std::vector<std::string> open;
    // A std::function, because the lambda calls itself through the captured reference. The path
    // grows on the way down, so a finding names its exact place: the items of press_key's
    // modifiers are reported as "press_key.modifiers[]".
    std::function<void(const std::string&, const json&)> walk = [&](const std::string& path, const json& schema) {
        // Keywords may hold something other than an object, such as a plain true or false; there
        // is nothing to walk in those.
        if (!schema.is_object()) return;
        if (const auto properties = schema.find("properties"); properties != schema.end()) {
            // A missing additionalProperties counts as true, as JSON Schema has it, so leaving it
            // out is reported just like allowing others. An object that lists no properties isn't
            // held to this, which leaves room for maps with free names.
            if (schema.value("additionalProperties", json(true)) != json(false)) open.push_back(path);
            for (auto property = properties->begin(); property != properties->end(); ++property) {
                const auto at = path + "." + property.key();
                const auto description = property->find("description");
                // The order of these conditions matters: the iterator is tested before it is
                // dereferenced, and the type before get, which throws on a value that isn't a
                // string. A description made only of white space counts as missing.
                if (description == property->end() || !description->is_string() ||
                    text::trimmed(description->get<std::string>()).empty())
                    undescribed.push_back(at);
                // Goes on into the argument even when its own description is missing, so one run
                // reports the gaps at every depth.
                walk(at, *property);
            }
        }
        if (const auto items = schema.find("items"); items != schema.end()) walk(path + "[]", *items);
    };
    std::size_t arguments = 0;
    for (const auto& [name, tool] : listed) {
        walk(name, tool["inputSchema"]);
        arguments += tool["inputSchema"]["properties"].size();
    }
    // Both lists would also be empty if the walk had met no schema at all. This lower bound on the
    // number of top-level arguments keeps the two checks after it from passing on nothing.
    EXPECT_GT(arguments, 300u) << "the walk saw the tools' arguments";
    EXPECT_EQ(undescribed, std::vector<std::string>{});
    EXPECT_EQ(open, std::vector<std::string>{});
    // The device selector is described once, for every tool alike.
    for (const auto& [name, tool] : listed) {
        const auto& properties = tool["inputSchema"]["properties"];
        if (!properties.contains("device")) continue;
        SCOPED_TRACE(name);
        // Two properties and a minProperties mark the tools that exist to act on a chosen device.
        // They must carry the wording for a required selector, and the others the wording for an
        // optional one.
        const bool required = properties.size() == 2 && tool["inputSchema"].contains("minProperties");
        // Looked up, not indexed: a missing one is a failure to report, where
        // indexing a const object by it would abort the whole run.
        const auto description = [&](const char* argument) {
            // A missing argument or description comes back as a null json, which equals neither
            // expected text and so shows up as an ordinary failed comparison.
            const auto found = properties.find(argument);
            return found != properties.end() && found->is_object() ? found->value("description", json())
                                                                   : json();
        };
        EXPECT_EQ(description("device"),
                  json(required ? MCPTool::requiredDeviceDescription : MCPTool::optionalDeviceDescription));
        EXPECT_EQ(description("target"),
                  json(required ? MCPTool::targetDescription : MCPTool::optionalTargetDescription));
    }
}

// The whole published list, tool by tool, against the list reviewed by eye:
// every name, description, argument, bound, enumeration and required list.
TEST_F(ToolTableTest, PublishesTheReviewedToolList) {
    const auto path = tolvane::testing::sourcePath("tests/kit/tools/tool-list.golden.json");
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    const auto golden = json::parse(file);
    ASSERT_TRUE(golden.is_array());
    const auto tools = server->toolList().tools;
    // Goes only as far as the shorter list, so neither is read past its end; a difference in
    // length is left to the size check after the loop.
    for (std::size_t i = 0; i < std::min(golden.size(), tools.size()); ++i) {
        if (tools[i] == golden[i]) continue;
        // Reports the first difference and then returns. One tool added in the middle moves all
        // those after it, and each of them would otherwise be printed as changed too. The diff is
        // a JSON Patch from the reviewed entry to the listed one.
        ADD_FAILURE() << "tool " << i + 1 << " (" << tools[i].value("name", "?") << ") differs from the reviewed "
                      << golden[i].value("name", "?") << "; changes from the reviewed one to the listed one: "
                      << json::diff(golden[i], tools[i]).dump(2);
        return;
    }
    // Reached only when the shared part is equal. It catches tools added or removed at the end,
    // where one list is simply the beginning of the other.
    EXPECT_EQ(tools.size(), golden.size());
}

// Which tools have secret arguments and which answer privately, tool by tool,
// as each group's rows carry them and as the registered tools record them.
TEST_F(ToolTableTest, SecretArgumentsAndPrivateAnswersBelongToTheirTools) {
    // The expected secrets, by tool. A row that isn't named here must have none, so marking a
    // further argument as secret, or dropping a mark, fails until this table says the same.
    const std::map<std::string, std::set<std::string>> secrets = {
        {"type_text", {"text"}},
        {"fill", {"text"}},
        {"launch_app", {"arguments", "environment"}},
        {"set_clipboard", {"text"}},
        {"set_automation", {"passcode"}},
        {"batch_commands", {"commands"}},
    };
    const std::set<std::string> privateAnswers = {"get_clipboard"};

    auto rows = tt::rows(tt::ToolContext{host, nullptr, server});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto secret = secrets.find(row.name);
        EXPECT_EQ(row.secretArguments, secret == secrets.end() ? std::set<std::string>{} : secret->second);
        EXPECT_EQ(row.privateResult, privateAnswers.contains(row.name));
        // A secret name has to be one of the row's own arguments; after a rename the old name
        // would protect nothing.
        for (const auto& name : row.secretArguments) EXPECT_TRUE(row.properties.contains(name)) << name;
    }
    // A flag set on a name no row has is a mistake made known at once.
    EXPECT_EQ(&tt::rowNamed(rows, "set_automation"), &*std::find_if(rows.begin(), rows.end(), [](const auto& row) {
        return row.name == "set_automation";
    }));
    // The comparison above is of addresses: rowNamed must return the row inside this very vector,
    // since a flag set on a copy would be lost. A misspelt name throws instead of giving some row
    // back.
    EXPECT_THROW(tt::rowNamed(rows, "set_automaton"), std::logic_error);

    std::map<std::string, MCPActivity> recorded;
    // emplace keeps the first activity recorded for a tool and ignores later ones. The callback
    // writes to a local map, so it has to be removed before the map goes out of scope.
    server->onActivity = [&](MCPActivity activity) { recorded.emplace(activity.tool, std::move(activity)); };
    const std::map<std::string, json> calls = {
        {"type_text", {{"text", "hunter2"}, {"submit", true}}},
        {"fill", {{"text", "hunter2"}, {"field", "Password"}}},
        {"launch_app", {{"bundle_id", "com.example"}, {"arguments", {"-Flag"}}, {"environment", {{"K", "v"}}}}},
        {"set_clipboard", {{"text", "hunter2"}}},
        {"set_automation", {{"passcode", "1234"}, {"mode", "always_ask"}}},
        {"get_clipboard", json::object()},
        {"set_location", {{"latitude", 1}, {"longitude", 2}}},
    };
    for (const auto& [tool, arguments] : calls) {
        SCOPED_TRACE(tool);
        // The outcome is not looked at, because these calls needn't succeed: the activity has to
        // be recorded with its secret arguments named whether or not the tool could run. It must
        // also have arrived by the time callTool returns, as the next line looks for it at once.
        server->callTool(tool, arguments);
        ASSERT_TRUE(recorded.contains(tool));
        const auto secret = secrets.find(tool);
        // The two branches make the conditional a temporary copy of a set, and binding it to a
        // const reference keeps it alive to the end of the loop's body.
        const auto& expected = secret == secrets.end() ? std::set<std::string>{} : secret->second;
        // The set is sorted, so the recorded names are expected in alphabetical order: "arguments"
        // before "environment" for launch_app.
        EXPECT_EQ(recorded.at(tool).secretArguments, std::vector<std::string>(expected.begin(), expected.end()));
    }
    server->onActivity = nullptr;
}

// The dispatcher holds calls to the table's schemas: a call the schema takes
// reaches the tool (which refuses, unbuilt, as unsupported, or built, for
// want of a device: the host has none), any other is refused as invalid
// arguments before anything runs.
TEST_F(ToolTableTest, CallsAreHeldToEachToolsSchema) {
    struct Case {
        const char* tool;
        json arguments;
        bool valid;
    };
    // Many rows stand on a bound or just past it: a liquid_glass_opacity of 1 is taken and 1.01
    // refused, and a latitude of -90 is taken and 90.5 refused. Others turn on letter case, on the
    // number of entries in an array or on a missing required argument. When a bound in the table
    // changes, the rows on both sides of it need to follow.
    const Case cases[] = {
        {"list_elements", {{"since", "0a1b2c3d"}}, true},
        {"list_elements", {{"since", "0A1B2C3D"}}, false},
        {"list_elements", {{"offset", 100001}}, false},
        {"view_hierarchy", {{"view", "V123456"}}, true},
        {"view_hierarchy", {{"view", "v1234567"}}, false},
        {"take_screenshot", {{"max_width", 16385}}, false},
        {"save_screenshot", {{"max_width", 100}}, false},
        {"reconnect_device", {{"wifi", "toggle"}}, false},
        {"tap", {{"count", 2}, {"hold", 0.1}, {"x", 1}, {"y", 1}}, true},
        {"tap", {{"count", 3}}, false},
        {"tap", {{"count", 1.5}}, false},
        {"tap", {{"hold", 0.05}}, false},
        {"tap", {{"ref", "e1234567"}}, false},
        {"tap_text", {{"text", "Delete"}, {"within", "E12"}, {"match", "regex"}}, true},
        {"swipe", {{"from_x", 0}, {"from_y", 0}, {"to_x", 0}}, false},
        {"drag", {{"from_x", 0}, {"from_y", 0}, {"to_x", 0}, {"to_y", 1000001}}, false},
        {"drag", {{"from_x", 0}, {"from_y", 0}, {"to_x", 0}, {"to_y", 0}, {"then", "changes"}}, false},
        {"draw", {{"path", "M 0 0 L 1 1"}, {"view_box", {0, 0, 10, 10}}, {"frame", {0, 0, 100, 100}}}, true},
        {"draw", {{"path", "M 0 0 L 1 1"}, {"view_box", {0, 0, 10}}}, false},
        {"draw", {{"path", "M 0 0 L 1 1"}, {"frame", {0, 0, 10, 10, 10}}}, false},
        {"pinch", {{"x", 1}, {"y", 1}, {"scale", 0.005}}, false},
        {"two_finger_gesture", {{"kind", "rotate"}, {"degrees", -360}, {"radius", 10}, {"duration", 0.05}}, true},
        {"two_finger_gesture", {{"kind", "pinch"}}, false},
        {"set_slider", {{"ref", "e3"}}, false},
        {"type_text", {{"text", ""}, {"clear", true}}, true},
        {"press_key", {{"key", "page_down"}, {"modifiers", {"command", "shift"}}, {"count", 200}}, true},
        {"press_key", {{"key", "A"}}, false},
        {"press_key", {{"key", "f1"}}, false},
        {"press_key", {{"key", "a"}, {"modifiers", {"fn"}}}, false},
        {"hide_keyboard", {{"then", "none"}}, false},
        {"system_gesture", {{"gesture", "shake"}}, true},
        {"system_gesture", {{"gesture", "dock"}}, false},
        {"set_accessibility", {{"text_size", "accessibility_extra_extra_extra_large"}, {"liquid_glass_opacity", 1}},
         true},
        {"set_accessibility", {{"liquid_glass_opacity", 1.01}}, false},
        {"set_volume", {{"level", 50.5}}, false},
        {"set_status_bar", {{"time", "09:41"}, {"wifi_bars", 3}, {"cellular_bars", 4}}, true},
        {"set_status_bar", {{"time", "941"}}, false},
        {"set_status_bar", {{"wifi_bars", 4}}, false},
        {"fold", json::object(), true},
        {"turn_crown", {{"amount", -2001}}, false},
        {"launch_app", {{"bundle_id", "com.example.app"}, {"arguments", {"-Flag", "YES"}}, {"environment", {{"API_URL", "x"}}}},
         true},
        {"launch_app", {{"arguments", {"-Flag", 1}}}, false},
        {"open_settings", {{"page", "wifi"}}, true},
        {"open_settings", {{"page", "WIFI"}}, false},
        {"set_location", {{"latitude", -90}, {"longitude", 180}}, true},
        {"set_location", {{"latitude", 90.5}}, false},
        {"inspect_webview_element", {{"target_id", "1.1"}, {"selector", "a"}, {"properties", {"--gap", "width"}}},
         true},
        {"inspect_webview_element", {{"target_id", "1.1"}, {"selector", "a"}, {"properties", {"1width"}}}, false},
        {"inspect_webview_element", {{"target_id", "1.1"}, {"selector", "a"}, {"properties", json::array()}}, true},
        {"app_files", {{"bundle_id", "com.example"}}, false},
        {"request_human_action", {{"reason", "Unlock it."}, {"timeout_seconds", 3601}}, false},
        {"set_automation", {{"mode", "sometimes"}}, false},
        {"get_device_log", {{"seconds", 0.5}}, false},
        {"list_crashes", {{"limit", 501}}, false},
        {"wait_for", {{"text", "Welcome"}, {"timeout_seconds", 60}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        const auto outcome = server->callTool(c.tool, c.arguments);
        // An error is expected for valid rows as well, because no row can complete on this host.
        // What tells the two kinds apart is the code, not whether the call failed.
        ASSERT_TRUE(outcome.error);
        if (c.valid) {
            // The call reached its handler: a tool not in this build refuses
            // it, a built one looks for a device, and this host has none.
            EXPECT_TRUE(outcome.error->code == ToolErrorCode::unsupported ||
                        outcome.error->code == ToolErrorCode::deviceNotFound)
                << outcome.error->message;
        } else {
            EXPECT_EQ(outcome.error->code, ToolErrorCode::invalidArguments);
        }
        // Holds for both kinds of row: neither a refusal by the schema nor one by the handler may
        // claim that input reached a device.
        EXPECT_EQ(outcome.error->inputSent, false);
    }
    // Forty computed styles at most.
    json properties = json::array();
    // The name "width" is taken in a shorter list above, so the name itself is not what gets this
    // call refused.
    for (int i = 0; i < 41; ++i) properties.push_back("width");
    EXPECT_EQ(server
                  ->callTool("inspect_webview_element",
                             {{"target_id", "1.1"}, {"selector", "a"}, {"properties", properties}})
                  .error->code,
              ToolErrorCode::invalidArguments);
}

TEST_F(ToolTableTest, WaitSleepsTheHeldTimeAndOtherToolsRefuseWithoutTouchingADevice) {
    // Has to be in place before the task starts, so that the sleep is counted on the manual clock
    // and the test needn't spend two real seconds.
    tolvane::testing::ScopedManualClock clock;
    // Runs as a task of its own because callTool doesn't return until the time has passed, and it
    // is this thread that moves the clock.
    auto waited = Task<MCPCallOutcome>::spawn([&] { return server->callTool("wait", {{"seconds", 2}}); });
    // Waits until the call is really asleep. If the clock were moved earlier, the sleep would
    // begin after the move and nothing would end it.
    ASSERT_TRUE(clock->waitForSleepers(1, std::chrono::seconds(10)));
    clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(tolvane::testing::within(waited).content, std::vector<MCPContent>{MCPContent::makeText("Waited 2.0s.")});

    // A wait of zero may be called on this thread: it has to return although nobody moves the
    // clock any further.
    EXPECT_EQ(server->callTool("wait", {{"seconds", 0}}).content,
              std::vector<MCPContent>{MCPContent::makeText("Waited 0.0s.")});
    // Over the schema's bound: refused before anything waits.
    EXPECT_EQ(server->callTool("wait", {{"seconds", 31}}).error->code, ToolErrorCode::invalidArguments);

    // With no device listed, a device tool is refused before it reaches one.
    auto refused = server->callTool("go_back", json::object());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, ToolErrorCode::deviceNotFound);
    EXPECT_EQ(refused.error->inputSent, false);
}

TEST(ToolInstructions, AreTheLinesAgentsReadWithTheInstalledCommandLineTool) {
    const auto& text = tt::instructions();
    // With 92 line breaks and none at the end, the text is 93 lines long. Adding or removing a
    // line means changing this number.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 92);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.rfind("Tolvane mirrors the devices connected to this computer and lets you control them", 0), 0u);
    EXPECT_NE(text.find("/bin/tolvane-cli\", on the PATH"), std::string::npos);
    // The name of the placeholder must not be left in the text: the real path has to stand in its
    // place.
    EXPECT_EQ(text.find("TOLVANE_CLI_PATH"), std::string::npos);
    // On Linux this link leads to the running program, here the test binary, so the path expected
    // below is worked out from the same folder that the instructions use.
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_NE(text.find("(\"" + tt::commandLineToolBeside(program) + "\", on the PATH"), std::string::npos);
}

// A build tree's tools and an installed copy's both lie side by side, so the
// command-line tool agents are told of is the one beside the running program
// when it is there and can run; else the install prefix's.
TEST(ToolInstructions, NameTheCommandLineToolBesideTheProgramWhenItCanRun) {
    // Three folders for three situations: a tool that can run, a file of the right name that
    // can't, and no file at all.
    tolvane::testing::TempDir withTool, withPlainFile, empty;
    tolvane::testing::writeFile(withTool / "tolvane-cli", "#!/bin/sh\n");
    std::filesystem::permissions(withTool / "tolvane-cli", std::filesystem::perms::owner_all);
    tolvane::testing::writeFile(withPlainFile / "tolvane-cli", "#!/bin/sh\n");
    // Replaces the permissions with reading alone. The file exists but has no execute bit, so a
    // check for existence only would wrongly choose it.
    std::filesystem::permissions(withPlainFile / "tolvane-cli", std::filesystem::perms::owner_read);
    // No program called Tolvane is created in the folder; only the folder part of its path counts
    // for the search.
    EXPECT_EQ(tt::commandLineToolBeside(withTool / "Tolvane"), (withTool / "tolvane-cli").string());
    for (const auto& program : {withPlainFile / "Tolvane", empty / "tolvane", std::filesystem::path()}) {
        const auto named = tt::commandLineToolBeside(program);
        EXPECT_TRUE(named.ends_with("/bin/tolvane-cli")) << named;
        // The empty path is left out because its parent is empty too, and every string starts with
        // an empty one, so the check would fail whatever was named.
        if (!program.empty()) { EXPECT_FALSE(named.starts_with(program.parent_path().string())) << named; }
    }
}

// The sentences an agent reads when the real table's schemas refuse a call:
// each names the argument, then what the tool takes instead.
TEST_F(ToolTableTest, RefusedArgumentsAreNamedInOneSentence) {
    const std::string tapTakes = ". Accepted arguments: count, device, hold, ref, target, then, x, y.";
    // The messages are compared whole, so their wording is part of what is fixed here. A count of
    // 3 breaks the maximum and is told the bound, while 2.5, which is also above 2, is told that
    // it must be a whole number: the type is settled before the range. An element of an array is
    // named with its index, as in view_box[2].
    const std::vector<std::tuple<const char*, json, std::string>> cases = {
        {"tap", {{"count", 3}}, "count must be at most 2.0"},
        {"tap", {{"count", 2.5}}, "Invalid type or non-finite value for argument: count. It must be a whole number."},
        {"tap", {{"hold", 0.05}}, "hold must be at least 0.1"},
        {"tap", {{"x", "12"}}, "Invalid type or non-finite value for argument: x. It must be a number."},
        {"tap", {{"ref", "12"}}, "Invalid value for argument: ref"},
        {"tap", {{"foo", 1}}, "Unknown argument: foo" + tapTakes},
        {"set_slider", {{"value", 50}},
         "Missing required argument: ref. Required arguments: ref, value; optional: device, target, then."},
        {"swipe", {{"from_y", 1}, {"to_x", 1}, {"to_y", 1}},
         "Missing required argument: from_x. Required arguments: from_x, from_y, to_x, to_y; optional: device, "
         "duration_ms, momentum, target, then."},
        {"rotate", {{"orientation", "sideways"}},
         "Invalid value for argument: orientation. It must be one of: portrait, landscape_left, landscape_right, "
         "portrait_upside_down."},
        {"draw", {{"path", "M 0 0"}, {"view_box", {0, 0, "ten", 10}}},
         "Invalid type or non-finite value for argument: view_box[2]. It must be a number."},
    };
    for (const auto& [tool, arguments, message] : cases) {
        SCOPED_TRACE(std::string(tool) + " " + arguments.dump());
        const auto outcome = server->callTool(tool, arguments);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, ToolErrorCode::invalidArguments);
        EXPECT_EQ(outcome.error->message, message);
        EXPECT_EQ(outcome.error->inputSent, false);
    }
    // A name that is no tool's names the nearest ones, in the tool's own
    // error answer; one near nothing names none.
    const std::vector<std::pair<std::string, std::string>> unknown = {
        {"tapp", "Unknown tool: tapp. Did you mean tap?"},
        {"lanch_app", "Unknown tool: lanch_app. Did you mean launch_app?"},
        {"swip", "Unknown tool: swip. Did you mean swipe?"},
        {"frobnicate", "Unknown tool: frobnicate"},
    };
    for (const auto& [name, message] : unknown) {
        const auto outcome = server->callTool(name, json::object());
        ASSERT_TRUE(outcome.error) << name;
        EXPECT_EQ(outcome.error->code, ToolErrorCode::unknownTool);
        EXPECT_EQ(outcome.error->message, message);
        // The same sentence has to stand in the content, since an agent may read only the answer's
        // text and not the structured error.
        EXPECT_EQ(outcome.content, std::vector<MCPContent>{MCPContent::makeText(message)});
    }
    // A whole double passes an integer schema and reaches the handler, which
    // finds no device.
    EXPECT_EQ(server->callTool("tap", {{"count", 2.0}, {"x", 1}, {"y", 1}}).error->code,
              ToolErrorCode::deviceNotFound);
}

// A call that can't run whatever the user answers is refused before anyone
// is asked, and switching the automation off asks nobody; a call that can
// run still goes to the gate first.
TEST_F(ToolTableTest, TheUserIsAskedOnlyAboutCallsThatCanRun) {
    // Three project folders: Shop holds an Xcode project, App a Gradle one and Web neither. Web is
    // therefore refused on both kinds of device, and the other two get as far as the gate when the
    // device suits them.
    tolvane::testing::TempDir dir;
    tolvane::testing::writeFile(dir / "Shop/Shop.xcodeproj/project.pbxproj", "");
    tolvane::testing::writeFile(dir / "Web/index.html", "");
    tolvane::testing::writeFile(dir / "App/gradlew", "#!/bin/sh\n");
    tolvane::testing::writeFile(dir / "App/settings.gradle", "include ':app'");
    // Keeps its settings in memory and uses a keychain service name of its own, so the test
    // doesn't change the settings of an installed copy.
    const auto actForUser = std::make_shared<ActForUser>(UserDefaults::inMemory(),
                                                         KeychainStore{"com.vantorel.tolvane.tool-table-test"});
    ActForUser::setShared(actForUser);
    const DeviceRecord pixel(tolvane::testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted));
    host->records = {tolvane::testing::bootedPhoneRecord("SIM-1", "Test Phone"), pixel};
    std::vector<std::string> asked;
    // Notes each question and declines it. A returned text is the reason for refusing, so a call
    // that gets here ends with "Error: The user declined." and no row can start a build or open a
    // link.
    server->toolGate = [&](const ApprovalQuestion& question) -> std::optional<std::string> {
        const auto& key = question.key;
        asked.push_back(key);
        return "The user declined.";
    };

    // The asked field is the exact list of approval keys expected, in order; an empty one means
    // that the refusal, or the answer, came without a question.
    struct Case {
        std::string tool;
        json arguments;
        std::string answer;
        std::vector<std::string> asked;
        std::string code = "";  // the refusal's error code, when the row checks it
    };
    // The rows come in contrasts: the same tool is asked about when its call could run and refused
    // without a question when it couldn't. For set_automation the mode decides, as always_allow
    // asks and always_ask doesn't.
    std::vector<Case> cases{
        {"build_and_run", {{"device", "Test Phone"}, {"project_path", (dir / "Shop").string()}},
         "Error: The user declined.", {"build_and_run"}},
        {"build_and_run", {{"device", "Test Phone"}, {"project_path", (dir / "Web").string()}},
         "Error: No .xcworkspace or .xcodeproj found in " + (dir / "Web").string() +
             ". Give project_path an .xcodeproj or .xcworkspace, or the folder that holds one (list_projects lists "
             "the projects on this computer).",
         {}, "notFound"},
        {"build_and_run", {{"device", "Pixel 9"}, {"project_path", (dir / "Web").string()}},
         "Error: Pixel 9 is an Android device: build_and_run builds an Android Studio project for it, and " +
             (dir / "Web").string() +
             " has no gradlew. Give the project's folder (the one with gradlew), or install_app an .apk.",
         {}, "notFound"},
        {"build_and_run", {{"device", "Pixel 9"}, {"project_path", (dir / "App").string()}},
         "Error: The user declined.", {"build_and_run"}},
        {"build_and_run", {{"device", "Nobody's Phone"}, {"project_path", (dir / "App").string()}},
         "Error: No device matches \"Nobody's Phone\". Call list_devices.", {}},
        {"set_automation", {{"device", "Test Phone"}, {"passcode", "123456"}},
         "Error: Nothing was sent: Test Phone is a simulator: it has no passcode, so nothing was saved.", {}},
        {"set_automation", json::object(), "Error: Give passcode (the one the user gave you) or mode", {}},
        {"set_automation", {{"mode", "always_allow"}}, "Error: The user declined.", {"set_automation"}},
        {"set_automation", {{"mode", "always_ask"}},
         "Settings \u203A Automation is Always Ask Me: request_human_action asks the user again.", {}},
        {"open_url", {{"device", "Test Phone"}, {"url", "https://example.com/"}}, "Error: The user declined.",
         {"open_url"}},
        {"open_url", {{"device", "Nobody's Phone"}, {"url", "https://example.com/"}},
         "Error: No device matches \"Nobody's Phone\". Call list_devices.", {}},
    };
    // Begins with a quotation mark because it follows the text of the URL, and closes the
    // quotation that the expected answer opens before it.
    const std::string schemeHint = "\" isn't a URL: give it with its scheme, such as https://example.com/ or "
                                   "myapp://path.";
    // Texts no device opens, with the device named or not; a device that
    // isn't there is refused as every tool refuses it.
    for (const std::string url : {"example.com/no-scheme", "www.example.com", "/path/only", "?q=coffee",
                                  "://example.com", "1http://example.com", "my app://x"}) {
        // The null json stands for a call that leaves the device out. It is never sent as a value,
        // since a null device would be an argument in its own right.
        for (const json& device : {json("Test Phone"), json(nullptr)}) {
            json arguments = {{"url", url}};
            if (!device.is_null()) arguments["device"] = device;
            cases.push_back(
                {"open_url", arguments, "Error: Nothing was sent: \"" + url + schemeHint, {}, "invalidArguments"});
        }
        // Here both the device and the URL are wrong. The answer must speak of the device, which
        // shows that it is looked up before the URL is judged.
        cases.push_back({"open_url", {{"device", "Nobody's Phone"}, {"url", url}},
                         "Error: No device matches \"Nobody's Phone\". Call list_devices.", {}, "deviceNotFound"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.arguments.dump());
        // The gate only ever appends, so without this a row would also be compared with the
        // questions of the rows before it.
        asked.clear();
        const auto outcome = server->callTool(c.tool, c.arguments);
        ASSERT_EQ(outcome.content.size(), 1u);
        EXPECT_EQ(outcome.content[0].text, c.answer);
        // Compares the whole list, so a second question for the same call fails just as a missing
        // one does.
        EXPECT_EQ(asked, c.asked);
        // Rows without a code are checked by their text alone; some of them succeed and have no
        // error to look into.
        if (!c.code.empty()) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->structuredContent()["error"]["code"], c.code);
            EXPECT_EQ(outcome.error->structuredContent()["error"]["inputSent"], false);
        }
    }
    EXPECT_TRUE(host->acted.empty()) << "no build ran";
    EXPECT_EQ(actForUser->mode(), ActForUserMode::alwaysAsk);
    // The shared object belongs to the whole process, so it is taken away again before other tests
    // run.
    ActForUser::setShared(nullptr);
}
