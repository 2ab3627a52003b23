// The --json output of every command whose answer is one of the app's CLI
// result records, against the real headless app on a virtual simulator:
// each record has exactly its keys (required ones always, optional ones
// only with a value, never null), its value types (whole numbers where the
// record counts or measures in milliseconds, half-point coordinates and
// sizes), its value words, and ISO 8601 dates in UTC. The tool adds only
// "device" to a record that names none.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

using Keys = std::set<std::string>;

// Every required key is there, every other key is an optional one (or the
// "device" the tool adds), and none is null.
::testing::AssertionResult hasKeys(const json& record, const Keys& required, const Keys& optional = {}) {
    // Checked first, so that a value that isn't an object, such as output that couldn't be parsed,
    // gives a readable failure.
    if (!record.is_object()) return ::testing::AssertionFailure() << "no object: " << record.dump();
    for (const auto& key : required)
        if (!record.contains(key)) return ::testing::AssertionFailure() << "no \"" << key << "\": " << record.dump();
    for (const auto& [key, value] : record.items()) {
        // A "device" key passes in any record, expected or not, so a test that needs it there has
        // to look for it separately.
        if (!required.contains(key) && !optional.contains(key) && key != "device")
            return ::testing::AssertionFailure() << "a key of no such record, \"" << key << "\": " << record.dump();
        if (value.is_null()) return ::testing::AssertionFailure() << "\"" << key << "\" is null: " << record.dump();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult onHalfPoints(const json& values, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        // A missing key fails as well as one that is no number, so callers can use this to require
        // the keys too.
        if (!values.contains(key) || !values[key].is_number())
            return ::testing::AssertionFailure() << "no number \"" << key << "\": " << values.dump();
        // Doubling turns half points into whole numbers, and does so exactly in binary floating
        // point: 12.5 becomes 25 and passes, 12.3 becomes 24.6 and fails.
        const double doubled = values[key].get<double>() * 2;
        if (doubled != std::round(doubled))
            return ::testing::AssertionFailure() << "\"" << key << "\" isn't on a half point: " << values.dump();
    }
    return ::testing::AssertionSuccess();
}

// An empty array passes, so a caller that needs an entry has to check for one itself.
bool isStringList(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_string()) return false;
    return true;
}

// The whole text has to match, so fractions of a second or an offset such as +02:00 fail. Only the
// form is checked, not whether the month or day exists.
bool isInternetDate(const json& value) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
    return value.is_string() && std::regex_match(value.get<std::string>(), form);
}

struct RecordsWithTheApp : ::testing::Test, HeadlessAppHome {
    // Each test gets its own app with one started simulator, which later commands work on without
    // naming it. A skip or a failed ASSERT here keeps the test's body from running, so the tests
    // can count on app and udid being set.
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
        const auto started = app->cli({"simulators", "start", "--model", "iPhone 17", "--name", "Record Phone", "--json"});
        ASSERT_EQ(started.status(), 0) << started;
        const auto ref = started.json();
        EXPECT_TRUE(hasKeys(ref, {"name", "udid"})) << started;
        EXPECT_EQ(ref["name"], "Record Phone") << started;
        udid = ref["udid"].get<std::string>();
    }

    // The command's --json output, which must be a success.
    json record(std::vector<std::string> arguments) {
        // The arguments are taken by value, so the caller's list doesn't get the added option.
        arguments.push_back("--json");
        const auto run = app->cli(arguments);
        EXPECT_EQ(run.status(), 0) << run;
        // A success has to leave standard error empty, so a warning printed beside a good record
        // fails here.
        EXPECT_EQ(run.err, "") << run;
        return run.json();
    }

    // The same for a tool that asks the user first: approved at the app's console.
    json approvedRecord(std::vector<std::string> arguments) {
        arguments.push_back("--json");
        // Started without waiting for its end, because the command can't finish until the approval
        // is typed below.
        auto running = app->startCLI(arguments);
        const auto asked = waitUntil(
            [&] {
                std::size_t shown = 0;
                // Counts the approval events since the app started, adding 1 for a match and 0
                // otherwise. The total has to go above the number already answered: on the second
                // call one old event is still in the list, and the wait goes on until there are
                // two. An event without an "event" key counts as none.
                for (const auto& event : app->events()) shown += event.value("event", "") == "approval";
                return shown > approvals_;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(asked) << app->output();
        // Raised once for each call, whatever the wait gave, to keep pace with the answers typed.
        ++approvals_;
        app->type("y");
        EXPECT_EQ(running->waitForEnd(std::chrono::seconds(60)), ChildProcess::exitedWith(0))
            << running->standardOutput() << running->standardError();
        // Parsing without exceptions turns bad output into a discarded value, which hasKeys then
        // reports as no object instead of ending the test with an exception.
        return json::parse(running->standardOutput(), nullptr, false);
    }

    std::unique_ptr<RunningHeadlessApp> app;
    std::string udid;

  private:
    std::size_t approvals_ = 0;  // approval requests answered so far
};

// These keys must be in the device record of the list. The information record read later in the
// test has its own set, since it has screen and engine but no state.
const Keys deviceKeys{"name", "udid", "kind", "model", "platform", "connection", "state", "current",
                      "mirroringStopped"};
const Keys deviceOptionalKeys{"osVersion", "issue", "fix", "slim"};

TEST_F(RecordsWithTheApp, DeviceRecordsHaveTheirKeysAndWords) {
    // Without every simulator asked for, the list has only its devices.
    const auto list = record({"devices"});
    // No optional keys are passed here, so the plain list fails if it brings otherSimulators or
    // the model lists.
    EXPECT_TRUE(hasKeys(list, {"devices"})) << list;
    // Has to stop the test when the list is empty, because the first device is read next.
    ASSERT_EQ(list["devices"].size(), 1u) << list;
    const auto& device = list["devices"][0];
    EXPECT_TRUE(hasKeys(device, deviceKeys, deviceOptionalKeys)) << device;
    EXPECT_EQ(device["udid"], udid);
    EXPECT_EQ(device["kind"], "simulator");
    EXPECT_EQ(device["platform"], "iOS");
    EXPECT_EQ(device["connection"], "Simulator");
    EXPECT_EQ(device["state"], "running");
    EXPECT_EQ(device["current"], true);
    EXPECT_EQ(device["mirroringStopped"], false);
    EXPECT_FALSE(device.contains("issue") || device.contains("fix")) << "only a blocked device has them: " << device;
    EXPECT_TRUE(device["slim"].is_boolean()) << device;

    // The same kind of list with the simulators that could be started. The emulator keys are
    // optional and aren't looked at further, while the simulator ones are read below and must be
    // there.
    const auto all = record({"simulators"});
    EXPECT_TRUE(hasKeys(all, {"devices"},
                        {"otherSimulators", "simulatorModels", "simulatorOSVersions", "emulatorModels",
                         "emulatorOSVersions"}))
        << all;
    EXPECT_TRUE(all["otherSimulators"].is_array()) << all;
    for (const auto& other : all["otherSimulators"])
        EXPECT_TRUE(hasKeys(other, {"name", "udid", "kind", "platform", "state"}, {"model", "osVersion"})) << other;
    EXPECT_TRUE(isStringList(all["simulatorModels"])) << all;
    EXPECT_TRUE(isStringList(all["simulatorOSVersions"])) << all;

    const Keys infoKeys{"name", "udid", "kind", "model", "platform", "connection", "screen", "engine", "mirror",
                        "fps", "inputReady"};
    const Keys infoOptionalKeys{"osVersion", "apiLevel", "locked", "manufacturer", "settings", "radios"};
    const auto info = record({"devices", "info"});
    EXPECT_TRUE(hasKeys(info, infoKeys, infoOptionalKeys)) << info;
    // The key is among the optional ones, so hasKeys alone wouldn't notice it. Its absence is
    // checked here, and its presence further down with --settings.
    EXPECT_FALSE(info.contains("settings")) << "only when asked for: " << info;
    EXPECT_EQ(info["kind"], "simulator");
    EXPECT_EQ(info["engine"], "iOS Simulator");
    EXPECT_EQ(info["model"], device["model"]) << "one model text for the list and the information";
    // A value written as 60.0 would fail, since the parser keeps a number with a fraction as
    // floating point.
    EXPECT_TRUE(info["fps"].is_number_integer()) << info;
    EXPECT_TRUE(info["inputReady"].is_boolean()) << info;
    EXPECT_TRUE(hasKeys(info["screen"], {"width", "height"})) << info;
    EXPECT_TRUE(onHalfPoints(info["screen"], {"width", "height"})) << info;
    const auto withSettings = record({"devices", "info", "--settings"});
    EXPECT_TRUE(withSettings["settings"].is_string()) << withSettings;

    const auto selected = record({"devices", "select", "Record Phone"});
    EXPECT_TRUE(hasKeys(selected, {"name", "udid"})) << selected;

    const auto volume = record({"volume", "40"});
    EXPECT_TRUE(hasKeys(volume, {"level", "how"})) << volume;
    EXPECT_EQ(volume["level"], 40);
    // The comparison above would also accept 40.0, so the type needs its own check.
    EXPECT_TRUE(volume["level"].is_number_integer());

    const auto language = record({"language", "fr"});
    EXPECT_TRUE(hasKeys(language, {"language", "languages"}, {"locale"})) << language;
    EXPECT_EQ(language["language"], "fr") << language;
    EXPECT_TRUE(isStringList(language["languages"])) << language;
    // The language that was set has to lead the device's list, not merely be in it.
    EXPECT_EQ(language["languages"][0], "fr") << language;
}

// Reads the home screen: no app is launched in this test, and the checks on the front app and on
// the Safari label below rely on that.
TEST_F(RecordsWithTheApp, ScreenRecordsRoundToHalfPointsAndLeaveOutWhatIsFalse) {
    const auto listing = record({"elements"});
    EXPECT_TRUE(hasKeys(listing, {"source", "elements", "omitted", "offscreen", "underKeyboard"},
                        {"app", "screen", "quickPass", "mayBeOutOfDate", "note"}))
        << listing;
    EXPECT_EQ(listing["source"], "accessibility");
    // These are counts of elements, so they must be whole numbers, and they are required even when
    // nothing was left out.
    for (const auto* count : {"omitted", "offscreen", "underKeyboard"})
        EXPECT_TRUE(listing[count].is_number_integer()) << count;
    // The flags are there only as true.
    for (const auto* flag : {"quickPass", "mayBeOutOfDate"})
        if (listing.contains(flag)) {
            EXPECT_EQ(listing[flag], true) << flag;
        }
    // The screen is optional in a listing, but it is expected here with both of its sizes.
    EXPECT_TRUE(onHalfPoints(listing["screen"], {"width", "height"})) << listing;
    // The first element is read after the loop, so an empty listing has to end the test here.
    ASSERT_FALSE(listing["elements"].empty()) << listing;
    int index = 0;
    for (const auto& element : listing["elements"]) {
        ++index;
        // Only the type is required of an element. The other keys appear when there is something
        // to say, so each one below is looked for before it is read.
        EXPECT_TRUE(hasKeys(element, {"type"},
                            {"ref", "depth", "label", "value", "identifier", "placeholder", "url", "frame", "tap",
                             "selected", "disabled", "focused", "heading", "on"}))
            << element;
        EXPECT_TRUE(element["depth"].is_number_integer()) << element;
        if (element.contains("frame")) {
            EXPECT_TRUE(hasKeys(element["frame"], {"x", "y", "width", "height"})) << element;
            EXPECT_TRUE(onHalfPoints(element["frame"], {"x", "y", "width", "height"})) << element;
        }
        if (element.contains("tap")) {
            EXPECT_TRUE(hasKeys(element["tap"], {"x", "y"})) << element;
            EXPECT_TRUE(onHalfPoints(element["tap"], {"x", "y"})) << element;
        }
        // A flag that is false has to be left out, not written as false. "heading" and "on" aren't
        // held to this.
        for (const auto* flag : {"selected", "disabled", "focused"})
            if (element.contains(flag)) {
                EXPECT_EQ(element[flag], true) << element;
            }
        if (element.contains("value")) {
            // A value that only repeats the label or the placeholder has to be left out: an
            // element with the label "Search" and the value "Search" would fail. When the other
            // key is absent the default is null, which can't equal the value, as hasKeys has
            // already refused nulls.
            EXPECT_NE(element["value"], element.value("label", json())) << element;
            EXPECT_NE(element["value"], element.value("placeholder", json())) << element;
        }
    }
    // An unlimited first listing's refs count from e1 in order.
    EXPECT_EQ(listing["elements"][0]["ref"], "e1") << listing;

    const auto front = record({"apps", "foreground"});
    EXPECT_TRUE(hasKeys(front, {"springBoard"}, {"app", "bundleId", "candidates", "pid", "alert", "note"})) << front;
    EXPECT_EQ(front["springBoard"], true) << front;
    EXPECT_EQ(front["bundleId"], "com.apple.springboard") << front;
    EXPECT_FALSE(front.contains("note")) << "the bundle id is known: " << front;

    // The label is already on the home screen, so the wait can end early. The "gone" of the record
    // tells which kind of wait it was, false here and true for the one with --gone.
    const auto found = record({"wait-for", "Safari"});
    EXPECT_TRUE(hasKeys(found, {"text", "gone", "waitedMs"})) << found;
    EXPECT_EQ(found["text"], "Safari") << found;
    EXPECT_EQ(found["gone"], false) << found;
    EXPECT_TRUE(found["waitedMs"].is_number_integer()) << found;
    // A label that isn't there satisfies a wait for its absence, so this succeeds without anything
    // having to change on the screen.
    const auto gone = record({"wait-for", "No Such Label", "--gone"});
    EXPECT_TRUE(hasKeys(gone, {"text", "gone", "waitedMs"})) << gone;
    EXPECT_EQ(gone["text"], "No Such Label") << gone;
    EXPECT_EQ(gone["gone"], true) << gone;
    EXPECT_TRUE(gone["waitedMs"].is_number_integer()) << gone;
}

// Lists that may well be empty, such as the crash reports, are looped over without a check that
// they have entries. Those of the apps and files are asserted to have some, so that their loops
// test something.
TEST_F(RecordsWithTheApp, AppAndDataRecordsHaveTheirKeysDatesAndWholeMilliseconds) {
    const auto apps = record({"apps"});
    EXPECT_TRUE(hasKeys(apps, {"apps"})) << apps;
    ASSERT_FALSE(apps["apps"].empty()) << apps;
    for (const auto& entry : apps["apps"]) EXPECT_TRUE(hasKeys(entry, {"name", "bundleId"}, {"version"})) << entry;

    const auto processes = record({"processes"});
    EXPECT_TRUE(hasKeys(processes, {"processes", "total"})) << processes;
    EXPECT_TRUE(processes["total"].is_number_integer()) << processes;
    for (const auto& process : processes["processes"]) {
        EXPECT_TRUE(hasKeys(process, {"pid", "name", "app"}, {"path", "bundleId"})) << process;
        EXPECT_TRUE(process["pid"].is_number_integer()) << process;
        EXPECT_TRUE(process["app"].is_boolean()) << process;
    }

    // Size and format are optional in the record because other saved files lack them, but a
    // screenshot has to have them, as the lines below check.
    const auto shot = record({"screenshot"});
    EXPECT_TRUE(hasKeys(shot, {"path"}, {"bytes", "width", "height", "format"})) << shot;
    EXPECT_EQ(shot["format"], "png") << shot;
    for (const auto* count : {"bytes", "width", "height"}) EXPECT_TRUE(shot[count].is_number_integer()) << count;
    // Looks at the raw text because parsing would hide the difference: JSON allows a slash to be
    // written plain or with a backslash, and both parse to the same path. The search text depends
    // on the output having a space on both sides of the colon.
    EXPECT_NE(app->cli({"screenshot", "--json"}).out.find(R"("path" : "/)"), std::string::npos)
        << "the path's slashes stay unescaped";

    const auto files = record({"files", "list", "com.vantorel.tolvane.testapp"});
    EXPECT_TRUE(hasKeys(files, {"bundleId", "path", "entries"})) << files;
    ASSERT_FALSE(files["entries"].empty()) << files;
    for (const auto& entry : files["entries"]) {
        EXPECT_TRUE(hasKeys(entry, {"name", "type", "bytes"}, {"modified"})) << entry;
        // The type has to be one of these four words. A new word in the output needs adding here.
        EXPECT_TRUE(std::set<std::string>({"file", "directory", "link", "special file"}).contains(entry["type"]))
            << entry;
        EXPECT_TRUE(entry["bytes"].is_number_integer()) << entry;
        // The date is optional, so an entry without one passes, but one that is there has to be in
        // UTC to the second.
        if (entry.contains("modified")) {
            EXPECT_TRUE(isInternetDate(entry["modified"])) << entry;
        }
    }

    const auto crashes = record({"crashes"});
    EXPECT_TRUE(hasKeys(crashes, {"reports", "total"})) << crashes;
    for (const auto& report : crashes["reports"]) {
        EXPECT_TRUE(hasKeys(report, {"date", "process", "kind", "bytes", "path"}, {"bundleId"})) << report;
        EXPECT_TRUE(isInternetDate(report["date"])) << report;
    }

    // Reads for one second, which gives the limits below their meaning: a duration reported in
    // seconds would be about 1 and fail the lower one, and one in microseconds would fail the
    // upper one.
    const auto log = record({"device-log", "read", "--seconds", "1"});
    EXPECT_TRUE(hasKeys(log, {"lines", "matched", "read", "durationMs"}, {"stoppedEarly"})) << log;
    EXPECT_TRUE(log["durationMs"].is_number_integer()) << log;
    // The capture's own span: the second asked for and the moment it took
    // to end it, in whole milliseconds.
    EXPECT_GE(log["durationMs"].get<std::int64_t>(), 1000) << log;
    EXPECT_LT(log["durationMs"].get<std::int64_t>(), 10000) << log;
    for (const auto& line : log["lines"])
        EXPECT_TRUE(hasKeys(line, {"time", "process", "level", "message"}, {"pid"})) << line;

    // Reading the clipboard asks the user, hence the approval. No key is required, since what is
    // there depends on what the clipboard holds.
    const auto clipboard = approvedRecord({"clipboard"});
    EXPECT_TRUE(hasKeys(clipboard, {}, {"text", "imageType", "tooLargeBytes"})) << clipboard;

    // The web view records of the browser's page.
    json views;
    // The web views may take a while to appear, so the list is asked for until there are two. It
    // has to stop the test on failure, as the id of the first view is used below.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Calls the command directly and not through record, which would count an early failed
            // attempt as a failure of the test. If the object has no "webViews" yet, the lookup
            // adds a null, whose size is 0, and the wait goes on.
            views = app->cli({"webviews", "--json"}).json();
            return views.is_object() && views["webViews"].size() == 2;
        },
        std::chrono::seconds(60)))
        << views;
    EXPECT_TRUE(hasKeys(views, {"webViews"}, {"notAnswering"})) << views;
    for (const auto& view : views["webViews"]) {
        EXPECT_TRUE(hasKeys(view, {"id", "kind", "inUse"}, {"app", "bundleId", "title", "url"})) << view;
        // An id is two numbers joined by a dot, as in 12.3, and nothing else around them.
        EXPECT_TRUE(std::regex_match(view["id"].get<std::string>(), std::regex(R"(\d+\.\d+)"))) << view;
    }
    // Takes the id from the list above, which shows that a listed id is accepted as it stands. The
    // last argument is the CSS selector that the record repeats and counts matches for.
    const auto measured = record({"webviews", "inspect", views["webViews"][0]["id"], "li"});
    EXPECT_TRUE(hasKeys(measured, {"webView", "selector", "count", "viewport", "elements"}, {"title", "url"}))
        << measured;
    EXPECT_TRUE(measured["count"].is_number_integer()) << measured;
    EXPECT_TRUE(measured["elements"].is_array()) << measured;
}

// The key sets are given without optional ones, so a pushed or pulled file fails if it carries a
// format or a count of files, which belong to the container. The steps depend on each other: the
// pull reads back the file that the push put into the test app.
TEST_F(RecordsWithTheApp, SavedFilesGiveOnlyTheKeysOfTheirProducer) {
    const auto source = dir / "notes.txt";
    // The text is its own length: six letters, a space and five letters make the 12 bytes expected
    // of both the push and the pull.
    writeFile(source, "twelve bytes");
    const auto pushed =
        approvedRecord({"files", "push", "com.vantorel.tolvane.testapp", source.string(), "Documents/notes.txt"});
    EXPECT_TRUE(hasKeys(pushed, {"path", "bytes"})) << pushed;
    EXPECT_EQ(pushed["bytes"], 12) << pushed;

    const auto copy = dir / "copy.txt";
    const auto pulled = approvedRecord(
        {"files", "pull", "com.vantorel.tolvane.testapp", "Documents/notes.txt", "--output", copy.string()});
    EXPECT_TRUE(hasKeys(pulled, {"path", "bytes"})) << pulled;
    // The record gives the path that --output asked for, unchanged.
    EXPECT_EQ(pulled["path"], copy.string()) << pulled;
    EXPECT_EQ(pulled["bytes"], 12) << pulled;

    // The third approval of this test, so approvedRecord has to see three approval events before
    // it answers.
    const auto container = approvedRecord({"apps", "container", "com.vantorel.tolvane.testapp", "--output",
                                           (dir / "Test.xcappdata").string()});
    EXPECT_TRUE(hasKeys(container, {"path", "bytes", "format", "files"})) << container;
    EXPECT_EQ(container["format"], "xcappdata") << container;
    // How many files the container holds depends on the app, so only the types of the numbers are
    // checked.
    EXPECT_TRUE(container["files"].is_number_integer()) << container;
    EXPECT_TRUE(container["bytes"].is_number_integer()) << container;
}

}  // namespace
