// The view-debugger script run by the stand-in debugger: python3 with the
// stand-in lldb module over a world of app processes given by the test, as
// the stand-in xcrun's lldb runs it. The world's clock is a fake one that
// only the app's drawing moves, so the drawing budget is tested exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "foundation/Base64.h"
#include "platform/Shell.h"
#include "viewhierarchy/ViewDebuggerScript.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Kept in a named string because the span only points at its bytes, which must live until the
// encoding is done.
std::string base64Json(const json& value) {
    auto text = value.dump();
    return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The frame is x, y, width and height, in points of the parent. An element without a parent gets
// no "parent" key at all, and an empty class name leaves "className" out, so the world sees a
// missing key and not a null or an empty string.
json element(int id, std::optional<int> parent, std::vector<double> frame, std::string className = "") {
    json e = {{"id", id}, {"role", "AXGroup"}, {"frame", frame}};
    if (parent) e["parent"] = *parent;
    if (!className.empty()) e["className"] = className;
    return e;
}

// The name the script's events give to an element: its id added to a fixed base, in lower-case
// hexadecimal. Element 2 is "0x7f0000000002", and the expected orders and undrawn lists are built
// from the same sum.
std::string objectID(int id) {
    std::ostringstream out;
    out << "0x" << std::hex << (0x7f0000000000LL + id);
    return out.str();
}

// One run of the script. The events are parsed out of the standard output in the order they were
// printed; the raw texts are kept beside them for failure messages.
struct ScriptRun {
    std::vector<json> events;
    std::vector<json> log;  // the stand-in's attaches and detaches
    std::string out;
    std::string err;
};

// Each test describes its app processes in `world` and the script's orders in `arguments`, then
// calls run(), which writes both out afresh. A test may therefore change either between two runs,
// but a change stays in force until it is undone, and files of an earlier run stay in the folder.
class LldbScript : public ::testing::Test {
protected:
    TempDir folder;
    // No process exists until app() adds one, so a run over the untouched world fails to attach to
    // pid 100.
    json world = {{"processes", json::object()}, {"support", "/usr/lib/libViewDebuggerSupport.dylib"},
                  {"fakeClock", true}};
    json arguments;

    void SetUp() override {
        writeFile(folder / "tolvane_viewdebug.py", std::string(viewDebuggerScript));
        // Only this request asks for compressed transport. Its name must differ from the basic
        // one's, since the world's "failingRequests" picks requests by name and a fallback has to
        // get through while the full request fails.
        writeFile(folder / "full.b64", base64Json({{"DBGHierarchyRequestName", "Tolvane view hierarchy"},
                                                   {"DBGHierarchyRequestActions", json::array()},
                                                   {"DBGHierarchyRequestTransportCompression", true}}));
        writeFile(folder / "basic.b64", base64Json({{"DBGHierarchyRequestName", "Tolvane view hierarchy (basic properties)"},
                                                    {"DBGHierarchyRequestActions", json::array()}}));
        fs::create_directories(folder / "snapshots");
        world["log"] = (folder / "log").string();
        // There is no "drawing" key here: unless a test calls drawing(), the script only fetches
        // the hierarchy and ends without a drawing summary.
        arguments = {{"pids", {100}},
                     {"support", "/usr/lib/libViewDebuggerSupport.dylib"},
                     {"requests", json::array({{{"request", (folder / "full.b64").string()},
                                                {"output", (folder / "hierarchy.bin").string()},
                                                {"fallback", (folder / "basic.b64").string()}}})}};
    }

    // An app in front with a window and views of the given frames.
    json& app(int pid, bool front = true, std::vector<json> views = {}) {
        // Element 0 is always the window, 400 by 800, and given views hang under it or under each
        // other by id. The whole entry of the pid is replaced, so flags set through an earlier
        // returned reference, such as "drawSeconds", are gone after a second call.
        json elements = json::array({element(0, std::nullopt, {0, 0, 400, 800})});
        for (auto& view : views) elements.push_back(std::move(view));
        world["processes"][std::to_string(pid)] = {{"front", front}, {"elements", elements}};
        return world["processes"][std::to_string(pid)];
    }
    // Adds the snapshot step to the arguments, where it stays for later runs. The budget is in
    // seconds of the world's clock, the batch is the most views asked for in one request, and
    // "skip" names view classes that must not be drawn.
    void drawing(double budget, int batch) {
        arguments["drawing"] = {{"template", {{"DBGHierarchyRequestName", "Tolvane view snapshots"},
                                              {"DBGHierarchyRequestActions",
                                               json::array({{{"types", {"UIView"}}, {"propertyNames", {"snapshotImage"}}}})}}},
                                {"folder", (folder / "snapshots").string()},
                                {"budget", budget},
                                {"batch", batch},
                                {"skip", {"MTKView", "SCNView"}}};
    }

    // Both files are rewritten on each call, so the script sees the members as they are now. A
    // nonzero status is only an expectation, so the events are still collected and the caller's
    // own checks show how far the script came.
    ScriptRun run() {
        writeFile(folder / "world.json", world.dump());
        writeFile(folder / "arguments.json", arguments.dump());
        // -B keeps Python from leaving a bytecode cache beside the modules it imports. The paths
        // are quoted inside the commands because each command is a single argument that is split
        // again by its reader.
        auto output = Shell::run("/usr/bin/python3",
                                 {"-B", binPath("lldb-python/lldb.py").string(), (folder / "world.json").string(),
                                  "command script import \"" + (folder / "tolvane_viewdebug.py").string() + "\"",
                                  "tolvane_viewdebug  \"" + (folder / "arguments.json").string() + "\" "},
                                 std::nullopt, 60, std::nullopt, false, std::nullopt, nullptr);
        ScriptRun result{{}, {}, output.stdoutText(), output.stderrText()};
        EXPECT_EQ(output.status, 0) << result.err;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            // The marker may stand anywhere in a line, and lines without it are passed over as the
            // debugger's own output. Its 8 characters, blank included, are cut off before parsing;
            // text after it that isn't JSON throws and fails the test.
            auto at = line.find("TOLVANE ");
            if (at != std::string::npos) result.events.push_back(json::parse(line.substr(at + 8)));
        }
        // A run that writes no log leaves the list empty.
        if (fs::exists(folder / "log")) {
            std::istringstream log(readFile(folder / "log"));
            for (std::string line; std::getline(log, line);) result.log.push_back(json::parse(line));
        }
        return result;
    }

    // Turns events into short names so that a whole run can be compared as one list. The stage is
    // looked at first because a drawing event carries "done" as well and would otherwise pass for
    // the finishing event. An error without a kind becomes "error:", and an event with none of
    // these keys adds no name.
    static std::vector<std::string> shapes(const std::vector<json>& events) {
        std::vector<std::string> names;
        for (const auto& e : events) {
            if (e.contains("stage")) {
                names.push_back(e["stage"].get<std::string>());
            } else if (e.contains("error")) {
                names.push_back("error:" + e.value("kind", std::string()));
            } else if (e.contains("warning")) {
                names.push_back("warning");
            } else if (e.contains("drawn")) {
                names.push_back("summary");
            } else if (e.contains("done")) {
                names.push_back("finished");
            }
        }
        return names;
    }
};

TEST_F(LldbScript, ReportsEveryStageAndWritesTheAnswers) {
    // The areas are 10 x 10 scaled up: 4000 for element 1, 400 for element 2 and 320000 for the
    // window, which gives the drawing order 2, 1, 0.
    app(100, true, {element(1, 0, {10, 10, 100, 40}), element(2, 1, {0, 0, 20, 20})});
    // A batch of 24 takes all three elements at once, so there is one drawing request and one
    // answer file, numbered 0000.
    drawing(25, 24);
    auto result = run();
    // The first drawing event announces the order with nothing done yet, the second follows the
    // only batch.
    EXPECT_EQ(shapes(result.events), (std::vector<std::string>{"attach", "support", "request", "answer", "drawing",
                                                               "drawing", "summary", "finished", "detach"}))
        << result.out << result.err;
    const auto& answer = result.events[3];
    EXPECT_EQ(answer["index"], 0);
    EXPECT_EQ(answer["bytes"], fs::file_size(folder / "hierarchy.bin"));
    // Keys come in the order the reader of the lines expects.
    EXPECT_NE(result.out.find("\nTOLVANE {\"stage\": \"drawing\", \"done\": 0, \"of\": 3, \"order\": ["),
              std::string::npos) << result.out;
    // Smallest first.
    EXPECT_EQ(result.events[4]["order"], json::array({objectID(2), objectID(1), objectID(0)}));
    EXPECT_EQ(result.events[6], json({{"drawn", 3}, {"of", 3}, {"undrawn", json::array()}}));
    EXPECT_EQ(result.events[7]["pid"], 100);
    // One drawing answer, no request file left behind.
    EXPECT_TRUE(fs::exists(folder / "snapshots" / "answer-0000.bin"));
    EXPECT_FALSE(fs::exists(folder / "snapshots" / "request-0000.b64"));
    auto hierarchy = readFile(folder / "hierarchy.bin");
    // Ends the test here on a short answer, before its first byte is read.
    ASSERT_GE(hierarchy.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(hierarchy[0]), 0x1F);  // the app's answers come compressed
    // The finishing event counts the bytes of both kinds of answer, the hierarchy's and the
    // drawing's.
    EXPECT_EQ(result.events[7]["bytes"].get<std::size_t>(),
              fs::file_size(folder / "hierarchy.bin") + fs::file_size(folder / "snapshots" / "answer-0000.bin"));
}

// With several candidates the script probes them in the order of "pids" and stops at the first one
// in front; a single candidate, as in the other tests, is not probed.
TEST_F(LldbScript, PicksTheCandidateInFront) {
    app(100, false);
    app(101, true);
    app(102, false);
    arguments["pids"] = {100, 101, 102};
    auto result = run();
    EXPECT_EQ(shapes(result.events),
              (std::vector<std::string>{"attach", "probe", "probe", "support", "request", "answer", "finished", "detach"}));
    EXPECT_EQ(result.events[1]["pid"], 100);
    EXPECT_EQ(result.events[2]["pid"], 101);
    EXPECT_EQ(result.events[6]["pid"], 101);
    // App 100 is let go before 101 is attached, so no two apps are held at a time, and 102 is
    // never touched.
    EXPECT_EQ(result.log, (std::vector<json>{{{"attached", 100}}, {{"detached", 100}}, {{"attached", 101}},
                                             {{"detached", 101}}}));

    // Now no app is in front: all three are probed, and the run ends with an error of its own kind
    // instead of a request to the wrong app.
    world["processes"]["101"]["front"] = false;
    result = run();
    EXPECT_EQ(shapes(result.events), (std::vector<std::string>{"attach", "probe", "probe", "probe", "error:background"}));
    EXPECT_EQ(result.events.back()["error"], "none of the apps is in front");
}

// The runs build on each other: each keeps the world and arguments the one before it left, so
// their order matters.
TEST_F(LldbScript, FailuresEndTheCommandWithOneErrorEvent) {
    // A single candidate that can't be attached.
    auto result = run();
    // No detach event follows, as nothing was attached. The later failures come after the attach
    // and must end with one.
    EXPECT_EQ(shapes(result.events), (std::vector<std::string>{"attach", "error:attach"}));
    EXPECT_EQ(result.events[1]["error"], "attach failed: no such process.");

    // The support library can't be loaded: the app is let go all the same.
    app(100)["supportAvailable"] = false;
    result = run();
    EXPECT_EQ(shapes(result.events), (std::vector<std::string>{"attach", "support", "error:", "detach"}));
    EXPECT_EQ(result.events[2]["error"], "Xcode's view debugger support couldn't be loaded into the app.");

    // The support library already in the app is used without loading it.
    world["processes"]["100"]["supportLoaded"] = true;
    // "supportAvailable" is still false here, so the run can only succeed if no load is tried.
    result = run();
    EXPECT_EQ(shapes(result.events).back(), "detach");
    EXPECT_EQ(result.events[result.events.size() - 2]["done"], true);

    // A request that fails with no fallback.
    arguments["requests"][0].erase("fallback");
    // Without its "fallback" the request has no second try, so the failure is an error here and
    // not the warning of the next test.
    world["processes"]["100"]["failingRequests"] = {"Tolvane view hierarchy"};
    result = run();
    EXPECT_EQ(shapes(result.events), (std::vector<std::string>{"attach", "support", "request", "error:", "detach"}));
    EXPECT_EQ(result.events[3]["error"], "the app didn't answer the view debugger");
}

TEST_F(LldbScript, AFailingRequestFallsBackToItsBasicOne) {
    // Only the full request's name is listed, so the basic one, which has a longer name, is
    // answered.
    app(100)["failingRequests"] = {"Tolvane view hierarchy"};
    auto result = run();
    EXPECT_EQ(shapes(result.events), (std::vector<std::string>{"attach", "support", "request", "warning", "request",
                                                               "answer", "finished", "detach"}));
    // The warning names the request by its index, and the second try below keeps index 0: it is
    // the same request again, writing to the same output file.
    EXPECT_EQ(result.events[3], json({{"warning", "the app didn't answer the view debugger"}, {"request", 0}, {"fallback", true}}));
    EXPECT_EQ(result.events[4]["index"], 0);
    EXPECT_EQ(result.events[5]["index"], 0);
    EXPECT_GT(fs::file_size(folder / "hierarchy.bin"), 0u);
}

TEST_F(LldbScript, DrawingStaysInsideTheBudgetAndLeavesSlowViewsOut) {
    struct Case {
        const char* name;
        std::vector<json> views;
        double budget;
        int batch;
        double drawSeconds;
        std::vector<std::string> expected;  // event shapes after "answer"
        json summary;
    };
    // The summaries follow from the areas. In the first case they are 100, 200, 300 and 320000 for
    // the window, so elements 1 and 2 form the first batch and 3 and 0 stay undrawn, in drawing
    // order. In the second nothing is drawn although drawing takes no time, as so small a budget
    // doesn't start a batch. In the third, element 2 has no width and the other views have classes
    // touched by the skip list; none of them counts in "of", which is 1 for the window alone.
    std::vector<Case> cases{
        // The first batch of two takes 20 of the 25 seconds: the next view
        // would take 10 more, so drawing stops.
        {"slow views",
         {element(1, 0, {0, 0, 10, 10}), element(2, 0, {0, 0, 20, 10}), element(3, 0, {0, 0, 30, 10})},
         25, 2, 10, {"drawing", "drawing", "summary", "finished"},
         {{"drawn", 2}, {"of", 4}, {"undrawn", {objectID(3), objectID(0)}}}},
        {"half a second of budget", {element(1, 0, {0, 0, 10, 10})}, 0.5, 24, 0, {"drawing", "summary", "finished"},
         {{"drawn", 0}, {"of", 2}, {"undrawn", {objectID(1), objectID(0)}}}},
        {"skipped classes and empty frames",
         {element(1, 0, {0, 0, 10, 10}, "MTKView"), element(2, 0, {5, 5, 0, 10}), element(3, 1, {0, 0, 10, 10}, "MySCNViewHost")},
         25, 24, 0, {"drawing", "drawing", "summary", "finished"},
         {{"drawn", 1}, {"of", 1}, {"undrawn", json::array()}}},
    };
    // app() and drawing() replace what the case before them set, so the cases don't mix.
    for (const auto& c : cases) {
        app(100, true, c.views)["drawSeconds"] = c.drawSeconds;
        drawing(c.budget, c.batch);
        auto result = run();
        auto got = shapes(result.events);
        ASSERT_GE(got.size(), 4u) << c.name << result.err;
        // Cuts off attach, support, request and answer in front and detach at the end, which are
        // the same in each case.
        EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.end() - 1), c.expected) << c.name;
        for (const auto& e : result.events) {
            if (e.contains("drawn")) {
                EXPECT_EQ(e, c.summary) << c.name;
            }
        }
    }
    // Only the window was drawable in the last case: the skipped views never
    // reached the order.
    auto result = run();
    EXPECT_EQ(result.events[4]["order"], json::array({objectID(0)}));

    // A window whose views are all empty has nothing to draw.
    world["processes"]["100"]["elements"] = json::array({element(0, std::nullopt, {0, 0, 0, 0})});
    // With nothing to draw the order is empty and the summary comes straight after the first
    // drawing event, with no batch between them.
    result = run();
    EXPECT_EQ(result.events[4], json({{"stage", "drawing"}, {"done", 0}, {"of", 0}, {"order", json::array()}}));
    EXPECT_EQ(result.events[5], json({{"drawn", 0}, {"of", 0}, {"undrawn", json::array()}}));
}

TEST_F(LldbScript, AreasComeFromNumbersOrHexadecimalFloats) {
    // Calls the script's area() directly. The "bounds" of 99 by 99 come first in each item, so
    // reading the wrong property would give 9801. "0x1.8p+1" is 1.5 x 2 = 3 and "-0x1p+2" is -4,
    // whose sign is dropped, so the area is 12 again. A decimal string, a boolean (a kind of int
    // in Python), a frame of three numbers and an item with no properties each give 0.
    auto probe = R"(
import json, sys
sys.path[:0] = [sys.argv[1], sys.argv[2]]
import tolvane_viewdebug as script
def item(frame):
    return {"properties": [{"propertyName": "bounds", "propertyValue": [0, 0, 99, 99]},
                           {"propertyName": "frame", "propertyValue": frame}]}
cases = [[0, 0, 3, 4], [0, 0, "0x1.8p+1", "-0x1p+2"], [0, 0, "3", 4], [0, 0, True, 4], [0, 0, 3]]
print(json.dumps([script.area(item(frame)) for frame in cases] + [script.area({"properties": []})]))
)";
    writeFile(folder / "probe.py", probe);
    auto output = Shell::run("/usr/bin/python3",
                             {"-B", (folder / "probe.py").string(), binPath("lldb-python").string(), folder.path().string()},
                             std::nullopt, 60, std::nullopt, false, std::nullopt, nullptr);
    ASSERT_EQ(output.status, 0) << output.stderrText();
    EXPECT_EQ(json::parse(output.stdoutText()), json::parse("[12.0, 12.0, 0.0, 0.0, 0.0, 0.0]"));
}

}  // namespace
}  // namespace tolvane::testing
