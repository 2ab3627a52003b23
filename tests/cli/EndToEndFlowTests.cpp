// Flows played by `tolvane-cli run` against the real headless app and its
// virtual iPhone: the test app launched, its counter tapped and checked,
// its Name field typed into and the screen kept, with the progress lines,
// the JSON report, the JUnit file and the artifacts; a flow checked before
// anything runs; and what an agent did saved as a flow that runs again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"
#include "LoopbackHTTP.h"
#include "StandInSimulators.h"

using namespace tolvane::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// What the name typed into the test app comes from: a value of the
// environment, so the flow treats it as a secret to hide.
constexpr const char* typedName = "Orchard 7";

struct EndToEndFlow : ::testing::Test, HeadlessAppHome {
    ScopedEnv name{"E2E_NAME", typedName};

    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
        // The virtual iPhone is made and booted by the stand-in xcrun, as
        // a person does it beside the app: no call of the command line
        // before the flows' own.
        const auto made = app->inside(binPath("xcrun"), {"simctl", "create", "Flow Phone", StandInSimulators::iPhone,
                                                         StandInSimulators::iOSRuntime});
        ASSERT_EQ(made.status(), 0) << made;
        udid = made.out.substr(0, made.out.find_last_not_of("\r\n") + 1);
        const auto booted = app->inside(binPath("xcrun"), {"simctl", "boot", udid});
        ASSERT_EQ(booted.status(), 0) << booted;
        CLIRun listed;
        ASSERT_TRUE(waitUntil(
            [&] {
                listed = app->cli({"call", "list_devices", "--json"});
                for (const auto& device : listed.json().value("devices", json::array()))
                    if (device.value("udid", "") == udid && device.value("state", "") == "running") return true;
                return false;
            },
            std::chrono::seconds(60)))
            << listed;
    }

    fs::path flowFile(const std::string& name, const std::string& text) const {
        const auto path = dir / "flows" / name;
        writeFile(path, text);
        return path;
    }

    // The test app's counter tapped from `from` to three more, and its Name
    // field typed into, as its screen lists them: 9 steps, 11 as run.
    static std::string countAndName(int from = 0) {
        return "name: Count and name\n"
               "device: Flow Phone\n"
               "steps:\n"
               "  - launch_app: { bundle_id: com.vantorel.tolvane.testapp }\n"
               "  - assert_visible: { type: Button, label: Count, value: \"" + std::to_string(from) + "\", timeout: 30 }\n"
               "  - repeat:\n"
               "      times: 3\n"
               "      steps:\n"
               "        - tap_text: Count\n"
               "  - assert_visible: { type: Button, label: Count, value: \"" + std::to_string(from + 3) + "\", timeout: 30 }\n"
               "  - tap_text: { text: Name, type: TextField }\n"
               "  - assert_visible: { type: TextField, label: Name, focused: true, timeout: 30 }\n"
               "  - type_text: { text: \"${E2E_NAME}\", clear: true }\n"
               "  - assert_visible: { type: TextField, label: Name, value: \"${E2E_NAME}\", timeout: 30 }\n"
               "  - take_screenshot\n";
    }

    std::unique_ptr<RunningHeadlessApp> app;
    std::string udid;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The files under a folder, relative to it.
std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), folder).string());
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

TEST_F(EndToEndFlow, AFlowDrivesTheTestAppAndReportsAsTextJSONAndJUnit) {
    const auto flow = flowFile("count-and-name.yaml", countAndName());
    const auto junit = dir / "results" / "deep" / "junit.xml";  // its folder doesn't exist yet
    const auto artifacts = dir / "artifacts";

    // As text: progress on standard output, line by line.
    const auto run = app->cli({"run", flow.string(), "--junit", junit.string(), "--artifacts", artifacts.string()});
    ASSERT_EQ(run.status(), 0) << run << app->output();
    const auto lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 3u) << run;
    EXPECT_EQ(lines.front(), "▶ Count and name · " + flow.string() + " · Flow Phone") << run;
    // A passed repeat shows its start line and no end line.
    EXPECT_NE(run.out.find("  ▸ 3  "), std::string::npos) << run;
    EXPECT_NE(run.out.find("✓ Count and name passed: 11 steps in "), std::string::npos) << run;
    EXPECT_NE(run.out.find("JUnit report: " + junit.string() + "\n"), std::string::npos) << run;
    // The typed name came from the environment: a secret, never shown.
    EXPECT_EQ(run.out.find(typedName), std::string::npos) << run;

    // What the flow did is on the device.
    const auto elements = app->cli({"call", "list_elements", "--device", udid});
    ASSERT_EQ(elements.status(), 0) << elements;
    EXPECT_NE(elements.out.find("Button \"Count\""), std::string::npos) << elements;
    EXPECT_NE(elements.out.find("value=\"3\""), std::string::npos) << elements;
    EXPECT_NE(elements.out.find(std::string("value=\"") + typedName + "\""), std::string::npos) << elements;

    // The JUnit file is well-formed XML, with no secret in it.
    ASSERT_TRUE(fs::exists(junit));
    const auto lint = app->inside("/usr/bin/xmllint", {"--noout", junit.string()});
    EXPECT_EQ(lint.status(), 0) << lint;
    const auto xml = readFile(junit);
    EXPECT_NE(xml.find("<testsuite"), std::string::npos) << xml;
    EXPECT_EQ(xml.find(typedName), std::string::npos) << xml;

    // The screenshot step's picture is kept in the run's artifacts folder.
    const auto kept = filesUnder(artifacts);
    ASSERT_FALSE(kept.empty());
    bool picture = false;
    for (const auto& file : kept) picture = picture || file.ends_with(".png") || file.ends_with(".jpg");
    EXPECT_TRUE(picture) << ::testing::PrintToString(kept);

    // As JSON: progress on standard error, one report on standard output.
    const auto again = flowFile("count-on.yaml", countAndName(3));
    const auto quiet = app->cli({"run", again.string(), "--json", "--junit", junit.string()});
    ASSERT_EQ(quiet.status(), 0) << quiet;
    const auto report = quiet.json();
    ASSERT_TRUE(report.is_object()) << quiet;
    EXPECT_EQ(report["passed"], true);
    EXPECT_EQ(report["totals"], (json{{"flows", 1}, {"passed", 1}, {"failed", 0}}));
    EXPECT_EQ(report["junit"], junit.string());
    ASSERT_EQ(report["flows"].size(), 1u);
    EXPECT_EQ(report["flows"][0]["name"], "Count and name");
    EXPECT_EQ(report["flows"][0]["device"]["udid"], udid);
    EXPECT_EQ(quiet.out.find(typedName), std::string::npos) << quiet;
    EXPECT_NE(quiet.err.find("▶ Count and name"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.out.find("▶"), std::string::npos) << quiet;
}

// A check that fails ends the flow there, with the screen kept; the typed
// secret the failure's listing shows is hidden everywhere it is reported.
TEST_F(EndToEndFlow, AFailingCheckFailsTheRunWithItsScreenKeptAndTheSecretHidden) {
    const auto flow = flowFile("wrong-name.yaml",
                               "name: Wrong name\n"
                               "device: Flow Phone\n"
                               "steps:\n"
                               "  - launch_app: { bundle_id: com.vantorel.tolvane.testapp }\n"
                               "  - tap_text: Count\n"
                               "  - tap_text: { text: Name, type: TextField }\n"
                               "  - assert_visible: { type: TextField, label: Name, focused: true, timeout: 30 }\n"
                               "  - type_text: { text: \"${E2E_NAME}\", clear: true }\n"
                               "  - assert_visible: { type: TextField, label: Name, value: Someone else, timeout: 1 }\n"
                               "  - tap_text: Count\n");
    const auto artifacts = dir / "artifacts";
    const auto junit = dir / "junit.xml";
    const auto run = app->cli({"run", flow.string(), "--artifacts", artifacts.string(), "--junit", junit.string(),
                               "--json"});
    EXPECT_EQ(run.status(), 1) << run;
    const auto report = run.json();
    ASSERT_TRUE(report.is_object()) << run;
    EXPECT_EQ(report["passed"], false);
    const auto failed = report["flows"][0];
    EXPECT_EQ(failed["failedStep"], "6") << run;
    // The listing of what is on screen names the field's value, hidden.
    const auto error = failed.value("error", "");
    EXPECT_NE(error.find("TextField \"Name\" value=\"***\""), std::string::npos) << error;
    EXPECT_EQ(run.out.find(typedName), std::string::npos) << run;
    EXPECT_EQ(run.err.find(typedName), std::string::npos) << run;
    const auto xml = readFile(junit);
    EXPECT_EQ(app->inside("/usr/bin/xmllint", {"--noout", junit.string()}).status(), 0) << xml;
    EXPECT_NE(xml.find("<failure"), std::string::npos) << xml;
    EXPECT_EQ(xml.find(typedName), std::string::npos) << xml;

    // The screen when it failed is kept in the artifacts folder.
    ASSERT_TRUE(failed.contains("failureScreenshot")) << run;
    const fs::path screenshot = failed["failureScreenshot"].get<std::string>();
    EXPECT_TRUE(fs::exists(screenshot)) << screenshot;
    EXPECT_EQ(std::mismatch(artifacts.begin(), artifacts.end(), screenshot.begin()).first, artifacts.end())
        << screenshot;

    // The step after the failure didn't run: one tap only.
    const auto elements = app->cli({"call", "list_elements", "--device", udid});
    EXPECT_NE(elements.out.find("Button \"Count\" value=\"1\""), std::string::npos) << elements;
}

TEST_F(EndToEndFlow, CheckingFindsAMisspeltToolAndRunsNothing) {
    const auto flow = flowFile("misspelt.yaml",
                               "name: Misspelt\n"
                               "steps:\n"
                               "  - launch_app: { bundle_id: com.vantorel.tolvane.testapp }\n"
                               "  - tap_txt: Count\n");
    const std::string misspelt = "No tool named tap_txt. Did you mean tap_text? tolvane-cli tools lists them.";
    for (const bool asJSON : {false, true}) {
        std::vector<std::string> arguments{"run", flow.string(), "--check"};
        if (asJSON) arguments.push_back("--json");
        const auto run = app->cli(arguments);
        EXPECT_EQ(run.status(), 64) << run;
        if (asJSON) {
            const auto error = run.json()["error"];
            EXPECT_EQ(error["code"], "invalid_flow") << run;
            EXPECT_EQ(error["message"], "A problem in the flows.") << run;
            ASSERT_EQ(error["problems"].size(), 1u) << run;
            EXPECT_EQ(error["problems"][0], (json{{"place", "misspelt.yaml:4"}, {"step", "step 2"}, {"message", misspelt}}))
                << run;
        } else {
            EXPECT_EQ(run.out, "") << run;
            EXPECT_EQ(run.err, "misspelt.yaml:4: step 2: " + misspelt + "\nError: 1 problem: nothing ran.\n") << run;
        }
    }
    // Nothing ran: the test app was never launched.
    const auto foreground = app->cli({"call", "get_foreground_app", "--device", udid});
    EXPECT_EQ(foreground.out.find("com.vantorel.tolvane.testapp"), std::string::npos) << foreground;

    // The good flow checks against the running app's tools: valid, its steps counted.
    const auto good = flowFile("good.yaml", countAndName());
    const auto checked = app->cli({"run", good.string(), "--check", "--json"});
    ASSERT_EQ(checked.status(), 0) << checked;
    EXPECT_EQ(checked.json()["valid"], true);
    // A repeat's steps count once.
    EXPECT_EQ(checked.json()["flows"][0]["steps"], 9) << checked;
}

TEST_F(EndToEndFlow, WhatTheToolDidIsSavedAsAFlowThatRunsAgain) {
    const auto flow = flowFile("count-and-name.yaml", countAndName());
    const auto run = app->cli({"run", flow.string()});
    ASSERT_EQ(run.status(), 0) << run;

    // The calls of the command line are in the app's activity under
    // "tolvane-cli": saved as a flow, reads (list_devices, the checks'
    // listings, the screenshot) left out.
    const auto saved = dir / "saved" / "again.yaml";
    const auto save = app->cli({"save-flow", saved.string(), "--agent", "tolvane-cli", "--json"});
    ASSERT_EQ(save.status(), 0) << save;
    EXPECT_EQ(save.json()["path"], saved.string()) << save;
    EXPECT_EQ(save.json()["agent"], "tolvane-cli");
    EXPECT_GT(save.json()["steps"].get<int>(), 0) << save;
    EXPECT_EQ(save.json()["variables"], json::array({"TEXT"})) << save;
    const auto text = readFile(saved);
    EXPECT_NE(text.find("launch_app"), std::string::npos) << text;
    EXPECT_NE(text.find("tap_text"), std::string::npos) << text;
    EXPECT_EQ(text.find("list_elements"), std::string::npos) << text;
    EXPECT_EQ(text.find("take_screenshot"), std::string::npos) << text;
    EXPECT_EQ(text.find(typedName), std::string::npos) << text;

    // Saving again without --force refuses before asking the app.
    const auto again = app->cli({"save-flow", saved.string(), "--agent", "tolvane-cli"});
    EXPECT_EQ(again.status(), 64) << again;
    EXPECT_EQ(again.err, "Error: " + saved.string() + " is there already: add --force to replace it.\n");

    // The saved flow checks and runs, its typed text given as a variable.
    std::vector<std::string> replay{"run", saved.string(), "--device", udid};
    const auto summary = save.json();
    for (const auto& name : summary["variables"]) replay.insert(replay.end(), {"--var", name.get<std::string>() + "=Again"});
    const auto replayed = app->cli(replay);
    EXPECT_EQ(replayed.status(), 0) << replayed << text;
}

// Another phone has the same name: the saved flow names the one the calls
// used by its UDID, and its replay acts on that phone, not its twin.
TEST_F(EndToEndFlow, APhoneWhoseNameAnotherHasIsSavedByItsUDID) {
    const auto twin = app->inside(binPath("xcrun"), {"simctl", "create", "Flow Phone", StandInSimulators::iPhone,
                                                     StandInSimulators::iOSRuntime});
    ASSERT_EQ(twin.status(), 0) << twin;
    const std::string twinUDID = twin.out.substr(0, twin.out.find_last_not_of("\r\n") + 1);
    const auto booted = app->inside(binPath("xcrun"), {"simctl", "boot", twinUDID});
    ASSERT_EQ(booted.status(), 0) << booted;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto listed = app->cli({"call", "list_devices", "--json"});
            for (const auto& device : listed.json().value("devices", json::array()))
                if (device.value("udid", "") == twinUDID) return true;
            return false;
        },
        std::chrono::seconds(60)));
    const auto flow = flowFile("on-one.yaml", "name: On one\n"
                                              "device: " + udid + "\n"
                                              "steps:\n"
                                              "  - launch_app: { bundle_id: com.vantorel.tolvane.testapp }\n"
                                              "  - tap_text: Count\n");
    const auto run = app->cli({"run", flow.string()});
    ASSERT_EQ(run.status(), 0) << run;

    const auto saved = app->cli({"save-flow", "-", "--agent", "tolvane-cli"});
    ASSERT_EQ(saved.status(), 0) << saved;
    // Quoted where a UDID starting with a digit would read as a number.
    EXPECT_TRUE(saved.out.find("\ndevice: " + udid + "\n") != std::string::npos ||
                saved.out.find("\ndevice: \"" + udid + "\"\n") != std::string::npos)
        << saved;
    EXPECT_EQ(saved.out.find("device: Flow Phone"), std::string::npos) << saved;

    const auto replay = flowFile("saved.yaml", saved.out);
    const auto replayed = app->cli({"run", replay.string(), "--json"});
    ASSERT_EQ(replayed.status(), 0) << replayed;
    EXPECT_EQ(replayed.json()["flows"][0]["device"]["udid"], udid) << replayed;
}

namespace {

// One JSON-RPC message to the app's MCP endpoint, as an agent's client
// sends it; the reply.
LoopbackReply postMCP(const json& endpoint, const std::string& session, const json& message) {
    const auto port = endpoint.value("port", 0);
    const auto body = message.dump();
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer " + endpoint.value("token", "") +
                          "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
    if (!session.empty()) request += "Mcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-06-18\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return loopbackExchange(static_cast<std::uint16_t>(port), request);
}

}  // namespace

// An agent's calls over MCP and the command line's are two agents in the
// app's activity: save-flow wants one named, and keeps only its calls.
TEST_F(EndToEndFlow, SavingAsksWhichAgentWhenAnAgentAndTheCommandLineWorked) {
    const auto endpoint = app->endpoint();
    const auto opened = postMCP(endpoint, "",
                                {{"jsonrpc", "2.0"},
                                 {"id", 1},
                                 {"method", "initialize"},
                                 {"params",
                                  {{"protocolVersion", "2025-06-18"},
                                   {"capabilities", json::object()},
                                   {"clientInfo", {{"name", "orchard-agent"}, {"version", "1"}}}}}});
    ASSERT_EQ(opened.status, 200) << opened.body;
    const auto session = opened.headers.count("mcp-session-id") ? opened.headers.at("mcp-session-id") : "";
    ASSERT_FALSE(session.empty()) << opened.body;
    postMCP(endpoint, session, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    int id = 1;
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, json>>{
             {"launch_app", {{"bundle_id", "com.vantorel.tolvane.testapp"}, {"device", udid}}},
             {"tap_text", {{"text", "Count"}, {"device", udid}}},
             {"tap_text", {{"text", "Count"}, {"device", udid}}}}) {
        const auto called = postMCP(endpoint, session,
                                    {{"jsonrpc", "2.0"},
                                     {"id", ++id},
                                     {"method", "tools/call"},
                                     {"params", {{"name", tool}, {"arguments", arguments}}}});
        ASSERT_EQ(called.status, 200) << called.body;
        ASSERT_EQ(called.body.find("\"isError\":true"), std::string::npos) << called.body;
    }
    // One call of the command line's own.
    ASSERT_EQ(app->cli({"call", "tap_text", "text=Count", "--device", udid}).status(), 0);

    const auto both = app->cli({"save-flow", "-"});
    EXPECT_EQ(both.status(), 64) << both;
    EXPECT_EQ(both.out, "") << both;
    // The agent with more calls first.
    const std::string several = "Error: Several agents worked here (";
    ASSERT_TRUE(both.err.starts_with(several)) << both;
    EXPECT_TRUE(both.err.ends_with(", tolvane-cli): pick one with --agent.\n")) << both;
    const auto agent = both.err.substr(several.size(), both.err.find(", tolvane-cli)") - several.size());
    EXPECT_FALSE(agent.empty()) << both;

    // Printed: the agent's calls only, as YAML, whatever case its name is given in.
    std::string shouted = agent;
    for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto saved = app->cli({"save-flow", "-", "--agent", shouted, "--json"});
    ASSERT_EQ(saved.status(), 0) << saved;
    EXPECT_NE(saved.out.find("  - launch_app: { bundle_id: com.vantorel.tolvane.testapp"), std::string::npos) << saved;
    std::size_t taps = 0;
    for (auto at = saved.out.find("tap_text"); at != std::string::npos; at = saved.out.find("tap_text", at + 1)) ++taps;
    EXPECT_EQ(taps, 2u) << saved;
    EXPECT_FALSE(saved.json().is_object()) << "the flow's YAML, not a JSON summary: " << saved;
}

namespace {

// Every file under the folder whose bytes hold `value`, but for the
// exchange folder (its request files carry the calls' own arguments) and
// the virtual devices' (the phone was given the value).
std::vector<std::string> filesHolding(const fs::path& folder, const std::string& value) {
    std::vector<std::string> found;
    for (const auto& file : filesUnder(folder))
        if (!file.starts_with("cli/") && !file.starts_with("sims/") &&
            readFile(folder / file).find(value) != std::string::npos)
            found.push_back(file);
    return found;
}

}  // namespace

// A value of the environment and a --var the flow declares secret, both in
// an open_url and in the check that follows it: the app's console (the
// approval it asks and the call lines), its activity as save-flow prints
// it, its logs, the JSON report and the JUnit file show *** and never a
// value.
TEST_F(EndToEndFlow, SecretValuesAreHiddenInTheAppsTracesAsInTheReports) {
    const std::string pin = "48213";
    const std::string code = "Quince-5521";
    ScopedEnv pinVariable{"E2E_PIN", pin.c_str()};
    const auto flow = flowFile("hidden.yaml",
                               "name: Hidden values\n"
                               "device: Flow Phone\n"
                               "secrets: [CODE]\n"
                               "steps:\n"
                               "  - launch_app: { bundle_id: com.vantorel.tolvane.testapp }\n"
                               "  - open_url: \"tolvanetest://open?pin=${E2E_PIN}&code=${CODE}\"\n"
                               "  - assert_visible: { label: Opened URL, value: "
                               "\"tolvanetest://open?pin=${E2E_PIN}&code=${CODE}\", timeout: 30 }\n"
                               "  - assert_visible: \"tolvanetest://open?pin=${E2E_PIN}&code=${CODE}\"\n");
    const auto junit = dir / "junit.xml";
    auto running = app->startCLI({"run", flow.string(), "--var", "CODE=" + code, "--junit", junit.string(), "--json"});
    // open_url is asked about on the app's console: allowed there.
    const auto asked = app->waitForEvent("approval", [](const json& e) { return e.value("tool", "") == "open_url"; });
    ASSERT_TRUE(asked) << app->output();
    EXPECT_EQ(asked->value("summary", ""), "url=tolvanetest://open?pin=***&code=*** device=\"Flow Phone\"") << *asked;
    app->type("y");
    const auto end = running->waitForEnd(std::chrono::seconds(240));
    ASSERT_TRUE(end);
    const CLIRun run{*end, running->standardOutput(), running->standardError()};
    ASSERT_EQ(run.status(), 0) << run << app->output();
    EXPECT_EQ(run.json()["passed"], true) << run;

    // The console's call lines of the open_url and of the check's wait_for.
    const auto opened = app->waitForEvent("call", [](const json& e) { return e.value("tool", "") == "open_url"; });
    ASSERT_TRUE(opened) << app->output();
    EXPECT_EQ(opened->value("summary", ""), "url=tolvanetest://open?pin=***&code=*** device=\"Flow Phone\"") << *opened;
    const auto waited = app->waitForEvent("call", [](const json& e) { return e.value("tool", "") == "wait_for"; });
    ASSERT_TRUE(waited) << app->output();
    EXPECT_NE(waited->value("summary", "").find("pin=***&code=***"), std::string::npos) << *waited;

    // The app's activity, saved as a flow: each hidden value a secret
    // variable to give at run time, never the "***" it was shown as.
    const auto saved = app->cli({"save-flow", "-", "--agent", "tolvane-cli"});
    ASSERT_EQ(saved.status(), 0) << saved;
    EXPECT_EQ(saved.out.find("***"), std::string::npos) << saved;
    EXPECT_NE(saved.out.find("  - open_url: \"tolvanetest://open?pin=${SECRET}&code=${SECRET_2}\"\n"), std::string::npos)
        << saved;
    EXPECT_NE(saved.out.find("secrets:\n  - SECRET\n  - SECRET_2\n"), std::string::npos) << saved;

    // Given its values, the saved flow opens the very URL on the phone: the
    // test app shows it, as its check reads.
    const auto replay = flowFile("saved.yaml", saved.out);
    std::vector<std::string> words{"run", replay.string(), "--json"};
    for (const auto& [name, value] : {std::pair{"SECRET", pin}, {"SECRET_2", code}, {"SECRET_3", pin}, {"SECRET_4", code}})
        words.insert(words.end(), {"--var", std::string(name) + "=" + value});
    auto again = app->startCLI(words);
    // Its open_url is asked about on the console again.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto events = app->events();
            return std::count_if(events.begin(), events.end(), [](const json& e) {
                       return e.value("event", "") == "approval" && e.value("tool", "") == "open_url";
                   }) == 2;
        },
        std::chrono::seconds(120)))
        << app->output();
    app->type("y");
    const auto replayed = again->waitForEnd(std::chrono::seconds(240));
    ASSERT_TRUE(replayed);
    const CLIRun second{*replayed, again->standardOutput(), again->standardError()};
    EXPECT_EQ(second.status(), 0) << second << app->output();
    EXPECT_EQ(second.json()["passed"], true) << second;

    for (const auto& value : {pin, code}) {
        EXPECT_EQ(app->output().find(value), std::string::npos) << value << "\n" << app->output();
        EXPECT_EQ(saved.out.find(value), std::string::npos) << value << "\n" << saved;
        EXPECT_EQ(run.out.find(value), std::string::npos) << value << "\n" << run;
        EXPECT_EQ(run.err.find(value), std::string::npos) << value << "\n" << run;
        // The JUnit file and the app's log, among everything the run left.
        EXPECT_EQ(filesHolding(dir.path(), value), std::vector<std::string>{}) << value;
    }
    ASSERT_TRUE(fs::exists(junit));
}
