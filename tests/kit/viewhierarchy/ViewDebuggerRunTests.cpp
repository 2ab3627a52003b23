// ViewDebugger's run against a scripted xcrun: a real child that records the
// working folder it was handed, copies prepared answer files into it, prints
// the lines a debugger run would print and exits or hangs.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "foundation/Base64.h"
#include "foundation/Task.h"
#include "viewhierarchy/ViewDebugger.h"
#include "viewhierarchy/ViewDebuggerScript.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace VD = ViewDebugger;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A gzip member of `data`, with a file name in its header when asked.
std::vector<std::uint8_t> gzipped(std::string_view data, bool withName = false) {
    // The fixed ten-byte gzip header. The fourth byte holds the flags, where 8 announces a file
    // name between the header and the compressed data.
    std::vector<std::uint8_t> out{0x1F, 0x8B, 8, static_cast<std::uint8_t>(withName ? 8 : 0), 0, 0, 0, 0, 0, 3};
    if (withName) {
        for (char c : std::string("answer.json")) out.push_back(static_cast<std::uint8_t>(c));
        // The name has no length field; its closing zero byte is what tells a reader where the
        // compressed data starts.
        out.push_back(0);
    }
    z_stream stream{};
    // Negative window bits ask zlib for bare deflate data. With positive ones it would add its own
    // header and checksum, which don't belong inside the gzip wrapping built here by hand.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the result can have, so the single deflate call with
    // Z_FINISH always has room to finish and needs no loop.
    std::vector<std::uint8_t> body(deflateBound(&stream, data.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = body.data();
    stream.avail_out = static_cast<uInt>(body.size());
    deflate(&stream, Z_FINISH);
    body.resize(stream.total_out);
    deflateEnd(&stream);
    out.insert(out.end(), body.begin(), body.end());
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // The trailer is the checksum and then the uncompressed length, each four bytes with the
    // lowest first. A length of 5000, which is 0x1388, is written as 88 13 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
    return out;
}

// Makes one output line the run reads as an event. dump() without an indent keeps the object on
// one line and escapes line breaks inside strings, so a message of several lines still makes a
// single event.
std::string event(const json& object) { return "TOLVANE " + object.dump(); }

// Runs VD::capture with TOLVANE_XCRUN pointing at a shell script. `record` holds that script, the
// answers it gives and copies of what it was handed. `temporary` serves as TMPDIR, so the working
// folder is created there and anything left in it shows a missed cleanup. Both folders are
// declared before the environment values built from their paths.
class ViewDebuggerRun : public ::testing::Test {
protected:
    TempDir record;  // what the fake debugger was handed, and what it answers
    TempDir temporary;
    ScopedEnv tmpdir{"TMPDIR", temporary.path().string()};
    ScopedEnv xcrun{"TOLVANE_XCRUN", (record / "xcrun").string()};

    void SetUp() override {
        auto r = record.path().string();
        // The loop leaves the last argument in `last`, and trimming the command name and quotes
        // yields the path of arguments.json, whose folder is the working folder. Modes are
        // recorded before the script adds files of its own, so they show only what the run wrote.
        // Answers are copied in before the lines are printed, so an event never precedes its file.
        // `exec` makes the sleep take the shell's place, so stopping the child stops the sleep
        // too. Without a status file the script exits with 0.
        writeFile(record / "xcrun",
                  "#!/bin/sh\n"
                  "for last; do :; done\n"
                  "printf '%s\\n' \"$@\" > '" + r + "/argv'\n"
                  "args=${last#tolvane_viewdebug \\\"}; args=${args%\\\"}\n"
                  "dir=$(dirname \"$args\")\n"
                  "stat -c '%a %n' \"$dir\" \"$dir\"/* \"$dir\"/snapshots > '" + r + "/modes'\n"
                  "cp \"$args\" '" + r + "/arguments.json'\n"
                  "cp \"$dir/tolvane_viewdebug.py\" '" + r + "/script.py'\n"
                  "cp \"$dir/hierarchy.b64\" \"$dir/hierarchy-basic.b64\" '" + r + "/'\n"
                  "[ -f '" + r + "/hierarchy' ] && cp '" + r + "/hierarchy' \"$dir/hierarchy.bin\"\n"
                  "[ -d '" + r + "/snapshots' ] && cp '" + r + "/snapshots/'* \"$dir/snapshots/\"\n"
                  "cat '" + r + "/lines'\n"
                  "[ -f '" + r + "/hang' ] && exec sleep 60\n"
                  "exit $(cat '" + r + "/status' 2>/dev/null || echo 0)\n");
        // The script is started as a program, so it needs the execute permission.
        fs::permissions(record / "xcrun", fs::perms::owner_all);
        writeFile(record / "lines", "");
    }

    // Replaces the output and the exit status together, so a status from an earlier call doesn't
    // linger. An answer, snapshots or the `hang` file stay in place until the test changes them.
    void lines(const std::vector<std::string>& text, int status = 0) {
        std::string all;
        for (const auto& line : text) all += line + "\n";
        writeFile(record / "lines", all);
        writeFile(record / "status", std::to_string(status));
    }
    // Writes the bytes as they are, so a test can give a plain, empty or broken answer; snapshot()
    // below compresses its content itself.
    void answer(const std::vector<std::uint8_t>& bytes) {
        writeFile(record / "hierarchy", std::string(bytes.begin(), bytes.end()));
    }
    void snapshot(const std::string& name, std::string_view content) {
        fs::create_directories(record / "snapshots");
        auto bytes = gzipped(content);
        writeFile(record / "snapshots" / name, std::string(bytes.begin(), bytes.end()));
    }
    // A run that finishes: the events and a hierarchy answer.
    void finishing(int pid = 7) {
        answer(gzipped(R"({"topLevelGroups":{}})"));
        // The first line carries no marker and so is no event. The stated 10 bytes aren't the
        // answer's real size either, as a gzip header and trailer alone take 18, and the capture
        // succeeds all the same.
        lines({"(lldb) tolvane_viewdebug \"/tmp/x/arguments.json\"", event({{"stage", "attach"}}),
               event({{"stage", "answer"}, {"index", 0}, {"bytes", 10}}), event({{"done", true}, {"pid", pid}})});
    }
    VD::Capture run(std::vector<int> pids = {7}, bool drawing = false, std::optional<double> timeout = 30,
                    VD::Progress progress = nullptr) {
        return VD::capture(VD::Target::simulator(), pids, drawing, timeout, progress);
    }
    // Returns the failure so that tests can compare it. If the capture succeeds, the test is
    // marked as failed and a placeholder is returned, because the function must still give back a
    // value.
    VD::Failure failure(std::vector<int> pids = {7}, std::optional<double> timeout = 30) {
        try {
            run(std::move(pids), false, timeout);
        } catch (const VD::Failure& failure) {
            return failure;
        }
        ADD_FAILURE() << "the capture didn't fail";
        return VD::Failure::failed(AgentText(std::string("none")));
    }
    bool workingFoldersLeft() const { return !fs::is_empty(temporary.path()); }
};

TEST_F(ViewDebuggerRun, RunsLldbInBatchModeOverAPrivateWorkingFolderThatGoesAfterwards) {
    finishing();
    auto capture = run({7}, true);
    EXPECT_EQ(capture.hierarchy, bytesOf(R"({"topLevelGroups":{}})"));
    EXPECT_EQ(capture.pid, 7);
    EXPECT_FALSE(workingFoldersLeft());

    auto argv = readFile(record / "argv");
    // The working folder is already gone at this point, so its path is taken from the recorded
    // copy of the arguments.
    auto folder = fs::path(json::parse(readFile(record / "arguments.json"))["requests"][0]["output"].get<std::string>())
                      .parent_path();
    EXPECT_EQ(folder.parent_path(), temporary.path());
    EXPECT_EQ(folder.filename().string().rfind("Tolvane-ViewDebugger-", 0), 0u);
    // The script writes one argument per line, so this comparison fixes their order too: the
    // settings come first, then the import that supplies the command, then the command itself.
    EXPECT_EQ(argv, "lldb\n--batch\n--no-lldbinit\n--no-use-colors\n-o\nsettings set target.preload-symbols false\n-o\n"
                    "settings set symbols.load-on-demand true\n-o\nsettings set symbols.enable-external-lookup false\n-o\n"
                    "command script import \"" + (folder / "tolvane_viewdebug.py").string() + "\"\n-o\n"
                    "tolvane_viewdebug \"" + (folder / "arguments.json").string() + "\"\n");
    // Every file the run wrote is the user's alone.
    auto modes = readFile(record / "modes");
    for (const char* name : {"arguments.json", "hierarchy.b64", "hierarchy-basic.b64", "tolvane_viewdebug.py"}) {
        EXPECT_NE(modes.find("600 " + (folder / name).string() + "\n"), std::string::npos) << name << "\n" << modes;
    }
    // The line break at the end matters: without it, the entry of the `snapshots` folder, whose
    // path begins the same way, would match as well.
    EXPECT_NE(modes.find("700 " + folder.string() + "\n"), std::string::npos) << modes;
    EXPECT_NE(modes.find("700 " + (folder / "snapshots").string() + "\n"), std::string::npos) << modes;
    EXPECT_EQ(readFile(record / "script.py"), std::string(viewDebuggerScript));
}

TEST_F(ViewDebuggerRun, WritesTheArgumentsAndTheTwoHierarchyRequests) {
    finishing();
    run({3, 4}, true);
    auto arguments = json::parse(readFile(record / "arguments.json"));
    EXPECT_EQ(arguments["pids"], json::array({3, 4}));
    EXPECT_EQ(arguments["support"], "/usr/lib/libViewDebuggerSupport.dylib");
    EXPECT_EQ(arguments["requests"][0]["timeout"], 60);
    EXPECT_FALSE(arguments.contains("device"));
    const auto& drawing = arguments["drawing"];
    EXPECT_EQ(drawing["budget"], 25);
    EXPECT_EQ(drawing["batch"], 24);
    EXPECT_EQ(drawing["skip"], json(VD::slowToDraw()));
    EXPECT_EQ(drawing["template"]["DBGHierarchyRequestName"], "Tolvane view snapshots");
    EXPECT_EQ(drawing["template"]["DBGHierarchyRequestActions"][0]["propertyNames"], json::array({"snapshotImage"}));

    // A failed decoding is reported, and an empty object is returned in place of the document so
    // that parsing doesn't touch a missing value. The size assertions below then end the test.
    auto decoded = [&](const char* name) {
        auto bytes = base64Decode(readFile(record / name));
        EXPECT_TRUE(bytes) << name;
        return json::parse(bytes ? std::string(bytes->begin(), bytes->end()) : "{}");
    };
    auto full = decoded("hierarchy.b64");
    auto basic = decoded("hierarchy-basic.b64");
    EXPECT_EQ(full["DBGHierarchyRequestName"], "Tolvane view hierarchy");
    EXPECT_EQ(basic["DBGHierarchyRequestName"], "Tolvane view hierarchy (basic properties)");
    // Both requests begin with the same ten actions. The full one adds a single action at index
    // 10, making 11, and the basic one adds two, making 12.
    ASSERT_EQ(full["DBGHierarchyRequestActions"].size(), 11u);
    ASSERT_EQ(basic["DBGHierarchyRequestActions"].size(), 12u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(full["DBGHierarchyRequestActions"][i], basic["DBGHierarchyRequestActions"][i]) << i;
    }
    const auto& everything = full["DBGHierarchyRequestActions"][10];
    EXPECT_TRUE(everything["types"].is_null());
    EXPECT_EQ(everything["propertyNamesAreExclusive"], true);
    EXPECT_EQ(basic["DBGHierarchyRequestActions"][11]["types"], json::array({"UILabel"}));
    EXPECT_EQ(full["DBGHierarchyRequestTransportCompression"], true);
    // The requests must not share an identifier, even though most of their actions are equal.
    EXPECT_NE(full["DBGHierarchyRequestIdentifier"], basic["DBGHierarchyRequestIdentifier"]);

    finishing();
    // The script copies over the earlier arguments.json, so the check sees this run's arguments
    // and not those of the run with drawing.
    run({3}, false);
    EXPECT_FALSE(json::parse(readFile(record / "arguments.json")).contains("drawing"));
}

TEST_F(ViewDebuggerRun, ReportsEachStageAsTheScriptPrintsIt) {
    answer(gzipped("{}"));
    // Ten events give eight stages. `attach` and `probe` both show as attaching, `request` shows
    // as reading, and neither `answer` nor the `done` event reports a stage.
    lines({event({{"stage", "attach"}}), event({{"stage", "probe"}, {"pid", 3}}), event({{"stage", "support"}}),
           event({{"stage", "request"}, {"index", 0}}), event({{"stage", "answer"}, {"index", 0}}),
           event({{"stage", "drawing"}, {"done", 0}, {"of", 30}, {"order", json::array()}}),
           event({{"stage", "drawing"}, {"done", 24}, {"of", 30}}), event({{"stage", "drawing"}}),
           event({{"done", true}, {"pid", 3}}), event({{"stage", "detach"}})});
    // The test doesn't assume which thread calls the progress function, so the list is guarded.
    std::mutex lock;
    std::vector<VD::Stage> stages;
    run({3}, true, 30, [&](const VD::Stage& stage) {
        std::lock_guard guard(lock);
        stages.push_back(stage);
    });
    using K = VD::Stage::Kind;
    std::vector<VD::Stage> expected{{K::attaching}, {K::attaching}, {K::loadingSupport}, {K::reading},
                                    VD::Stage::drawing(0, 30), VD::Stage::drawing(24, 30), VD::Stage::drawing(0, 0),
                                    {K::detaching}};
    EXPECT_EQ(stages, expected);
    EXPECT_EQ(VD::Stage::drawing(24, 30).message(), "Drawing each view on its own (24 of 30)…");
    // A drawing event without counts becomes 0 of 0, and the message then leaves the count out
    // instead of showing zeros.
    EXPECT_EQ(VD::Stage::drawing(0, 0).message(), "Drawing each view on its own…");
    EXPECT_EQ(VD::Stage{K::detaching}.message(), "Letting the app run again…");
}

TEST_F(ViewDebuggerRun, ScriptErrorsBecomeFailures) {
    struct Case {
        std::vector<std::string> lines;
        VD::Failure expected;
    };
    // The kind alone doesn't decide. An `attach` error is unreachable unless its text says that
    // attaching isn't allowed, which makes it notDebuggable. The text is cut to its first line,
    // and a leading "error: " and the closing full stop go, because it ends up inside a longer
    // sentence.
    std::vector<Case> cases{
        {{event({{"error", "the app didn't stop for the debugger"}, {"kind", "attach"}})},
         VD::Failure::unreachable(AgentText(std::string("the app didn't stop for the debugger")))},
        {{event({{"error", "attach failed: Not allowed to attach to process."}, {"kind", "attach"}})},
         VD::Failure::notDebuggable(AgentText(std::string("attach failed: Not allowed to attach to process")))},
        {{event({{"error", "no device"}, {"kind", "device"}})}, VD::Failure::unreachable(AgentText(std::string("no device")))},
        {{event({{"error", "none of the apps is in front"}, {"kind", "background"}})}, VD::Failure::notInFront()},
        // The later error decides; text before the marker doesn't hide it.
        {{event({{"error", "first"}}), "noise TOLVANE " + json({{"error", "Thread 1: SIGBUS, bad"}}).dump()},
         VD::Failure::failed(AgentText(std::string("the app stopped with SIGBUS while its views were read")))},
        {{event({{"error", "error: couldn't read the app's answer: gone.\nmore detail"}})},
         VD::Failure::failed(AgentText(std::string("couldn't read the app's answer: gone")))},
    };
    for (const auto& c : cases) {
        lines(c.lines);
        auto got = failure();
        EXPECT_EQ(got, c.expected) << c.lines.back();
        EXPECT_EQ(got.text(), c.expected.text());
    }
    EXPECT_EQ(VD::Failure::notDebuggable(AgentText(std::string("attach failed"))).text().english,
              "The app can't be debugged (attach failed). Only development builds can show their views.");
    EXPECT_EQ(VD::Failure::unreachable(AgentText(std::string("locked"))).text().english,
              "The debugger couldn't reach the app (locked). Unlock the device and try again.");
    EXPECT_FALSE(workingFoldersLeft());
}

TEST_F(ViewDebuggerRun, ARunWithoutAnAnswerFailsByItsEventsAndStatus) {
    // No event, a failing status: the debugger itself didn't run.
    lines({"  xcrun: error: unable to find utility \"lldb\"  "}, 72);
    // The detail is the printed line without the spaces around it.
    EXPECT_EQ(failure(), VD::Failure::noLLDB("xcrun: error: unable to find utility \"lldb\""));
    EXPECT_EQ(VD::Failure::noLLDB("x").text().english,
              "Xcode's debugger isn't available: x. Install Xcode to inspect views.");

    // A marker followed by no JSON object carries no event; a run that ends
    // without finishing stops with the last lines.
    lines({"(lldb) tolvane_viewdebug \"/tmp/a\"", "TOLVANE not json", "TOLVANE [1]"}, 0);
    auto stopped = failure();
    EXPECT_EQ(stopped.kind(), VD::Failure::Kind::failed);
    EXPECT_EQ(stopped.text().english, "The debugger stopped before reading the views.\n"
                                      "(lldb) tolvane_viewdebug \"/tmp/a\"\nTOLVANE not json\nTOLVANE [1]");

    // Finished, but the answer file is empty.
    answer({});
    lines({event({{"done", true}})});
    EXPECT_EQ(failure().kind(), VD::Failure::Kind::failed);

    // An unreadable gzip answer counts as none.
    std::vector<std::uint8_t> broken{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    broken.insert(broken.end(), 20, 0xFF);  // a deflate block of the reserved type
    answer(broken);
    EXPECT_EQ(failure().kind(), VD::Failure::Kind::failed);
}

TEST_F(ViewDebuggerRun, ATimeOutBeforeTheAnswerIsTimedOutAndLeavesNothing) {
    lines({event({{"stage", "attach"}})}, 1);
    // With this file present the script prints its lines and then sleeps for 60 seconds, so the
    // limit of one second ends the run and the exit status set above is never reached.
    writeFile(record / "hang", "");
    EXPECT_EQ(failure({7}, 1), VD::Failure::timedOut());
    EXPECT_EQ(VD::Failure::timedOut().text().english, "The app took too long to describe its views.");
    EXPECT_FALSE(workingFoldersLeft());
}

// What parts this from the time-out before it is the `answer` event: once the hierarchy has been
// read, running out of time costs only the views not yet drawn.
TEST_F(ViewDebuggerRun, ATimeOutWhileDrawingKeepsWhatWasDrawn) {
    answer(gzipped(R"({"topLevelGroups":{"w":1}})"));
    // Written in reverse on purpose. The number in the name gives a snapshot its place, so "first"
    // from 0000 is expected ahead of "second".
    snapshot("answer-0024.bin", "second");
    snapshot("answer-0000.bin", "first");
    lines({event({{"stage", "answer"}, {"index", 0}}),
           event({{"stage", "drawing"}, {"done", 0}, {"of", 4}, {"order", {"a", "b", "c", "d"}}}),
           event({{"stage", "drawing"}, {"done", 2}, {"of", 4}})});
    writeFile(record / "hang", "");
    auto capture = run({7}, true, 1);
    EXPECT_EQ(capture.hierarchy, bytesOf(R"({"topLevelGroups":{"w":1}})"));
    EXPECT_EQ(capture.snapshots, (std::vector<std::vector<std::uint8_t>>{bytesOf("first"), bytesOf("second")}));
    // The order was a, b, c, d and the last event reported 2 done, so a and b count as drawn and c
    // and d remain.
    EXPECT_EQ(capture.undrawn, (std::set<std::string>{"c", "d"}));
    ASSERT_FALSE(capture.notes.empty());
    EXPECT_EQ(capture.notes[0].english, "The app took too long to draw its views, so some show their part of the screen.");
    // No event names a process here; with a single candidate, that one is taken.
    EXPECT_EQ(capture.pid, 7);
    EXPECT_FALSE(workingFoldersLeft());
}

TEST_F(ViewDebuggerRun, ReadsTheProcessTheUndrawnViewsAndTheFallbackNote) {
    answer(bytesOf("{}"));  // an uncompressed answer is used as it is
    snapshot("answer-0048.bin", "third");
    snapshot("answer-0000.bin", "first");
    snapshot("answer-0024.bin", "second");
    lines({event({{"stage", "probe"}, {"pid", 3}}), event({{"stage", "probe"}, {"pid", 4}}),
           event({{"warning", "error: Execution was interrupted, reason: EXC_BAD_ACCESS."}, {"request", 0}, {"fallback", true}}),
           event({{"stage", "answer"}, {"index", 0}}), event({{"drawn", 2}, {"of", 3}, {"undrawn", {"z"}}}),
           event({{"done", true}})});
    // Drawing wasn't asked for, yet the snapshots come back: the result is built from the files
    // and events found, not from the request.
    auto capture = run({3, 4});
    // The `done` event has no pid, so the process probed last, 4, is the one that was read.
    EXPECT_EQ(capture.pid, 4);
    EXPECT_EQ(capture.hierarchy, bytesOf("{}"));
    EXPECT_EQ(capture.snapshots,
              (std::vector<std::vector<std::uint8_t>>{bytesOf("first"), bytesOf("second"), bytesOf("third")}));
    // Here the script lists the undrawn views itself, so nothing has to be worked out from an
    // order and a count.
    EXPECT_EQ(capture.undrawn, std::set<std::string>{"z"});
    ASSERT_EQ(capture.notes.size(), 1u);
    // The warning loses its "error: " prefix and its full stop before it goes between the
    // parentheses, as error texts do.
    EXPECT_EQ(capture.notes[0].english,
              "Some properties couldn't be read (Execution was interrupted, reason: EXC_BAD_ACCESS), so only layout and "
              "constraints show.");
}

TEST_F(ViewDebuggerRun, ADeviceCoreDeviceDoesntListFailsBeforeTheDebuggerRuns) {
    finishing();  // the scripted xcrun answers devicectl with no device list
    try {
        // finishing() has prepared a run that would succeed, so the failure can come only from the
        // device target.
        VD::capture(VD::Target::device(DeviceIdentifier("00008110-000A1B2C3D4E5F60")), {7}, false, 30, nullptr);
        ADD_FAILURE() << "the capture didn't fail";
    } catch (const VD::Failure& failure) {
        EXPECT_EQ(failure.text().english, "Linux's debugger reaches only simulators' apps, not a real device's.");
    }
    EXPECT_FALSE(fs::exists(record / "arguments.json"));  // no debugger was started
    EXPECT_FALSE(workingFoldersLeft());
}

TEST_F(ViewDebuggerRun, MissingXcrunIsNoLLDB) {
    // Hides the fixture's value for this test. Nothing is ever written at that path, so the
    // program can't be started, and this ends as the same kind of failure as a run without events
    // that exits with an error.
    ScopedEnv missing("TOLVANE_XCRUN", (record / "no-such-xcrun").string());
    auto got = failure();
    EXPECT_EQ(got.kind(), VD::Failure::Kind::noLLDB);
    // The wording may come from the system, so only its presence is checked.
    EXPECT_FALSE(got.detail().empty());
    EXPECT_FALSE(workingFoldersLeft());
}

TEST_F(ViewDebuggerRun, ACancelledTaskStopsTheDebugger) {
    lines({event({{"stage", "attach"}})});
    writeFile(record / "hang", "");
    // Set from the progress callback and read by the test thread, so it has to be atomic.
    std::atomic<bool> attached = false;
    auto task = Task<void>::spawn([&] {
        // The limit of 60 seconds is longer than the 30 the test waits for the first stage, so the
        // time-out can't be what ends the run.
        VD::capture(VD::Target::simulator(), {7}, false, 60, [&](const VD::Stage&) { attached = true; });
    });
    ASSERT_TRUE(waitUntil([&] { return attached.load(); }, std::chrono::seconds(30)));
    // Cancelled only after a stage was reported, which proves that the child was running.
    // Cancelling sooner could end the task before there was a debugger to stop.
    task.cancel();
    // Cancelling surfaces as CancellationError, not as a VD::Failure, so callers can tell it from
    // a capture that went wrong.
    EXPECT_THROW(within(task), CancellationError);
    EXPECT_FALSE(workingFoldersLeft());
}

TEST(ViewDebuggerHelpers, ReasonsAreMadeFitForASentence) {
    struct Case {
        std::string message;
        std::string reason;
    };
    // Messages with a known cause get a fixed sentence. The signal's name is matched by case, so
    // "sigbus" in lower case passes through unchanged. Otherwise the first line with text is used,
    // without "error: " and without its closing full stops, however many. "..." leaves nothing
    // after that, so the general reason stands in, as it does for an empty message.
    std::vector<Case> cases{
        {"An Objective-C Exception was thrown", "the app raised an exception while its views were read"},
        {"stop reason = signal SIGBUS", "the app stopped with SIGBUS while its views were read"},
        {"sigbus in lower case", "sigbus in lower case"},
        {"Execution Timed Out", "the app took too long to describe its views"},
        {"\n  error: attach failed: gone..\nsecond line.", "attach failed: gone"},
        {" \n ... \n", "the debugger couldn't read them"},
        {"", "the debugger couldn't read them"},
    };
    for (const auto& c : cases) EXPECT_EQ(VD::reason(c.message).english, c.reason) << c.message;
}

TEST(ViewDebuggerHelpers, AnswersAreInflatedWhenTheyAreGzipMembers) {
    // Five thousand equal characters compress to a small fraction of their size, so the result has
    // to grow far beyond the length of the input.
    std::string document(5000, 'x');
    EXPECT_EQ(VD::decompressed(gzipped(document)), bytesOf(document));
    EXPECT_EQ(VD::decompressed(gzipped(document, true)), bytesOf(document));
    // Eighteen bytes are just a header and a trailer with no room for data between them. Despite
    // the gzip signature, such input is handed back unchanged and isn't treated as an error.
    std::vector<std::uint8_t> shortOne(18, 0);
    shortOne[0] = 0x1F;
    shortOne[1] = 0x8B;
    EXPECT_EQ(VD::decompressed(shortOne), shortOne);
    EXPECT_EQ(VD::decompressed(bytesOf("plain json")), bytesOf("plain json"));
    // An empty document still has two bytes of deflate data. With the flag set they are read as
    // part of a file name, which leaves nothing to inflate before the trailer. The outcome is no
    // value, unlike the short input above, which comes back as it was.
    auto headerOnly = gzipped("");
    headerOnly[3] = 8;  // a file name that runs to the end
    EXPECT_EQ(VD::decompressed(headerOnly), std::nullopt);
}

// Numbers no whole number holds (the script's JSON allows 1e300) count as
// absent: the single candidate is the process read, and a drawing count
// that says nothing leaves every view in the order undrawn.
TEST(ViewDebuggerHelpers, NumbersTooLargeForAWholeNumberCountAsAbsent) {
    // The last value is 2^63, one more than the largest signed 64-bit number, so it tests the
    // exact edge, while the other two lie far outside on either side. Converting such a double to
    // an integer is undefined in C++, so the range has to be checked first.
    for (const double huge : {1e300, -1e300, 9223372036854775808.0}) {
        // The run is filled in by hand and passed to captureOf, so this needs no child process.
        VD::Run run;
        run.hierarchyAnswer = bytesOf("{}");
        run.lines = {event({{"stage", "answer"}, {"index", huge}}),
                     event({{"stage", "drawing"}, {"done", 0}, {"of", 2}, {"order", {"a", "b"}}}),
                     event({{"stage", "drawing"}, {"done", huge}, {"of", huge}}), event({{"done", true}, {"pid", huge}})};
        const auto capture = VD::captureOf(run, {7});
        EXPECT_EQ(capture.pid, 7) << huge;
        // With a usable count of 1, only b would be left. An unusable one counts as nothing drawn.
        EXPECT_EQ(capture.undrawn, (std::set<std::string>{"a", "b"})) << huge;
        EXPECT_EQ(capture.hierarchy, bytesOf("{}")) << huge;
    }
}

TEST(ViewDebuggerHelpers, TheDefaultTimeOutGrowsWithTheCandidates) {
    // No candidates get the same limit as one, and going from one to three adds 130.
    EXPECT_EQ(VD::defaultTimeout(0), 390);
    EXPECT_EQ(VD::defaultTimeout(1), 390);
    EXPECT_EQ(VD::defaultTimeout(3), 520);
    // The lists are compared element by element, so a change of order fails here as well as a
    // missing name.
    EXPECT_EQ(VD::slowToDraw(), (std::vector<std::string>{"_MKMapLayerHostingView", "MKScrollContainerView", "MTKView",
                                                          "SCNView", "ARSCNView", "ARView"}));
}

}  // namespace
}  // namespace tolvane::testing
