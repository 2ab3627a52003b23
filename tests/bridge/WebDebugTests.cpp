// The web inspector over the bridge's device tasks: the wire channel's
// frames and records, the evaluation reply, and the holder serving a
// simulator's daemon (the virtual simulator's own, on a Unix socket in a
// temporary folder): listings, evaluation, Web Inspector windows, the
// connection kept between tasks, and the failures of opening it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "StepFailure.h"
#include "TestSupport.h"
#include "WebDebugProtocol.h"
#include "WebDebugSession.h"
#include "WebDebugTasks.h"
#include "protocols/webdebug/WebDebugWire.h"
#include "simdevice/WebDebugDaemon.h"
#include "simdevice/WebDebugResponder.h"
#include "support/FakeWebDebugDaemon.h"
#include "tolvane_bridge.h"
#include "Deadlines.h"

namespace tolvane::bridge {
namespace {

using Json = nlohmann::json;
using testing::WebViewTasks;
using tolvane::testing::waitUntil;
using namespace webinspector;

// Builds only the four-byte, big-endian length that precedes a frame's body. Bits above the low 32
// are dropped. For messageLimit + 1, which is 67108865 or 0x04000001, the bytes are 04 00 00 01.
std::vector<std::uint8_t> lengthOnly(std::uint64_t length) {
    return {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
}

// Frames a dictionary just as given, where frame() takes a selector and an argument. The tests
// need this for split messages and for dictionaries lacking one of the two. The length counts the
// body only, not its own four bytes.
std::vector<std::uint8_t> plistFrame(const PlistDictionary& dictionary) {
    auto body = PropertyList(dictionary).binary();
    auto bytes = lengthOnly(body.size());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Gives the text of the StepFailure that take() throws, or "" when it returns normally, in which
// case a message it returned is dropped. Another exception type passes through and fails the test.
// `broken` is the caller's own flag, so it can be checked after the throw as well.
std::string takeFailure(MessageBuffer& buffer, bool& broken) {
    try {
        buffer.take(broken);
    } catch (const StepFailure& failure) {
        return failure.text();
    }
    return "";
}

TEST(WebInspectorFrames, LengthsAreCappedAndFramesTakenWhole) {
    {
        MessageBuffer buffer;
        bool broken = false;
        // Only the length goes in, so the limit is tried without building a 64 MiB body.
        buffer.append(lengthOnly(messageLimit));
        EXPECT_FALSE(buffer.take(broken)) << "the limit itself is accepted and waits for its bytes";
        EXPECT_FALSE(broken);
    }
    {
        MessageBuffer buffer;
        bool broken = false;
        // One byte over the limit fails on the length alone, with no body byte received. It also
        // sets `broken`, which the unreadable frames of the next test don't do.
        buffer.append(lengthOnly(messageLimit + 1));
        EXPECT_EQ(takeFailure(buffer, broken), "webinspector sent a 67108865-byte message");
        EXPECT_TRUE(broken);
    }
    {
        // Two calls in one read come out one per take; a cut frame waits.
        MessageBuffer buffer;
        bool broken = false;
        auto bytes = frame("_rpc_first:", PlistDictionary{{"WIRApplicationIdentifierKey", "PID:1"}});
        auto second = frame("_rpc_second:", PlistDictionary{});
        bytes.insert(bytes.end(), second.begin(), second.end());
        auto third = frame("_rpc_third:", PlistDictionary{});
        // Seven bytes are the four of the length and three of the body, so the cut falls inside
        // the body: the buffer knows how much it needs and still has to wait. The rest, from
        // offset 7, is appended below.
        bytes.insert(bytes.end(), third.begin(), third.begin() + 7);
        buffer.append(bytes);
        auto first = buffer.take(broken);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->selector, "_rpc_first:");
        EXPECT_EQ(string(first->argument, "WIRApplicationIdentifierKey"), "PID:1");
        EXPECT_EQ(buffer.take(broken)->selector, "_rpc_second:");
        EXPECT_FALSE(buffer.take(broken));
        // The missing bytes complete the third frame only if the earlier takes left its first
        // seven in the buffer. Had they been dropped, these bytes would be read as a new length.
        buffer.append(std::span<const std::uint8_t>(third).subspan(7));
        EXPECT_EQ(buffer.take(broken)->selector, "_rpc_third:");
        EXPECT_FALSE(broken);
    }
}

TEST(WebInspectorFrames, SplitMessagesAreJoinedAndOddMessagesRead) {
    // The message to be split is the bare property list without a length. Each piece travels
    // inside a framed dictionary of its own, so the joined bytes must read as a selector and its
    // argument without a second length.
    const auto whole = PropertyList(PlistDictionary{{"__selector", "_rpc_applicationSentData:"},
                                                    {"__argument", PlistDictionary{{"WIRDestinationKey", "S"}}}})
                           .binary();
    // The division rounds down and the last piece runs to whole.size(), so it takes the remainder:
    // 100 bytes would split as 33, 33 and 34.
    const std::size_t third = whole.size() / 3;
    auto piece = [&](std::size_t from, std::size_t to) {
        return PropertyList::Data(whole.begin() + static_cast<long>(from), whole.begin() + static_cast<long>(to));
    };
    MessageBuffer buffer;
    bool broken = false;
    // Two partial pieces are queued before the first take, so joining has to keep them in order
    // over more than one piece. Neither yields a message; only the piece under the final key
    // releases the joined one.
    buffer.append(plistFrame(PlistDictionary{{"WIRPartialMessageKey", piece(0, third)}}));
    buffer.append(plistFrame(PlistDictionary{{"WIRPartialMessageKey", piece(third, 2 * third)}}));
    EXPECT_FALSE(buffer.take(broken));
    buffer.append(plistFrame(PlistDictionary{{"WIRFinalMessageKey", piece(2 * third, whole.size())}}));
    auto joined = buffer.take(broken);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->selector, "_rpc_applicationSentData:");
    EXPECT_EQ(string(joined->argument, "WIRDestinationKey"), "S");

    // A dictionary with a missing or mistyped part is still delivered rather than refused: no
    // selector reads as "", and an argument that isn't a dictionary reads as an empty one. Both
    // frames go in first, so the order of delivery is checked too.
    buffer.append(plistFrame(PlistDictionary{{"__argument", PlistDictionary{{"K", "v"}}}}));
    buffer.append(plistFrame(PlistDictionary{{"__selector", "_rpc_x:"}, {"__argument", "not a dictionary"}}));
    auto noSelector = buffer.take(broken);
    EXPECT_EQ(noSelector->selector, "");
    EXPECT_EQ(string(noSelector->argument, "K"), "v");
    auto noArgument = buffer.take(broken);
    EXPECT_EQ(noArgument->selector, "_rpc_x:");
    EXPECT_EQ(noArgument->argument.size(), 0u);

    // A well-formed property list whose root is an array: it parses, and is refused for its type.
    // The frame is put together by hand because plistFrame() takes dictionaries only.
    auto array = PropertyList(PropertyList::Array{1}).binary();
    auto arrayFrame = lengthOnly(array.size());
    arrayFrame.insert(arrayFrame.end(), array.begin(), array.end());
    buffer.append(arrayFrame);
    EXPECT_EQ(takeFailure(buffer, broken), "webinspector sent a message that isn't a dictionary");
    // The length 3 matches the three bytes that follow, so the frame is complete and fails in
    // parsing instead of waiting for more. Just the start of the text is compared, leaving the
    // reader's own detail out of the test.
    buffer.append(std::vector<std::uint8_t>{0, 0, 0, 3, 'a', 'b', 'c'});
    EXPECT_TRUE(takeFailure(buffer, broken).starts_with("webinspector sent an unreadable message: "));
    EXPECT_FALSE(broken) << "unreadable frames leave the connection usable";
    // A good frame after two bad ones shows that both were removed from the buffer. If a bad frame
    // stayed at the front, this take would fail on it again.
    buffer.append(frame("_rpc_after:", PlistDictionary{}));
    EXPECT_EQ(buffer.take(broken)->selector, "_rpc_after:");
}

TEST(WebInspectorRecords, AppsAndPagesReadTheirEntries) {
    // With no identifier in the entry, the app takes the key it was listed under, PID:9. The
    // active state "yes" isn't a number and reads as null, like the values that are absent.
    const auto bare = App::parse("PID:9", PlistDictionary{{"WIRIsApplicationActiveKey", "yes"}});
    EXPECT_EQ(bare.json().dump(),
              R"({"active":null,"bundle_id":null,"host":null,"id":"PID:9","name":null,"proxy":false})");
    // Here the entry's own identifier, PID:4, wins over the listing key "key". An active state of
    // 0 stays 0 and isn't folded into null, so inactive and unknown remain distinct.
    const auto full = App::parse("key", PlistDictionary{{"WIRApplicationIdentifierKey", "PID:4"},
                                                        {"WIRApplicationBundleIdentifierKey", "process-x"},
                                                        {"WIRApplicationNameKey", "Web"},
                                                        {"WIRIsApplicationProxyKey", true},
                                                        {"WIRHostApplicationIdentifierKey", "PID:1"},
                                                        {"WIRIsApplicationActiveKey", 0}});
    EXPECT_EQ(full.json().dump(),
              R"({"active":0,"bundle_id":"process-x","host":"PID:1","id":"PID:4","name":"Web","proxy":true})");
    EXPECT_TRUE(full.isWebkitProcess());

    struct Case {
        PlistDictionary entry;
        const char* json;  // nullptr: no page
    };
    // A page is in use only when its entry names a connection other than "OURS": no connection and
    // our own both give false. A missing type reads as WIRTypeWeb. The identifier must be a number
    // of zero or more, so -1, the string "7" and an absent one give no page. The JSON is compared
    // as text, which works because the library writes object keys in sorted order.
    const Case cases[] = {
        {PlistDictionary{{"WIRPageIdentifierKey", 3}},
         R"({"app":"PID:4","id":3,"in_use":false,"title":null,"type":"WIRTypeWeb","url":null})"},
        {PlistDictionary{{"WIRPageIdentifierKey", 5}, {"WIRTypeKey", "WIRTypeWebPage"}, {"WIRTitleKey", "T"},
                         {"WIRURLKey", "https://a.test/"}, {"WIRConnectionIdentifierKey", "OURS"}},
         R"({"app":"PID:4","id":5,"in_use":false,"title":"T","type":"WIRTypeWebPage","url":"https://a.test/"})"},
        {PlistDictionary{{"WIRPageIdentifierKey", 6}, {"WIRConnectionIdentifierKey", "THEIRS"}},
         R"({"app":"PID:4","id":6,"in_use":true,"title":null,"type":"WIRTypeWeb","url":null})"},
        {PlistDictionary{{"WIRPageIdentifierKey", -1}}, nullptr},
        {PlistDictionary{{"WIRPageIdentifierKey", "7"}}, nullptr},
        {PlistDictionary{{"WIRTypeKey", "WIRTypeWebPage"}}, nullptr},
    };
    for (const auto& c : cases) {
        auto page = Page::parse("PID:4", c.entry, "OURS");
        if (!c.json) {
            EXPECT_FALSE(page);
            continue;
        }
        // An ASSERT, since the page is dereferenced on the next line.
        ASSERT_TRUE(page) << c.json;
        EXPECT_EQ(page->json().dump(), c.json);
    }
}

TEST(WebInspectorEvaluation, AnswersBecomeReplies) {
    struct Case {
        const char* answer;
        const char* reply;  // or the refusal's text
    };
    // Members absent from the answer are left out of the reply, but a value that is present and
    // null is kept. An answer without a result counts as undefined, not as an error. Only a true
    // boolean means thrown, so "no" reads as false. An error without a message gets the text
    // "unknown error".
    const Case cases[] = {
        {R"({"result":{"result":{"type":"number","value":2,"description":"2"},"wasThrown":false}})",
         R"({"description":"2","thrown":false,"type":"number","value":2})"},
        {R"({"result":{"result":{"type":"undefined"}}})", R"({"thrown":false,"type":"undefined"})"},
        {R"({"id":1})", R"({"thrown":false,"type":"undefined"})"},
        {R"({"result":{"result":{"type":"object","subtype":"null","value":null},"wasThrown":"no"}})",
         R"({"subtype":"null","thrown":false,"type":"object","value":null})"},
        {R"({"result":{"result":{"type":"object","description":"Error: x"},"wasThrown":true}})",
         R"({"description":"Error: x","thrown":true,"type":"object"})"},
        {R"({"error":{"code":-32000}})", "the page refused the script: unknown error"},
        {R"({"error":{"message":"Can't evaluate"}})", "the page refused the script: Can't evaluate"},
    };
    for (const auto& c : cases) {
        // One loop serves both outcomes: a reply is compared as JSON text, and a refusal's message
        // in the handler. A case that ends the wrong way still fails, because the JSON of a reply
        // can't equal a refusal's sentence or the reverse.
        try {
            EXPECT_EQ(answerOf(Json::parse(c.answer)).dump(), c.reply) << c.answer;
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal.kind(), Refusal::Kind::failed);
            EXPECT_EQ(refusal.message(), c.reply) << c.answer;
        }
    }
}

// The virtual simulator's daemon in a temporary folder, and tasks for it.
struct SimulatorInspector {
    // The order of the members matters. The daemon is built in the folder, so the folder comes
    // first; destruction runs in reverse, so the daemon is gone before the folder it has its
    // socket in.
    tolvane::testing::TempDir folder;
    simdevice::WebDebugDaemon daemon{folder.path()};
    std::string socket = (folder.path() / simdevice::webInspectorSocketName).string();
    WebViewTasks tasks;

    Json request(const char* op, Json members = Json::object()) const {
        // Set after the caller's members, so `op` and `socket` replace values given under those
        // names.
        members["op"] = op;
        members["socket"] = socket;
        return members;
    }
    // The device and socket are the same for each request of a fixture, which is what lets its
    // tasks share one connection.
    WebViewTasks::Event run(std::uint64_t id, const char* op, Json members = Json::object()) {
        return tasks.run("SIMULATOR", id, request(op, std::move(members)));
    }
};

TEST(WebInspectorHolder, ListsTheSimulatorsAppsAndPagesOverOneKeptConnection) {
    SimulatorInspector inspector;
    // The identifier is asked of the daemon instead of written down here, and is spliced into the
    // expected JSON below.
    const auto app = inspector.daemon.appID();
    auto listed = inspector.run(1001, "webview_list");
    ASSERT_EQ(listed.kind, TB_TASK_FINISHED) << listed.json;
    EXPECT_EQ(listed.json["apps"],
              Json::parse(R"([{"active":1,"bundle_id":"com.apple.mobilesafari","host":null,"id":")" + app +
                          R"(","name":"Safari","proxy":false}])"));
    EXPECT_EQ(listed.json["automation"], "WIRAutomationAvailabilityNotAvailable");
    ASSERT_EQ(listed.json["pages"].size(), 2u);
    EXPECT_EQ(listed.json["pages"][0]["id"], 1);
    EXPECT_EQ(listed.json["pages"][0]["type"], "WIRTypeWebPage");
    EXPECT_EQ(listed.json["pages"][1]["type"], "WIRTypeJavaScript");
    EXPECT_EQ(listed.json["silent"], Json::array());

    auto title = inspector.run(1002, "webview_evaluate", {{"app", app}, {"page", 1}, {"expression", "document.title"}});
    ASSERT_EQ(title.kind, TB_TASK_FINISHED) << title.json;
    EXPECT_EQ(title.json, Json({{"thrown", false}, {"type", "string"}, {"value", "Sheet Demo"}}));
    EXPECT_EQ(inspector.daemon.accepted(), 1u) << "the second task used the first task's connection";
}

TEST(WebInspectorHolder, EvaluationRunsInThePageOrSaysWhyNot) {
    SimulatorInspector inspector;
    const auto app = inspector.daemon.appID();
    struct Case {
        // Two kinds of failure are told apart. A request with a missing or invalid member fails
        // the task with plain text. A page or app that can't serve a well-formed request finishes
        // the task, with an error object holding a code and a message.
        Json members;
        int kind;
        Json result;
    };
    // The timeout of -3 doesn't expire at once: the web page still answers. Page 7 and app PID:1
    // aren't in the listing, and each gets a "gone" text naming what is missing. A page of -1 is
    // treated like no page at all.
    const Case cases[] = {
        // The script context announces no target: within 4 s nothing is
        // sent, so a shorter time limit finds it busy; a longer one sends
        // the request directly. The web page answers through its target.
        {{{"app", app}, {"page", 2}, {"expression", "document.title"}, {"timeout", 2.5}},
         TB_TASK_FINISHED,
         {{"error", {{"code", "busy"}, {"message", "the page didn't accept the inspector (another one, such as Safari's "
                                                   "Web Inspector, may have it open)"}}}}},
        {{{"app", app}, {"page", 2}, {"expression", "document.title"}},
         TB_TASK_FINISHED,
         {{"description", "Error: this virtual page runs only the element measurement script"},
          {"subtype", "error"},
          {"thrown", true},
          {"type", "object"}}},
        {{{"app", app}, {"page", 1}, {"expression", "location.href"}, {"timeout", -3}},
         TB_TASK_FINISHED,
         {{"thrown", false}, {"type", "string"}, {"value", "https://shop.example.test/sheet?tab=sizes#top"}}},
        {{{"app", app}, {"page", 7}, {"expression", "1"}},
         TB_TASK_FINISHED,
         {{"error", {{"code", "gone"}, {"message", "page 7 of " + app + " is gone (closed, or replaced by a new web view)"}}}}},
        {{{"app", "PID:1"}, {"page", 1}, {"expression", "1"}},
         TB_TASK_FINISHED,
         {{"error", {{"code", "gone"}, {"message", "PID:1 is no longer running (or no longer inspectable)"}}}}},
        {{{"page", 1}, {"expression", "1"}}, TB_TASK_FAILED, {{"error", "missing 'app'"}}},
        {{{"app", app}, {"page", -1}, {"expression", "1"}}, TB_TASK_FAILED, {{"error", "missing 'page'"}}},
        {{{"app", app}, {"page", 1}}, TB_TASK_FAILED, {{"error", "missing 'expression'"}}},
    };
    // Each request needs an id of its own, because WebViewTasks files events by id and final()
    // would return an earlier task's end for a reused one. The eight cases use 1101 to 1108, and
    // the unknown request 1109.
    std::uint64_t id = 1100;
    for (const auto& c : cases) {
        auto event = inspector.run(++id, "webview_evaluate", c.members);
        EXPECT_EQ(event.kind, c.kind) << c.members;
        EXPECT_EQ(event.json, c.result) << c.members;
    }
    auto unknown = inspector.run(++id, "webview_nothing");
    EXPECT_EQ(unknown.json, Json({{"error", "unknown request 'webview_nothing'"}}));
}

TEST(WebInspectorHolder, AWindowRelaysItsPageAndClosesWhenCancelled) {
    SimulatorInspector inspector;
    const auto app = inspector.daemon.appID();
    auto& tasks = inspector.tasks;

    // A script context is attached at once; a page send is relayed back.
    tasks.start("SIMULATOR", 1201, inspector.request("webview_inspect", {{"app", app}, {"page", 2}}));
    // events() also returns when its time runs out, perhaps with nothing, so the list is checked
    // before its first element is read.
    auto opened = tasks.events(1201, 1);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened[0].json, Json({{"attached", true}}));
    const Json command{{"id", 41}, {"method", "Runtime.evaluate"}, {"params", {{"expression", "document.title"}}}};
    // The send names no socket, app or page: the window's task id, 1201, is its session and leads
    // to all three. Its own result is an empty object, while the page's reply arrives as a
    // progress event of task 1201.
    auto sent = tasks.run("SIMULATOR", 1202,
                          {{"op", "webview_inspect_send"}, {"session", 1201}, {"message", command.dump()}});
    EXPECT_EQ(sent.kind, TB_TASK_FINISHED);
    EXPECT_EQ(sent.json, Json::object());
    // The count includes the "attached" event, so two means one relayed message. That message is
    // JSON text inside the event's JSON and needs a parse of its own; its id, 41, ties it to the
    // command.
    auto relayed = tasks.events(1201, 2);
    ASSERT_EQ(relayed.size(), 2u);
    EXPECT_EQ(Json::parse(relayed[1].json["message"].get<std::string>())["id"], 41);

    // The page is its own connection's: not in use to it, busy to a second window.
    auto listed = inspector.run(1203, "webview_list");
    // Index 1 is the page with id 2, the one the window holds. The second window's refusal just
    // below shows that the bridge tracks its own windows apart from the in_use flag.
    EXPECT_EQ(listed.json["pages"][1]["in_use"], false) << listed.json;
    auto twice = inspector.run(1204, "webview_inspect", {{"app", app}, {"page", 2}});
    EXPECT_EQ(twice.json["error"]["code"], "busy");
    EXPECT_EQ(twice.json["error"]["message"],
              "another inspector has the page open (Safari's Web Inspector, or another Web Inspector window): close "
              "it there first");

    // An evaluation borrows the window's socket and keeps its answer to itself.
    auto evaluated = inspector.run(1205, "webview_evaluate", {{"app", app}, {"page", 2}, {"expression", "x"}});
    // The virtual page runs only its measurement script, so "x" comes back as thrown. That is
    // still a full answer through the window's socket, which is enough to see where it goes.
    EXPECT_EQ(evaluated.json["thrown"], true) << evaluated.json;
    // now() is used because waiting for a third event would run to the 30 s limit whenever the
    // test passes. By this point the evaluation has its answer.
    EXPECT_EQ(tasks.now(1201).size(), 2u) << "the evaluation's answer reached the window";

    EXPECT_EQ(tb_device_task_cancel(1201), 1);
    // Waiting for the final event comes before the second cancel and the late send. Both expect a
    // session that has ended, and the return of the first cancel isn't used as proof of that.
    auto closed = tasks.final(1201);
    EXPECT_EQ(closed.kind, TB_TASK_FAILED);
    EXPECT_EQ(closed.json, Json({{"error", "cancelled"}}));
    EXPECT_EQ(tb_device_task_cancel(1201), 0);
    auto late = tasks.run("SIMULATOR", 1206, {{"op", "webview_inspect_send"}, {"session", 1201}, {"message", "{}"}});
    EXPECT_EQ(late.json, Json({{"error", "that Web Inspector window's session has ended"}}));

    // A web page attaches with its first message: the target it announces.
    tasks.start("SIMULATOR", 1207, inspector.request("webview_inspect", {{"app", app}, {"page", 1}}));
    // The page's announcement is relayed without a command being sent, so two events are due here,
    // where the script context gave one.
    auto page = tasks.events(1207, 2);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].json, Json({{"attached", true}}));
    EXPECT_EQ(Json::parse(page[1].json["message"].get<std::string>())["method"], "Target.targetCreated");
    // A web page's evaluation travels wrapped in a message to its target, so its answer comes back
    // in another form than the script context's. It has to be kept from the window all the same.
    auto inWindow = inspector.run(1208, "webview_evaluate", {{"app", app}, {"page", 1}, {"expression", "document.title"}});
    EXPECT_EQ(inWindow.json["type"], "string") << inWindow.json;
    EXPECT_EQ(tasks.now(1207).size(), 2u) << "the wrapped evaluation reached the window";
    EXPECT_EQ(tb_device_task_cancel(1207), 1);
    EXPECT_EQ(tasks.final(1207).json, Json({{"error", "cancelled"}}));
    // Two windows, a refused third, two evaluations and the cancels ran over one connection:
    // closing a window closes its page's socket and not the connection.
    EXPECT_EQ(inspector.daemon.accepted(), 1u);
}

// A listening Unix socket at the path.
int listenAt(const std::string& path) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The bounded print keeps the path within sun_path and ends it with a null.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 8), 0);
    return listener;
}

// A daemon that reads the bridge's first call and hangs up.
class HangingUpDaemon {
public:
    explicit HangingUpDaemon(const std::string& path) {
        // The socket is listening before the thread starts, so a task may connect as soon as the
        // constructor returns: the connection waits in the backlog until it is accepted.
        listener_ = listenAt(path);
        thread_ = tolvane::testing::EndingThread([this] {
            // Connections are handled one at a time. The next is accepted only after the bridge
            // has closed the present one.
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                // Counted before the hang-up, so a test that has seen the resulting failure also
                // sees the connection in the count.
                ++accepted;
                // Hung up for sending, and read to the bridge's own close:
                // closing with its request unread would reset the
                // connection instead (and the request may come in parts).
                ::shutdown(fd, SHUT_WR);
                std::uint8_t bytes[4096];
                while (::read(fd, bytes, sizeof bytes) > 0) {
                }
                ::close(fd);
            }
        });
    }
    // The order is needed: shutting the listener down wakes the blocked accept, whose failure ends
    // the loop, and the descriptor is closed only after the thread has stopped using it. A
    // connection still being read holds up the join until the bridge closes its end.
    ~HangingUpDaemon() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::atomic<int> accepted{0};

private:
    int listener_ = -1;
    tolvane::testing::EndingThread thread_;
};

TEST(WebInspectorHolder, AConnectionThatCantOpenFailsEveryWaitingJob) {
    tolvane::testing::TempDir folder;
    WebViewTasks tasks;
    const auto missing = (folder.path() / "none").string();
    // Nothing exists at this path, so the connect itself fails and the system's error text is
    // passed on. No daemon is involved yet.
    auto noSocket = tasks.run("SIMULATOR", 1301, {{"op", "webview_list"}, {"socket", missing}});
    EXPECT_EQ(noSocket.json, Json({{"error", "the simulator's web inspector: No such file or directory"}}));

    const auto path = (folder.path() / "rwi").string();
    HangingUpDaemon daemon(path);
    tasks.start("SIMULATOR", 1302, {{"op", "webview_list"}, {"socket", path}});
    // This request has no app, page or expression, yet it ends with the connection's failure and
    // not with "missing 'app'": opening comes before the members are looked at.
    tasks.start("SIMULATOR", 1303, {{"op", "webview_evaluate"}, {"socket", path}});
    const Json hungUp{{"error", "webinspectord hung up before answering (webinspectord closed the connection)"}};
    EXPECT_EQ(tasks.final(1302).json, hungUp);
    EXPECT_EQ(tasks.final(1303).json, hungUp);
    // A later job tries afresh.
    EXPECT_EQ(tasks.run("SIMULATOR", 1304, {{"op", "webview_list"}, {"socket", path}}).json, hungUp);
    // A lower bound only. The first two tasks may share one attempt, or the second may arrive
    // after it has failed and cause another; the later job adds its own.
    EXPECT_GE(daemon.accepted.load(), 2);
}


// The shared responder on a socket of its own whose connections break (the
// daemon hangs up) at the bridge's request for the application list, for
// as many connections as `breaking` says.
class BreakingDaemon {
public:
    explicit BreakingDaemon(const std::string& path, int breaking) : responder_("PID:77"), breaking_(breaking) {
        listener_ = listenAt(path);
        thread_ = tolvane::testing::EndingThread([this] {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                // The count goes up first and is then compared. With `breaking` 1, the first
                // connection gives 1 <= 1 and breaks, and the second gives 2 <= 1 and is served
                // normally.
                const bool breaks = ++accepted <= breaking_;
                WebDebugWire::Connection connection(fd);
                // Published so that the destructor can interrupt a receive that is blocked on this
                // connection.
                current_ = fd;
                try {
                    responder_.serve(
                        [&]() -> std::optional<WebDebugWire::Message> {
                            // No deadline: the bridge keeps its connection between tasks, so this
                            // may wait for as long as the test lasts. The destructor's shutdown is
                            // what ends it.
                            auto message = connection.receive(std::chrono::steady_clock::time_point::max());
                            // The request is swallowed and nullopt ends the serving. Calls before
                            // it are answered as usual, so the bridge sees a connection that
                            // opened and then broke, not one that failed to open.
                            if (breaks && message && message->selector == "_rpc_getConnectedApplications:")
                                return std::nullopt;
                            return message;
                        },
                        [&](const WebDebugWire::Message& message) { connection.send(message); });
                } catch (const std::exception&) {
                }
                // Cleared while the connection is still in scope, so current_ doesn't go on naming
                // a descriptor that has been given up.
                current_ = -1;
            }
        });
    }
    // Two places can block the thread, accept and receive, and each needs a shutdown of its own.
    // Without the second one, the join would wait on a connection that the bridge is keeping open.
    // The listener is closed last, when the thread no longer uses it.
    ~BreakingDaemon() {
        ::shutdown(listener_, SHUT_RDWR);
        if (const int fd = current_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::atomic<int> accepted{0};

private:
    // One responder serves the connections in turn, all on the daemon's thread.
    simdevice::WebInspectorResponder responder_;
    int breaking_;
    int listener_ = -1;
    // The connection being served, or -1 for none. It is atomic because the thread writes it and
    // the destructor reads it from the test's thread.
    std::atomic<int> current_{-1};
    tolvane::testing::EndingThread thread_;
};

TEST(WebInspectorHolder, AListingWhoseConnectionBreaksRunsOnceMoreOnANewOne) {
    tolvane::testing::TempDir folder;
    WebViewTasks tasks;
    {
        const auto path = (folder.path() / "once").string();
        // The first connection breaks and the second answers, so the job succeeds and its caller
        // sees nothing of the break. Exactly two connections are expected.
        BreakingDaemon daemon(path, 1);
        auto listed = tasks.run("SIMULATOR", 1401, {{"op", "webview_list"}, {"socket", path}});
        EXPECT_EQ(listed.kind, TB_TASK_FINISHED) << listed.json;
        EXPECT_EQ(listed.json["apps"].size(), 1u);
        EXPECT_EQ(daemon.accepted.load(), 2);
    }
    {
        const auto path = (folder.path() / "always").string();
        // 99 is more than the bridge will try, so each connection breaks. The text differs from
        // the "hung up before answering" of the previous test because here the connection did
        // open.
        BreakingDaemon daemon(path, 99);
        auto listed = tasks.run("SIMULATOR", 1402, {{"op", "webview_list"}, {"socket", path}});
        EXPECT_EQ(listed.json, Json({{"error", "webinspectord closed the connection"}}));
        EXPECT_EQ(daemon.accepted.load(), 2) << "a job is run again once, not more";
    }
}


// Windows that end without being closed: a web page that never answers its
// socket is given up as busy (and its socket closed); a window whose page
// is missing from a later listing ends as closed.
TEST(WebInspectorHolder, WindowsEndWhenTheirPageNeverAttachesOrCloses) {
    tolvane::testing::TempDir folder;
    tolvane::testing::FakeWebDebugDaemon daemon(folder.path());
    using Fake = tolvane::testing::FakeWebDebugDaemon;
    // Page 1 is a web page for which no target gets announced, so a window on it can't attach.
    // Page 2 is a script context and attaches at once. It is last in the list, which the
    // pop_back() below relies on.
    const Fake::App shop{"PID:30", "Shop", "com.example.shop", false, std::nullopt, false,
                         {{1, "WIRTypeWebPage", "Quiet", std::nullopt, std::nullopt},
                          {2, "WIRTypeJavaScript", std::nullopt, std::nullopt, std::nullopt}}};
    daemon.setApps({shop});
    WebViewTasks tasks;
    const Json endpoint{{"socket", daemon.path()}};
    // The members are taken by value and the socket and op are added last, so the caller's JSON
    // stays as it was.
    auto request = [&](const char* op, Json members) {
        members.update(endpoint);
        members["op"] = op;
        return members;
    };

    tasks.start("SIMULATOR", 1501, request("webview_inspect", {{"app", "PID:30"}, {"page", 1}}));
    auto givenUp = tasks.final(1501);
    // Giving up is a refusal, so the task finishes with an error object, as a busy page does
    // elsewhere, and isn't a failed task.
    EXPECT_EQ(givenUp.kind, TB_TASK_FINISHED);
    EXPECT_EQ(givenUp.json, Json({{"error", {{"code", "busy"}, {"message", webinspector::notAcceptedText}}}}));
    EXPECT_EQ(tasks.now(1501).size(), 1u) << "no progress before it was given up";
    // Polled, because the close travels to the daemon separately from the task's final event and
    // may be seen there later. It must be there exactly once.
    EXPECT_TRUE(waitUntil([&] {
        const auto sent = daemon.selectors();
        return std::count(sent.begin(), sent.end(), "_rpc_forwardDidClose:") == 1;
    }));

    tasks.start("SIMULATOR", 1502, request("webview_inspect", {{"app", "PID:30"}, {"page", 2}}));
    ASSERT_EQ(tasks.events(1502, 1).front().json, Json({{"attached", true}}));
    auto gone = shop;
    // Removes page 2, the window's page, and leaves the app and its other page in place. The
    // window thus ends because of its page, not because its app is gone.
    gone.pages.pop_back();
    daemon.setApps({gone});
    // Another task's listing is what brings the news. The window shares its connection and ends
    // with an "ended" text, which is neither an error nor a cancel.
    EXPECT_EQ(tasks.run("SIMULATOR", 1503, request("webview_list", Json::object())).kind, TB_TASK_FINISHED);
    auto closed = tasks.final(1502);
    EXPECT_EQ(closed.json, Json({{"ended", "the page closed"}}));
    EXPECT_EQ(tb_device_task_cancel(1502), 0) << "an ended window is no longer listed";
}


// A daemon with one app and one web page whose target moves: set up, the
// page announces "old"; the first request sent to it is answered by a
// provisional target's commit ("new"), or by an error naming no target;
// requests to "new" get the evaluation's answer. It records where each
// request to a target went, with its id.
class MovingTargetDaemon {
public:
    MovingTargetDaemon(const std::string& path, bool failInstead) : failInstead_(failInstead) {
        listener_ = listenAt(path);
        thread_ = tolvane::testing::EndingThread([this] {
            // One connection is accepted and no more, which is enough for a single evaluation.
            // Both ways of moving the target have to be followed on that connection.
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            current_ = fd;
            // An exception leaving the thread's function would end the whole test program. It is
            // also the normal way out of serve(), whose loop has no other exit.
            try {
                serve(WebDebugWire::Connection(fd));
            } catch (const std::exception&) {
            }
        });
    }
    // As in BreakingDaemon, the shutdowns release a thread blocked in accept or receive. The join
    // must come before the members are destroyed.
    ~MovingTargetDaemon() {
        ::shutdown(listener_, SHUT_RDWR);
        if (const int fd = current_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    // Returns a copy made under the lock, since the daemon's thread appends to the list. That
    // thread calls this too, so it mustn't hold mutex_ when it does.
    std::vector<std::pair<std::string, std::uint64_t>> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    void serve(WebDebugWire::Connection connection) {
        const PlistDictionary app{{"WIRApplicationIdentifierKey", "PID:5"}, {"WIRApplicationNameKey", "Shop"}};
        // Sends a page's message to the bridge as JSON text in a data value. `sender` is the key
        // the bridge gave in its own call, handed back as the destination so that the message
        // finds the socket it belongs to.
        auto toPage = [&](const std::string& sender, const Json& message) {
            const auto text = message.dump();
            connection.send({"_rpc_applicationSentData:", {{"WIRApplicationIdentifierKey", "PID:5"},
                                                           {"WIRDestinationKey", sender},
                                                           {"WIRMessageDataKey", PropertyList::Data(text.begin(), text.end())}}});
        };
        for (;;) {
            auto message = connection.receive(std::chrono::steady_clock::time_point::max());
            if (!message) continue;
            const auto& selector = message->selector;
            const auto sender = message->text("WIRSenderKey").value_or("");
            // Both calls get the same list, so the bridge knows the app whichever of them it waits
            // for.
            if (selector == "_rpc_reportIdentifier:" || selector == "_rpc_getConnectedApplications:") {
                connection.send({"_rpc_reportConnectedApplicationList:",
                                 {{"WIRApplicationDictionaryKey", PlistDictionary{{"PID:5", app}}}}});
            } else if (selector == "_rpc_forwardGetListing:") {
                PlistDictionary page{{"WIRPageIdentifierKey", 1}, {"WIRTypeKey", "WIRTypeWebPage"}};
                connection.send({"_rpc_applicationSentListing:", {{"WIRApplicationIdentifierKey", "PID:5"},
                                                                  {"WIRListingKey", PlistDictionary{{"1", page}}}}});
            } else if (selector == "_rpc_forwardSocketSetup:") {
                // Announced as soon as the socket is set up: an evaluation in a web page is sent
                // to a target, so the bridge needs this name first.
                toPage(sender, {{"method", "Target.targetCreated"},
                                {"params", {{"targetInfo", {{"targetId", "old"}, {"type", "page"}}}}}});
            } else if (selector == "_rpc_forwardSocketData:") {
                const auto* data = message->data("WIRSocketDataKey");
                // There are two layers. The wrapper has an id and a target, and its "message" is
                // the text of the real request, with an id of its own. Errors below answer the
                // wrapper's id, results the request's.
                const auto wrapper = Json::parse(data->begin(), data->end());
                const auto target = wrapper["params"]["targetId"].get<std::string>();
                const auto request = Json::parse(wrapper["params"]["message"].get<std::string>());
                {
                    // The inner block releases the lock before sent() is called further down.
                    // std::mutex isn't recursive, so holding it there would deadlock.
                    std::lock_guard lock(mutex_);
                    sent_.emplace_back(target, wrapper["id"].get<std::uint64_t>());
                }
                if (failInstead_) {
                    toPage(sender, {{"id", wrapper["id"]}, {"error", {{"message", "No target with given id"}}}});
                    // Only the first failure is followed by a new target. The first request makes
                    // the size 1 and "again" is announced; the second makes it 2, and the bridge
                    // is left with just the error.
                    if (sent().size() == 1)
                        toPage(sender, {{"method", "Target.targetCreated"},
                                        {"params", {{"targetInfo", {{"targetId", "again"}, {"type", "page"}}}}}});
                } else if (target == "old") {
                    // The request to "old" gets no reply, only the news that "new" has taken its
                    // place. The bridge has to send the request again by itself.
                    toPage(sender, {{"method", "Target.didCommitProvisionalTarget"},
                                    {"params", {{"oldTargetId", "old"}, {"newTargetId", "new"}}}});
                } else {
                    // The answer carries the request's own id, which stays the same when the
                    // request is wrapped anew for another target.
                    const Json answer{{"id", request["id"]},
                                      {"result", {{"result", {{"type", "number"}, {"value", 3}}}, {"wasThrown", false}}}};
                    toPage(sender, {{"method", "Target.dispatchMessageFromTarget"},
                                    {"params", {{"targetId", target}, {"message", answer.dump()}}}});
                }
            }
        }
    }

    bool failInstead_;
    int listener_ = -1;
    std::atomic<int> current_{-1};
    // mutex_ and sent_ are declared after the thread and so are destroyed before it. The join in
    // the destructor's body is what keeps the thread from using them after that.
    tolvane::testing::EndingThread thread_;
    // Guards sent_, which the daemon's thread fills and the test reads.
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::uint64_t>> sent_;
};

TEST(WebInspectorHolder, AnEvaluationFollowsItsPagesTargetAndGivesUpAfterTwoFailedOnes) {
    tolvane::testing::TempDir folder;
    WebViewTasks tasks;
    const Json evaluate{{"op", "webview_evaluate"}, {"app", "PID:5"}, {"page", 1}, {"expression", "1 + 2"}};
    {
        const auto path = (folder.path() / "moving").string();
        // The wrapper with id 2 goes to "old" and is answered by the commit. The same request then
        // goes to "new" in wrapper 3, and the result comes back under the request's id, 1, with
        // the value 3.
        MovingTargetDaemon daemon(path, false);
        auto request = evaluate;
        request["socket"] = path;
        auto answer = tasks.run("SIMULATOR", 1601, request);
        EXPECT_EQ(answer.json, Json({{"thrown", false}, {"type", "number"}, {"value", 3}}));
        // The request took id 1; each wrapper a new id of its own.
        const std::vector<std::pair<std::string, std::uint64_t>> sent{{"old", 2}, {"new", 3}};
        EXPECT_EQ(daemon.sent(), sent);
    }
    {
        const auto path = (folder.path() / "failing").string();
        // Wrapper 2 to "old" fails, "again" is announced, and wrapper 3 to it fails as well. The
        // evaluation then ends as "gone", quoting the daemon's error text in brackets.
        MovingTargetDaemon daemon(path, true);
        auto request = evaluate;
        request["socket"] = path;
        auto answer = tasks.run("SIMULATOR", 1602, request);
        EXPECT_EQ(answer.json, Json({{"error", {{"code", "gone"},
                                                {"message", "the page's target went away before the script ran (No "
                                                            "target with given id)"}}}}));
        const std::vector<std::pair<std::string, std::uint64_t>> sent{{"old", 2}, {"again", 3}};
        // Comparing the whole list also shows that no third attempt was made.
        EXPECT_EQ(daemon.sent(), sent);
    }
}

}  // namespace
}  // namespace tolvane::bridge
