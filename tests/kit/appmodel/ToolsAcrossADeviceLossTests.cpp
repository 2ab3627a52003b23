// Tool calls through the started app model, its real engines and the tool
// table, on stand-in devices that go while the call runs: a virtual
// simulator killed or shut down by another session, a virtual Android phone
// whose program is killed (adb lists it offline), a virtual iPhone
// unplugged, an emulator of the stand-in SDK killed. The device goes once
// the call is under way (its first touch felt, its hand-off shown, its wait
// begun), and the answer says what became of the device and what to do:
// never the call as done, never a bare cancellation or time-out. A batch's
// step before the loss stands; a recording the loss ended is named by the
// next stop_recording, and its movie ends where the device's pictures did,
// not where the app saw it gone; the app keeps no session on the device. A
// shut-down by one agent's session tells of the recording it ended, the
// other agent's or its own, and where the movie is.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <thread>

#include <signal.h>

#include "AppModelLifecycleHarness.h"
#include "AdbClient.h"
#include "AppModelOverStandIns.h"
#include "Deadlines.h"
#include "LoopbackHTTP.h"
#include "StandInEmulator.h"
#include "StandInSimulators.h"
#include "StandardDefaults.h"
#include "VirtualAndroidPhone.h"
#include "VirtualIPhone.h"
#include "android/ADBAndroidSource.h"
#include "android/ScrcpyConnection.h"
#include "android/UdevAndroidUSBSource.h"
#include "appmodel/ScreenMediaService.h"
#include "mcp/MCPProtocolTypes.h"
#include "mcp/MCPServer.h"
#include "media/MovieReader.h"
#include "media/ScreenRecorder.h"
#include "simulator/SimctlSimulatorSource.h"
#include "toolbase/DrivenDevices.h"
#include "tools/ToolTable.h"

using namespace tolvane;
using namespace tolvane::testing;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// How a device of one family comes and goes.
struct LossFamily {
    std::string name;  // the device's name as the list gives it
    // Brings the device up (again) and gives its UDID as the list names it.
    std::function<std::string()> bringUp;
    // How many touches the device has felt so far.
    std::function<std::size_t()> touches;
    // Makes the device go as it goes outside the app; returns once it has.
    std::function<void()> lose;
    // What the refusal says became of it (after "<name> isn't ready: "), and
    // what the agent does about it (after what the call was doing).
    struct Went {
        std::string words;
        std::string nextStep;
    };
    std::vector<Went> went;
    // How the recording's end tells it, after "The recording ended when <name> ".
    std::vector<std::string> recordingEnded;
};

// When the device goes: once the call waits for the screen, once the device
// felt the call's first touch (or its second, a batch's second step), once
// the user has been handed the step, or (stopping a recording) before the
// call, once the recording has pictures.
enum class Cue { waiting, touched, touchedTwice, handedOff, recorded };

struct LossCall {
    const char* what;
    std::string tool;
    json arguments;  // "device" is added
    Cue cue;
};

const std::string testApp = "com.vantorel.tolvane.testapp";
const std::string reconnect =
    " Ask the user to connect it to this computer (with a cable, or on the same Wi-Fi), then try again.";

// The touches a device's log tells of, one line each as it went down.
std::size_t touchesIn(const std::string& log) {
    std::size_t count = 0;
    for (auto at = log.find("Touch down at"); at != std::string::npos; at = log.find("Touch down at", at + 1)) ++count;
    return count;
}

std::vector<LossCall> lossCalls() {
    const auto swipe = [](int milliseconds) {
        return json{{"from_x", 100}, {"from_y", 500}, {"to_x", 100}, {"to_y", 200}, {"duration_ms", milliseconds}};
    };
    json batch = json::array();
    for (int step = 0; step < 4; ++step) batch.push_back({{"tool", "swipe"}, {"arguments", swipe(1000)}});
    return {
        {"wait_for with a time-out", "wait_for", {{"text", "Never Shown Anywhere"}, {"timeout_seconds", 30}},
         Cue::waiting},
        {"a 3 s swipe", "swipe", swipe(3000), Cue::touched},
        {"fill of a long text", "fill", {{"field", "Name"}, {"text", std::string(600, 'w')}}, Cue::touched},
        {"a batch of four swipes", "batch_commands", {{"commands", batch}}, Cue::touchedTwice},
        {"stop_recording after start_recording", "stop_recording", json::object(), Cue::recorded},
        {"request_human_action", "request_human_action", {{"reason", "Approve the VPN"}, {"timeout_seconds", 60}},
         Cue::handedOff},
    };
}

// The system's clock, counting the sleeps of one thread (the call's): a
// wait that has looked at the screen once sleeps before its next look.
class CallSleepsClock : public Clock {
public:
    WallTime now() const override { return system_->now(); }
    Instant monotonic() const override { return system_->monotonic(); }
    void sleepUntil(Instant deadline) override {
        if (std::this_thread::get_id() == caller.load()) ++sleeps;
        system_->sleepUntil(deadline);
    }
    std::function<void()> setAlarm(Instant deadline, std::function<void()> ring) override {
        return system_->setAlarm(deadline, std::move(ring));
    }

    std::atomic<std::thread::id> caller{};
    std::atomic<int> sleeps{0};

private:
    std::shared_ptr<Clock> system_ = Clock::system();
};

// One agent's MCP session with the app's server, over HTTP as an agent
// speaks to it: each session is an agent of its own.
struct AgentSession {
    explicit AgentSession(std::uint16_t port) : port(port) {}

    std::uint16_t port;
    std::string id;
    int requests = 0;

    LoopbackReply post(const json& body) const {
        const auto text = body.dump();
        std::string request =
            "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer token\r\n"
            "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
            "MCP-Protocol-Version: " +
            mcpLatestProtocolVersion() + "\r\n";
        if (!id.empty()) request += "Mcp-Session-Id: " + id + "\r\n";
        return loopbackExchange(port, request + "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
    }

    // Opens the session as the client `name`; false when the server didn't.
    bool open(const std::string& name) {
        const auto opened = post({{"jsonrpc", "2.0"},
                                  {"id", ++requests},
                                  {"method", "initialize"},
                                  {"params",
                                   {{"protocolVersion", mcpLatestProtocolVersion()},
                                    {"capabilities", json::object()},
                                    {"clientInfo", {{"name", name}, {"version", "1"}}}}}});
        const auto header = opened.headers.find("mcp-session-id");
        if (opened.status != 200 || header == opened.headers.end()) return false;
        id = header->second;
        return post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}).status == 202;
    }

    // The tool's answer, its texts one a line, or "failed: " and its words.
    std::string call(const std::string& tool, const json& arguments) {
        const auto reply = post({{"jsonrpc", "2.0"},
                                 {"id", ++requests},
                                 {"method", "tools/call"},
                                 {"params", {{"name", tool}, {"arguments", arguments}}}});
        auto body = reply.body;
        // An answer as an event carries its message on its data line.
        if (const auto data = body.find("data: "); data != std::string::npos)
            body = body.substr(data + 6, body.find('\n', data) - data - 6);
        const auto message = json::parse(body, nullptr, false);
        if (message.is_discarded() || !message.contains("result")) return "no answer: " + reply.body;
        std::string text = message["result"].value("isError", false) ? "failed: " : "";
        for (const auto& content : message["result"]["content"])
            text += (text.empty() || text == "failed: " ? "" : "\n") + content.value("text", "");
        return text;
    }
};

// The started model over the registry the app makes, its sessions on the
// real engines, and the tool table over its host.
struct ToolsAcrossADeviceLoss : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    ScopedEnv builds{"TOLVANE_BUILDS_DIR", (dir / "builds").string()};
    ScopedEnv launchdRoot{"TOLVANE_SIM_LAUNCHD_ROOT", (dir / "launchd").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<HandoffCenter> handoff;
    std::shared_ptr<ActForUser> asking;
    std::shared_ptr<DeviceRegistry> registry;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");
    std::shared_ptr<CallSleepsClock> clock = std::make_shared<CallSleepsClock>();

    void startModel(DeviceRegistry::Sources sources) {
        MainQueue::resetForTesting();
        Clock::setShared(clock);
        sources.defaults = defaults;
        registry = DeviceRegistry::create(std::move(sources));
        handoff = std::make_shared<HandoffCenter>(std::make_shared<LifecycleQuietNotifications>());
        asking = std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.device-loss-test"});
        asking->setMode(ActForUserMode::alwaysAsk);
        ActForUser::setShared(asking);
        AppModel::Services services;
        services.defaults = defaults;
        services.registry = registry;
        services.handoff = handoff;
        services.actForUser = asking;
        model = std::make_unique<AppModel>(false, std::move(services));
        startOverStandIns(*model, dir.path());
        server->toolGate = [](const ApprovalQuestion&) -> std::optional<std::string> { return std::nullopt; };
        // The model owns its host; the server only borrows it for the test.
        TolvaneTools::registerTools(server,
                                    std::shared_ptr<AgentHost>(std::shared_ptr<AgentHost>(), &model->agentHost()));
    }

    void TearDown() override {
        if (model) {
            bool finished = false;
            model->shutDown([&] { finished = true; });
            EXPECT_TRUE(MainQueue::runUntil([&] { return finished; }, 30s));
            model.reset();
        }
        MainQueue::drain();
        HandoffCenter::install(nullptr);
        ActForUser::setShared(nullptr);
        Clock::setShared(nullptr);
    }

    // Runs `work` on a thread of its own while this one serves the main
    // queue, until it returns.
    bool offMain(const std::function<void()>& work, std::chrono::seconds timeout = 60s) {
        std::atomic<bool> done{false};
        EndingThread worker([&] {
            struct Done {
                std::atomic<bool>& done;
                ~Done() { done = true; }
            } marked{done};
            work();
        });
        const bool finished = MainQueue::runUntil([&] { return done.load(); }, timeout);
        worker.join("work off the main thread");
        return finished;
    }

    // The device listed, selected, mirrored and taking input.
    ::testing::AssertionResult mirrored(const std::string& udid) {
        if (!MainQueue::runUntil([&] { return registry->device(udid).has_value(); }, 60s))
            return ::testing::AssertionFailure() << udid << " never listed";
        model->select(udid);
        const bool ready = MainQueue::runUntil(
            [&] {
                const auto found = model->sessions().find(udid);
                if (found == model->sessions().end()) {
                    // Selected before it took input, it is mirrored once it does.
                    if (const auto record = registry->device(udid)) model->session(*record);
                    return false;
                }
                // As a call finds it, so that the call doesn't wait for it.
                const auto status = found->second->status().get();
                const auto surface = found->second->engine->surface();
                const auto shown = surface ? surface->frameSize() : Size{};
                return status.phase == EngineStatus::Phase::streaming && status.inputReady &&
                       found->second->acceptsInput() && (shown.width != 0 || shown.height != 0);
            },
            60s);
        if (!ready) return ::testing::AssertionFailure() << udid << " never mirrored with its input ready";
        return ::testing::AssertionSuccess();
    }

    MCPCallOutcome callNow(const std::string& tool, const json& arguments) {
        MCPCallOutcome outcome;
        EXPECT_TRUE(offMain([&] { outcome = server->callTool(tool, arguments); }));
        return outcome;
    }

    void runTable(const LossFamily& family) {
        for (const auto& call : lossCalls()) {
            SCOPED_TRACE(family.name + ", " + call.what);
            const auto udid = family.bringUp();
            ASSERT_TRUE(mirrored(udid));
            if (call.tool == "fill") {
                // The test app's Name field to fill.
                const auto launched = callNow("launch_app", {{"device", family.name}, {"bundle_id", testApp}});
                ASSERT_FALSE(launched.error) << text(launched);
                const auto shown = callNow("wait_for", {{"device", family.name}, {"text", "Name"}});
                ASSERT_FALSE(shown.error) << text(shown);
            }
            runRow(family, udid, call);
            if (HasFatalFailure()) return;
        }
    }

    void runRow(const LossFamily& family, const std::string& udid, const LossCall& call) {
        auto arguments = call.arguments;
        if (arguments.contains("commands")) {
            // A batch names the device in each of its steps.
            for (auto& step : arguments["commands"]) step["arguments"]["device"] = family.name;
        } else {
            arguments["device"] = family.name;
        }
        std::string movie;
        // The recording can hold no more than what came from its start until
        // the device went; not the time the app took to see it gone.
        const double recordingAsked = hostMediaTime();
        if (call.cue == Cue::recorded) movie = startRecording(family, udid);
        if (HasFatalFailure()) return;

        const auto touchesBefore = family.touches();
        clock->sleeps = 0;
        std::optional<MCPCallOutcome> answered;
        std::atomic<bool> ended{false};
        std::optional<EndingThread> calling;
        const auto startCall = [&] {
            calling.emplace([&] {
                clock->caller = std::this_thread::get_id();
                answered = server->callTool(call.tool, arguments);
                ended = true;
            });
        };
        if (call.cue != Cue::recorded) {
            startCall();
            const auto cued = [&] {
                switch (call.cue) {
                    case Cue::waiting: return clock->sleeps.load() > 0;
                    case Cue::touched: return family.touches() > touchesBefore;
                    case Cue::touchedTwice: return family.touches() > touchesBefore + 1;
                    case Cue::handedOff: return !handoff->pending().empty();
                    case Cue::recorded: break;
                }
                return false;
            };
            ASSERT_TRUE(MainQueue::runUntil([&] { return ended.load() || cued(); }, 60s)) << "never cued";
            ASSERT_FALSE(ended.load()) << "answered before the device went: " << text(*answered);
        }
        ASSERT_TRUE(offMain(family.lose)) << "the device didn't go";
        const double recordable = hostMediaTime() - recordingAsked;
        if (call.cue == Cue::recorded) {
            // The stop comes once the app has taken the device's going in.
            ASSERT_TRUE(MainQueue::runUntil([&] { return !model->sessions().count(udid); }, 60s))
                << "the app kept the session of a device that went";
            startCall();
        }
        EXPECT_TRUE(MainQueue::runUntil([&] { return ended.load(); }, 90s)) << "no answer after the device went";
        calling->join("the call's end");
        ASSERT_TRUE(answered);
        if (call.cue == Cue::recorded) {
            judgeStop(family, *answered, movie, recordable);
        } else {
            judgeRefusal(family, call, *answered);
        }
        if (call.cue == Cue::handedOff) {
            EXPECT_TRUE(handoff->pending().empty());
        }
        EXPECT_TRUE(MainQueue::runUntil([&] { return !model->sessions().count(udid); }, 60s))
            << "the app kept the session of a device that went";
    }

    // A call that ends the device's mirror while a recording of it runs,
    // made by the recording agent or by the other one.
    struct MirrorEnding {
        const char* what;
        bool byRecorder;
        std::string tool;
        json arguments;
        // The answer's own line, before what the call ended.
        std::string answerStarts;
        std::string answerEnds;
        // How the recording agent's stop says it ended, after "The recording
        // ended when <name>".
        std::string how;
        // Brings the device up instead of the family's way, with the
        // recording agent's session; gives its UDID.
        std::function<std::string(AgentSession&)> bringUp;
        // Waits beside the call until the device has ended as the call ends it.
        std::function<bool()> ended;
        // Leaves the device as the next row's bringUp finds it, with the other agent.
        std::function<void(AgentSession&)> after;
    };

    // shut_down_simulator by either agent, while `shutDown` waits until the
    // device is down.
    static std::vector<MirrorEnding> shutDowns(const LossFamily& family, const std::function<bool()>& shutDown) {
        const json device{{"device", family.name}};
        const auto shut = family.name + " shut down.";
        return {
            {"another agent shuts it down", false, "shut_down_simulator", device, shut, shut,
             " was shut down by another agent's shut_down_simulator", {}, shutDown, {}},
            {"the recording agent shuts it down", true, "shut_down_simulator", device, shut, shut,
             " was shut down by your shut_down_simulator", {}, shutDown, {}},
        };
    }

    // Two agents, each in its own MCP session over HTTP: one records the
    // device, and one of them ends its mirror. That call's answer says whose
    // recording it ended and where its movie is; the recorder's next stop
    // answers with the same movie, how it ended and by whose call. The
    // movie plays to its end.
    void runEndingsBesideARecording(const LossFamily& family, const std::vector<MirrorEnding>& cases) {
        server->start();
        ASSERT_NE(server->port(), 0);
        AgentSession recorder(server->port()), other(server->port());
        ASSERT_TRUE(recorder.open("Recording Agent"));
        ASSERT_TRUE(other.open("Other Agent"));
        const json device{{"device", family.name}};
        const auto inSession = [&](AgentSession& session, const std::string& tool) {
            std::string answer;
            EXPECT_TRUE(offMain([&] { answer = session.call(tool, device); }));
            return answer;
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const auto udid = c.bringUp ? c.bringUp(recorder) : family.bringUp();
            ASSERT_TRUE(mirrored(udid));
            const auto begun = std::chrono::steady_clock::now();
            const auto started = inSession(recorder, "start_recording");
            ASSERT_EQ(started.rfind("Recording " + family.name + " to ", 0), 0u) << started;
            const auto to = started.find(" to ") + 4;
            const std::string movie = started.substr(to, started.find(". Call stop_recording") - to);
            const auto recording = model->media().recorders().get().at(udid).recorder;
            ASSERT_TRUE(MainQueue::runUntil([&] { return recording->framesEncoded() > 0; }, 30s));

            // The device's end is waited for beside the call: an emulator's
            // process is this test's child, gone only once the test reaps it.
            std::string said;
            std::atomic<bool> answered{false};
            EndingThread calling([&] {
                said = (c.byRecorder ? recorder : other).call(c.tool, c.arguments);
                answered = true;
            });
            if (c.ended) {
                EXPECT_TRUE(offMain([&] { EXPECT_TRUE(c.ended()) << "still running"; }));
            }
            EXPECT_TRUE(MainQueue::runUntil([&] { return answered.load(); }, 120s));
            calling.join("the answer of " + c.tool);
            const auto line = said.substr(0, said.find('\n'));
            EXPECT_TRUE(line.starts_with(c.answerStarts) && line.ends_with(c.answerEnds)) << said;
            const auto told = "\nThis ended " +
                              (c.byRecorder ? "your recording of " + family.name
                                            : "the recording of " + family.name + " that another agent started") +
                              ": its movie is saved at " + movie + "." +
                              (c.byRecorder ? "" : " That agent's stop_recording answers with it too.");
            EXPECT_EQ(said.substr(line.size()), told) << said;
            EXPECT_TRUE(playsToItsEnd(
                movie, std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count()));

            const auto stopped = inSession(recorder, "stop_recording");
            EXPECT_EQ(stopped.rfind("Saved " + family.name + "'s recording (", 0), 0u) << stopped;
            EXPECT_TRUE(stopped.ends_with("): " + movie + "\nThe recording ended when " + family.name + c.how +
                                          ", before this stop."))
                << stopped;
            if (c.after) c.after(other);
        }
        server->stop();
    }

    // Every picture of the movie decodes, up to its last, which lies within
    // the movie, and the movie runs no longer than its recording did (from
    // the start's call to the end's answer, `atMost`): a movie that ran on
    // past its end would be longer. (Its mean picture length is no measure:
    // a movie cut short holds two or three pictures at the device's pace.)
    static ::testing::AssertionResult playsToItsEnd(const std::string& movie, double atMost) {
        const auto seconds = ScreenRecorder::duration(movie);
        auto reader = MovieReader::open(movie);
        if (!seconds || !reader) return ::testing::AssertionFailure() << "not a movie: " << movie;
        int pictures = 0;
        double last = -1;
        while (const auto picture = reader->next(0, 0)) {
            ++pictures;
            last = picture->time;
        }
        if (pictures == 0) return ::testing::AssertionFailure() << movie << " has no picture";
        if (*seconds < last || *seconds > atMost)
            return ::testing::AssertionFailure() << movie << ": its " << pictures << " pictures, the last at " << last
                                                 << " s, the movie ending at " << *seconds << " s, recorded for at most "
                                                 << atMost << " s";
        return ::testing::AssertionSuccess();
    }

    static std::string text(const MCPCallOutcome& outcome) {
        std::string all = outcome.error ? "error: " + outcome.error->message + "\n" : "";
        for (const auto& content : outcome.content) all += content.text + "\n";
        return all;
    }

    // The refusals that say the device went while the call did what it
    // does, in each of the family's words.
    static std::vector<std::string> refusals(const LossFamily& family, const LossCall& call) {
        const std::string during =
            call.tool == "request_human_action"
                ? " while the user was asked to act on it, so the request ended without anyone doing the step."
                : " while this call acted on it, so what the call did there may not have happened.";
        std::vector<std::string> said;
        for (const auto& went : family.went)
            said.push_back(family.name + " isn't ready: " + went.words + during + went.nextStep);
        return said;
    }
    static bool endsWithOneOf(const std::string& text, const std::vector<std::string>& endings) {
        return std::any_of(endings.begin(), endings.end(), [&](const std::string& e) { return text.ends_with(e); });
    }

    void judgeRefusal(const LossFamily& family, const LossCall& call, const MCPCallOutcome& outcome) {
        const auto all = text(outcome);
        ASSERT_TRUE(outcome.error) << "answered: " << all;
        const auto told = refusals(family, call);
        if (call.tool != "batch_commands") {
            EXPECT_EQ(outcome.error->code, ToolErrorCode::deviceNotReady) << all;
            EXPECT_NE(std::find(told.begin(), told.end(), outcome.error->message), told.end()) << all;
            return;
        }
        // The step before the loss stands, the one it came under says so,
        // and none after it ran.
        ASSERT_EQ(outcome.content.size(), 3u) << all;
        EXPECT_EQ(outcome.content[0].text.rfind("1. swipe: ", 0), 0u) << all;
        EXPECT_EQ(outcome.content[0].text.find("failed"), std::string::npos) << all;
        EXPECT_EQ(outcome.content[1].text.rfind("2. swipe (failed): ", 0), 0u) << all;
        EXPECT_TRUE(endsWithOneOf(outcome.content[1].text, told)) << all;
        EXPECT_EQ(outcome.content[2].text, "Stopped at step 2 of 4: the rest didn't run.") << all;
    }

    std::string startRecording(const LossFamily& family, const std::string& udid) {
        const auto started = callNow("start_recording", {{"device", family.name}});
        const auto said = text(started);
        EXPECT_FALSE(started.error) << said;
        const auto to = said.find(" to ");
        const auto end = said.find(". Call stop_recording");
        EXPECT_NE(to, std::string::npos) << said;
        EXPECT_NE(end, std::string::npos) << said;
        if (to == std::string::npos || end == std::string::npos) return "";
        const auto recorders = model->media().recorders().get();
        EXPECT_TRUE(recorders.count(udid));
        if (!recorders.count(udid)) return "";
        const auto recorder = recorders.at(udid).recorder;
        EXPECT_TRUE(MainQueue::runUntil([&] { return recorder->framesEncoded() > 0; }, 30s));
        return said.substr(to + 4, end - to - 4);
    }

    // A movie of the pictures that came holds them and the last one for a
    // picture's time; pictures on their way as the device went may come in
    // a little after.
    static constexpr double lastPictures = 1.0 / 60 + 0.25;

    // `recordable`: seconds from the recording's start to the device's going.
    void judgeStop(const LossFamily& family, const MCPCallOutcome& outcome, const std::string& movie,
                   double recordable) {
        const auto all = text(outcome);
        ASSERT_FALSE(outcome.error) << all;
        EXPECT_EQ(all.rfind("Saved " + family.name + "'s recording (", 0), 0u) << all;
        EXPECT_NE(all.find("): " + movie + "\n"), std::string::npos) << all;
        bool toldHow = false;
        for (const auto& how : family.recordingEnded) {
            const auto ending = "The recording ended when " + family.name + " " + how + ", before this stop.";
            toldHow |= all.find(ending) != std::string::npos;
        }
        EXPECT_TRUE(toldHow) << all;
        const auto seconds = ScreenRecorder::duration(movie);
        ASSERT_TRUE(seconds) << "not a movie: " << movie;
        EXPECT_LE(*seconds, recordable + lastPictures) << all;
    }
};

// ---- The virtual simulator

struct SimulatorLoss : ToolsAcrossADeviceLoss {
    StandInSimulators sims;
    std::string udid;

    std::filesystem::path runtime() const { return sims.home() / "devices" / udid / "runtime"; }
    std::filesystem::path systemLog() const { return runtime() / "system-log.ndjson"; }

    void SetUp() override {
        udid = sims.create("Loss Phone");
        DeviceRegistry::Sources sources;
        sources.simulatorSource = std::make_shared<SimctlSimulatorSource>();
        startModel(std::move(sources));
    }

    LossFamily family(std::function<void()> lose) {
        LossFamily f;
        f.name = "Loss Phone";
        f.bringUp = [this] {
            EXPECT_TRUE(offMain([&] { sims.boot(udid); }));
            return udid;
        };
        f.touches = [this] { return std::filesystem::exists(systemLog()) ? touchesIn(readFile(systemLog())) : 0; };
        f.lose = std::move(lose);
        // Its program killed, the simulator's input connection may close
        // before its state says it shut down: the engine tells which.
        f.went = {{"The simulator shut down", " Call start_simulator (simulator=\"Loss Phone\") to start it again, then try again."},
                  {"The connection to the simulator closed",
                   " Call list_devices to see its state: if it shut down, call start_simulator "
                   "(simulator=\"Loss Phone\") to start it again; if it still runs, Tolvane connects to it "
                   "again, so try again in about 10 seconds."}};
        f.recordingEnded = {"was shut down"};
        return f;
    }

    // Once simctl's record of the simulator says it is shut down.
    bool shutDown() {
        return waitUntil(
            [&] {
                return json::parse(readFile(sims.home() / "devices" / udid / "device.json")).at("state") ==
                       "Shutdown";
            },
            30s);
    }
    // The session's shut_down_simulator, once the simulator is down.
    void shutDownBy(AgentSession& session) {
        std::string shut;
        EXPECT_TRUE(offMain([&] { shut = session.call("shut_down_simulator", {{"device", "Loss Phone"}}); }));
        EXPECT_EQ(shut, "Loss Phone shut down.");
        EXPECT_TRUE(offMain([&] { EXPECT_TRUE(shutDown()) << "still running"; }));
    }
};

TEST_F(SimulatorLoss, ACallAcrossItsProgramsKillIsRefusedSayingTheSimulatorWent) {
    runTable(family([this] {
        const auto record = json::parse(readFile(runtime() / "simdevice.json"));
        const auto pid = record.at("pid").get<pid_t>();
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; }, 20s));
    }));
}

TEST_F(SimulatorLoss, ACallAcrossAShutDownByAnotherSessionIsRefusedSayingTheSimulatorWent) {
    runTable(family([this] { sims.shutdown(udid); }));
}

TEST_F(SimulatorLoss, AShutDownSaysWhoseRecordingItEndedAndWhereItsMovieIs) {
    runEndingsBesideARecording(family({}), shutDowns(family({}), [this] { return shutDown(); }));
}

// stop_mirroring, and start_simulator full=true of a slim simulator (it
// shuts it down to start it again in full), end a recording as a shut-down
// does: the call says whose and where its movie is, the recorder's stop
// says by whose call.
TEST_F(SimulatorLoss, AStopOfItsMirrorOrARestartInFullSaysWhoseRecordingItEndedAndWhereItsMovieIs) {
    const json device{{"device", "Loss Phone"}};
    const auto stopped = "Stopped mirroring Loss Phone. It stays in Tolvane's list; start_mirroring starts it again.";
    // The mirror started again and the simulator shut down, for the next row.
    const auto mirrorBackAndShutDown = [&](AgentSession& other) {
        std::string back;
        EXPECT_TRUE(offMain([&] { back = other.call("start_mirroring", device); }));
        EXPECT_EQ(back.rfind("Mirroring Loss Phone", 0), 0u) << back;
        shutDownBy(other);
    };
    const auto startedSlim = [&](AgentSession& recorder) {
        model->setSlimSimulators(true);
        std::string started;
        EXPECT_TRUE(offMain([&] { started = recorder.call("start_simulator", {{"simulator", "Loss Phone"}}); }, 120s));
        EXPECT_NE(started.find(" It's slim: "), std::string::npos) << started;
        return udid;
    };
    const std::string inFull = " It's the full simulator: every background service runs.";
    runEndingsBesideARecording(
        family({}),
        {
            {"another agent stops its mirror", false, "stop_mirroring", device, stopped, stopped,
             "'s mirror stopped by another agent's stop_mirroring", {}, {}, mirrorBackAndShutDown},
            {"the recording agent stops its mirror", true, "stop_mirroring", device, stopped, stopped,
             "'s mirror stopped by your stop_mirroring", {}, {}, mirrorBackAndShutDown},
            {"another agent starts the slim simulator in full", false, "start_simulator",
             {{"simulator", "Loss Phone"}, {"full", true}}, "Loss Phone (iOS ", inFull,
             " was shut down by another agent's start_simulator full=true", startedSlim, {},
             [&](AgentSession& other) { shutDownBy(other); }},
        });
}

// A boot ended before the simulator came up leaves it booting for good:
// simctl refuses every later boot. The refusal names the way out, and the
// way out gets the simulator booted.
TEST_F(SimulatorLoss, ABootLeftUnderWayForGoodNamesTheWayOutAndItGetsOut) {
    sims.setState(udid, "Booting");
    ASSERT_TRUE(MainQueue::runUntil([&] { return registry->device(udid).has_value(); }, 60s));
    const std::string stuck =
        "Loss Phone is still starting (Unable to boot device in current state: Booting): a boot of it is under way, "
        "or one was ended before it finished and never will. Call list_devices; if it still says starting, call "
        "shut_down_simulator (device=\"Loss Phone\") and then start_simulator (simulator=\"Loss Phone\").";
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, json>>{
             {"start_simulator", {{"simulator", "Loss Phone"}}}, {"take_screenshot", {{"device", "Loss Phone"}}}}) {
        SCOPED_TRACE(tool);
        const auto refused = callNow(tool, arguments);
        ASSERT_TRUE(refused.error) << text(refused);
        EXPECT_EQ(refused.error->message, stuck);
        EXPECT_EQ(refused.error->code, ToolErrorCode::deviceNotReady);
    }
    const auto down = callNow("shut_down_simulator", {{"device", "Loss Phone"}});
    ASSERT_FALSE(down.error) << text(down);
    const auto up = callNow("start_simulator", {{"simulator", "Loss Phone"}});
    ASSERT_FALSE(up.error) << text(up);
    EXPECT_EQ(json::parse(readFile(sims.home() / "devices" / udid / "device.json")).at("state"), "Booted");
    EXPECT_TRUE(mirrored(udid));
}

// ---- The virtual Android phone, through Debian's adb server

// The touches a virtual Android phone (or an emulator's) with that home has
// logged as they went down.
std::size_t touchesLoggedIn(const std::filesystem::path& phoneHome) {
    const auto state = phoneHome / "state.json";
    return std::filesystem::exists(state) ? touchesIn(readFile(state)) : 0;
}

// The model over the Android devices of the adb server that
// ANDROID_ADB_SERVER_PORT names, mirrored through the phone's own mirroring
// server (any file stands for the one pushed to it).
struct AdbDeviceLoss : ToolsAcrossADeviceLoss {
    // No usbmuxd answers here: the machine's devices stay out of the list.
    ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", (dir / "usbmuxd").string()};

    void SetUp() override {
        writeFile(dir / "scrcpy-server", "placeholder");
        defaults->set(ScrcpyConnection::serverPathKey, (dir / "scrcpy-server").string());
        DeviceRegistry::Sources sources;
        ADBAndroidSource::Environment environment;
        environment.defaults = defaults;
        sources.androidSource = ADBAndroidSource::create(UdevAndroidUSBSource::create(), std::move(environment));
        startModel(std::move(sources));
    }
};

struct AndroidPhoneLoss : AdbDeviceLoss {
    AdbServerProcess adb;
    ScopedEnv adbPort{"ANDROID_ADB_SERVER_PORT", std::to_string(adb.port())};
    TempDir phoneHome;
    std::unique_ptr<VirtualAndroidPhone> phone;
    std::uint16_t phonePort = 0;


    LossFamily family() {
        LossFamily f;
        f.name = "Pixel 9";
        f.bringUp = [this] {
            // The same phone as before at the same address.
            if (!phone) {
                // adb keeps the killed phone's link, offline, until it is
                // told to let it go.
                if (phonePort) adb.run({"disconnect", "127.0.0.1:" + std::to_string(phonePort)});
                VirtualAndroidPhone::Options options;
                options.home = phoneHome.path();
                options.port = phonePort;
                phone = std::make_unique<VirtualAndroidPhone>(options);
                phonePort = phone->port();
            }
            EXPECT_TRUE(offMain([&] { adb.connect(*phone); }));
            std::string udid;
            EXPECT_TRUE(MainQueue::runUntil(
                [&] {
                    for (const auto& record : registry->devices())
                        if (record.name == "Pixel 9" && TolvaneTools::takesInput(record))
                            udid = record.udid.text();
                    return !udid.empty();
                },
                60s));
            return udid;
        };
        f.touches = [this] { return touchesLoggedIn(phoneHome.path()); };
        f.lose = [this] {
            phone->process().signal(SIGKILL);
            EXPECT_TRUE(phone->process().waitForEnd(20s));
            phone.reset();
        };
        f.went = {{"device is not connected", reconnect}};
        // adb lists it offline: the phone stopped answering.
        f.recordingEnded = {"was disconnected", "went away (it is no longer connected)", "stopped answering (Offline)"};
        return f;
    }
};

TEST_F(AndroidPhoneLoss, ACallAcrossItsProgramsKillIsRefusedSayingThePhoneWent) { runTable(family()); }

// Every form an agent names the phone by (its name, its udid, the serial
// adb devices prints for it over Wi-Fi) reaches the same phone: its home
// button press shows the phone's launcher in place of the app.
TEST_F(AndroidPhoneLoss, EveryFormOfThePhonesNameReachesThePhone) {
    const auto udid = family().bringUp();
    ASSERT_TRUE(mirrored(udid));
    const auto foreground = [&] {
        return json::parse(readFile(phoneHome.path() / "state.json")).at("screen").value("foreground", "");
    };
    ASSERT_NE(udid, phone->serial());  // the phone's identity is not adb's serial for it
    for (const auto& form : {std::string("Pixel 9"), udid, phone->serial()}) {
        SCOPED_TRACE(form);
        const auto launched = callNow("launch_app", {{"device", "Pixel 9"}, {"bundle_id", testApp}});
        ASSERT_FALSE(launched.error) << text(launched);
        ASSERT_EQ(foreground(), testApp);
        const auto pressed = callNow("press_button", {{"device", form}, {"button", "home"}});
        EXPECT_FALSE(pressed.error) << text(pressed);
        // The key goes to the phone's mirroring server, which injects it as it
        // reads it, with no answer (as on a real phone): the press is answered
        // once sent, and the phone shows its launcher a moment later.
        const std::string launcher = "com.google.android.apps.nexuslauncher";
        EXPECT_TRUE(MainQueue::runUntil([&] { return foreground() == launcher; }, 20s)) << foreground();
    }
}

// The phone's program killed, then back at its address as a user brings it
// back (adb holds the dead link offline until it connects anew): once the
// list has it again, the calls work on the phone.
TEST_F(AndroidPhoneLoss, APhoneBackOnItsPortIsMirroredAgainForTheNextCalls) {
    const auto udid = family().bringUp();
    ASSERT_TRUE(mirrored(udid));
    const auto serial = phone->serial();
    family().lose();
    ASSERT_TRUE(MainQueue::runUntil([&] { return adb.stateOf(serial) != "device"; }, 60s));
    ASSERT_EQ(family().bringUp(), udid);
    for (const auto& [tool, arguments] :
         std::vector<std::pair<std::string, json>>{{"launch_app", {{"device", "Pixel 9"}, {"bundle_id", testApp}}},
                                                   {"take_screenshot", {{"device", "Pixel 9"}}}}) {
        SCOPED_TRACE(tool);
        const auto answer = callNow(tool, arguments);
        EXPECT_FALSE(answer.error) << text(answer);
    }
    // The app the call launched is what the phone shows.
    EXPECT_EQ(json::parse(readFile(phoneHome.path() / "state.json")).at("screen").value("foreground", ""), testApp);
}

// A phone that hangs sends nothing more, and the app sees it gone only once
// it dies; meanwhile the recording's file grows with its still screen. The
// saved movie holds what the phone sent before it hung, not the time until
// its death was seen.
TEST_F(AndroidPhoneLoss, ARecordingItsDeathCutEndsAtThePhonesLastPicture) {
    const auto lossFamily = family();
    const auto udid = lossFamily.bringUp();
    ASSERT_TRUE(mirrored(udid));
    const double asked = hostMediaTime();
    const auto movie = startRecording(lossFamily, udid);
    ASSERT_FALSE(movie.empty());
    phone->process().signal(SIGSTOP);
    const double recordable = hostMediaTime() - asked;
    // The hidden file the movie is written into runs on well past the hang.
    const std::filesystem::path named(movie);
    const auto writtenSoFar = [&]() -> double {
        for (const auto& entry : std::filesystem::directory_iterator(named.parent_path()))
            if (entry.path().filename().string().starts_with("." + named.filename().string() + "."))
                return ScreenRecorder::duration(entry.path()).value_or(0);
        return 0;
    };
    EXPECT_TRUE(MainQueue::runUntil(
        [&] { return !model->media().recorders().get().count(udid) || writtenSoFar() > recordable + 1; }, 30s))
        << "the recording's file never ran on past the hang";
    phone->process().signal(SIGKILL);
    EXPECT_TRUE(phone->process().waitForEnd(20s));
    phone.reset();
    ASSERT_TRUE(MainQueue::runUntil([&] { return !model->sessions().count(udid); }, 60s))
        << "the app kept the session of a phone that died";

    const auto stopped = callNow("stop_recording", {{"device", lossFamily.name}});
    judgeStop(lossFamily, stopped, movie, recordable);
}

// ---- The virtual iPhone on its usbmuxd socket

struct IPhoneLoss : ToolsAcrossADeviceLoss {
    VirtualIPhone iphone{[] {
        VirtualIPhone::Options options;
        options.name = "Loss iPhone";
        return options;
    }()};
    ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", iphone.socketPath()};
    bool plugged = true;

    void SetUp() override {
        DeviceRegistry::Sources sources;
        sources.useUsbmuxd();
        startModel(std::move(sources));
    }

    std::size_t touches() const {
        const auto answer = iphone.control("touches");
        return answer.starts_with("ok ") ? std::stoull(answer.substr(3)) : 0;
    }

    LossFamily family() {
        LossFamily f;
        f.name = "Loss iPhone";
        f.bringUp = [this] {
            if (!plugged) {
                EXPECT_EQ(iphone.control("attach"), "ok");
                plugged = true;
            }
            EXPECT_TRUE(MainQueue::runUntil(
                [&] {
                    const auto record = registry->device(iphone.udid());
                    return record && TolvaneTools::takesInput(*record);
                },
                60s));
            return iphone.udid();
        };
        f.touches = [this] { return touches(); };
        f.lose = [this] {
            ASSERT_EQ(iphone.control("detach"), "ok");
            plugged = false;
        };
        f.went = {{"device is not connected", reconnect}};
        f.recordingEnded = {"went away (it is no longer connected)", "was disconnected"};
        return f;
    }
};

TEST_F(IPhoneLoss, ACallAcrossItsUnpluggingIsRefusedSayingTheIPhoneWent) { runTable(family()); }

// Plugged in again, the iPhone is asked for at once, before the app has read
// its name: the call waits for it and acts, or says to try again, and never
// sends the agent to look for another device, whichever way the tool looks
// its device up (stop_mirroring, last, looks it up without mirroring it).
TEST_F(IPhoneLoss, ACallTheMomentItIsPluggedInAgainWaitsForIt) {
    for (const std::string tool : {"get_device_info", "take_screenshot", "stop_mirroring"}) {
        SCOPED_TRACE(tool);
        const auto udid = family().bringUp();
        ASSERT_TRUE(mirrored(udid));
        ASSERT_EQ(iphone.control("detach"), "ok");
        ASSERT_TRUE(MainQueue::runUntil(
            [&] {
                const auto record = registry->device(udid);
                return !record || !record->isConnected();
            },
            60s));
        ASSERT_EQ(iphone.control("attach"), "ok");
        // Asked for as soon as the app has seen it come, before it is named.
        ASSERT_TRUE(MainQueue::runUntil(
            [&] {
                const auto record = registry->device(udid);
                return record && record->isConnected();
            },
            60s));
        const auto answer = callNow(tool, {{"device", "Loss iPhone"}});
        const auto said = text(answer);
        EXPECT_EQ(said.find("No device matches \"Loss iPhone\". Call list_devices."), std::string::npos) << said;
        if (answer.error) {
            EXPECT_NE(said.find("Try again"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find("Loss iPhone"), std::string::npos) << said;
        }
    }
}

// ---- An emulator of the stand-in SDK, through Debian's adb server

struct EmulatorLoss : AdbDeviceLoss {
    EmulatorMachine machine;
    std::filesystem::path avdFolder = machine.writeAVD();
    std::unique_ptr<StandInEmulator> emulator;

    LossFamily family() {
        LossFamily f;
        f.name = "Pixel 9 API 35";
        f.bringUp = [this] {
            if (!emulator) {
                EXPECT_TRUE(offMain([&] {
                    emulator = std::make_unique<StandInEmulator>(machine);
                    EXPECT_TRUE(emulator->waitForBoot());
                }));
            }
            EXPECT_TRUE(MainQueue::runUntil(
                [&] {
                    const auto record = registry->device("Pixel_9_API_35");
                    return record && TolvaneTools::takesInput(*record);
                },
                60s));
            return std::string("Pixel_9_API_35");
        };
        // The emulated phone logs its touches as the virtual phone does.
        f.touches = [this] { return touchesLoggedIn(avdFolder / "phone"); };
        f.lose = [this] {
            emulator->process().signal(SIGKILL);
            EXPECT_TRUE(emulator->process().waitForEnd(20s));
            emulator.reset();
        };
        f.went = {{"The emulator stopped running",
                   " Call start_simulator (simulator=\"Pixel 9 API 35\") to start it again, then try again."}};
        f.recordingEnded = {"was shut down"};
        return f;
    }
};

TEST_F(EmulatorLoss, ACallAcrossItsKillIsRefusedSayingTheEmulatorStopped) { runTable(family()); }

// An emulator killed while a call starts it: the call says how it ended,
// and the list no longer says it is starting, since nothing is.
TEST_F(EmulatorLoss, AnEmulatorKilledWhileACallStartsItIsListedShutDown) {
    emulator::StandInAVD neverBoots;
    neverBoots.extra = {{"tolvane.boot.seconds", "never"}};
    machine.writeAVD(neverBoots);
    ASSERT_TRUE(MainQueue::runUntil([&] { return registry->device("Pixel_9_API_35").has_value(); }, 60s));
    std::optional<MCPCallOutcome> answered;
    std::atomic<bool> ended{false};
    EndingThread calling([&] {
        answered = server->callTool("take_screenshot", {{"device", "Pixel 9 API 35"}});
        ended = true;
    });
    // Killed once the list shows it starting, as the user saw it.
    std::optional<std::int32_t> pid;
    ASSERT_TRUE(MainQueue::runUntil(
        [&] {
            pid = AVDFiles::runningPID(avdFolder);
            const auto record = registry->device("Pixel_9_API_35");
            return ended || (pid && record && record->emulator->state == AndroidEmulator::State::booting &&
                             record->emulator->serial);
        },
        60s));
    ASSERT_FALSE(ended.load()) << text(*answered);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(MainQueue::runUntil([&] { return ended.load(); }, 90s));
    calling.join("the call's end");
    ASSERT_TRUE(answered && answered->error);
    EXPECT_NE(answered->error->message.find("ended by a signal (SIGKILL)"), std::string::npos) << text(*answered);
    const auto listed = callNow("list_devices", json::object());
    const auto all = text(listed);
    const auto line = all.substr(all.find("Pixel 9 API 35"));
    EXPECT_TRUE(line.substr(0, line.find('\n')).ends_with(", shut down (a tool that names it starts it)")) << all;
}

TEST_F(EmulatorLoss, AShutDownSaysWhoseRecordingItEndedAndWhereItsMovieIs) {
    runEndingsBesideARecording(family(), shutDowns(family(), [this] {
                                   if (!emulator->process().waitForEnd(30s)) return false;
                                   emulator.reset();
                                   return true;
                               }));
}

// The steps an answer names lead somewhere: after a reconnect and a removal
// (which shuts the emulator down), shutting it down again and starting it
// again each answer in the app's words, a refusal with the step to take, and
// the start boots it.
TEST_F(EmulatorLoss, AfterAReconnectAndARemovalTheNamedStepsBringTheEmulatorBack) {
    ASSERT_TRUE(MainQueue::runUntil([&] { return registry->device("Pixel_9_API_35").has_value(); }, 60s));
    const auto started = callNow("start_simulator", {{"simulator", "Pixel 9 API 35"}});
    ASSERT_FALSE(started.error) << text(started);
    ASSERT_TRUE(mirrored("Pixel_9_API_35"));
    struct Step {
        std::string tool;
        json arguments;
        bool mayRefuse;
    };
    const std::vector<Step> steps = {
        {"reconnect_device", {{"device", "Pixel 9 API 35"}}, false},
        {"remove_device", {{"device", "Pixel 9 API 35"}}, false},
        {"shut_down_simulator", {{"device", "Pixel 9 API 35"}}, true},
        {"start_simulator", {{"simulator", "Pixel 9 API 35"}}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tool);
        const auto answer = callNow(step.tool, step.arguments);
        const auto said = text(answer);
        if (!step.mayRefuse) {
            EXPECT_FALSE(answer.error) << said;
        }
        if (answer.error) {
            EXPECT_NE(said.find(" Call "), std::string::npos) << said;
        }
        for (const auto* adbWords : {"could not connect", "adb: ", "error: device", "Connection refused"})
            EXPECT_EQ(said.find(adbWords), std::string::npos) << said;
    }
    EXPECT_TRUE(mirrored("Pixel_9_API_35"));
}

// adb's server started anew while the emulator runs throughout, as a user
// restarts it (kill-server, start-server; the app may start it first): the
// emulator announces itself to the new server within a second, and a call
// in that first moment waits for it and acts, or says to try again. It
// never sends the agent to look for another device, nor says it started an
// emulator that never stopped, and nothing starts a second one. The call
// comes right after the restart, whatever the app has seen of it, or once
// the app has listed the new server without the emulator (held back from
// announcing itself until the call).
struct EmulatorAcrossAnAdbRestart : EmulatorLoss {
    // The server started anew is no child of the machine's: it is ended
    // once the model has shut down, while the machine still points adb at it.
    RestartedServerKiller restarted{[] {
        AndroidSDK sdk;
        sdk.adb = "/usr/bin/adb";
        return sdk;
    }()};
};

TEST_F(EmulatorAcrossAnAdbRestart, ACallTheMomentAdbStartsAgainWaitsForTheEmulator) {
    struct Row {
        const char* what;
        std::string tool;
        bool listedWithoutIt;
    };
    const Row rows[] = {
        {"a screenshot right after the restart", "take_screenshot", false},
        {"device info right after the restart", "get_device_info", false},
        {"a screenshot once listed without it", "take_screenshot", true},
        {"device info once listed without it", "get_device_info", true},
        // Last: it leaves the emulator unmirrored.
        {"a stop of its mirror once listed without it", "stop_mirroring", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto udid = family().bringUp();
        ASSERT_TRUE(mirrored(udid));
        auto& process = emulator->process();
        {
            // Held back, it goes on once the call is to come, or the row ends.
            struct HeldBack {
                ChildProcess* process;
                ~HeldBack() {
                    if (process) process->signal(SIGCONT);
                }
            } heldBack{row.listedWithoutIt ? &process : nullptr};
            if (heldBack.process) process.signal(SIGSTOP);
            ASSERT_EQ(machine.adb.run({"kill-server"}).status, 0);
            // Started by this, or by the app, which starts a server it finds
            // gone: of two starts at once, one fails.
            machine.adb.run({"start-server"});
            ASSERT_TRUE(waitUntil([&] { return machine.adb.run({"devices"}).status == 0; }, 30s))
                << "no adb server answers";
            if (row.listedWithoutIt) {
                ASSERT_TRUE(MainQueue::runUntil(
                    [&] {
                        const auto record = registry->device(udid);
                        return !record || !record->isConnected();
                    },
                    60s))
                    << "the app never listed the new server without the emulator";
            }
        }
        const auto answer = callNow(row.tool, {{"device", family().name}});
        const auto said = text(answer);
        EXPECT_EQ(said.find("No device matches"), std::string::npos) << said;
        EXPECT_EQ(said.find("was shut down, so Tolvane started it first"), std::string::npos) << said;
        if (answer.error) {
            EXPECT_NE(said.find("ry again"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find(family().name), std::string::npos) << said;
        }
        // The emulator that ran throughout is the one that runs.
        EXPECT_FALSE(process.waitForEnd(0ms));
        EXPECT_EQ(AVDFiles::runningPID(avdFolder), std::optional<std::int32_t>(process.pid()));
    }
}

// An emulator of another AVD home runs under the README's AVD name. With no
// AVD of that name in the app's AVD folder (none there, or no folder at
// all) the bare name reaches nobody: starting or using it is refused at
// once, naming the running one as listed and the exports that give the app
// the README's AVDs. With the user's own AVD, the name reaches only that.
struct OtherAVDHome : AdbDeviceLoss {
    EmulatorMachine machine;
    TempDir other;
    std::unique_ptr<StandInEmulator> theirs;

    void SetUp() override {
        AdbDeviceLoss::SetUp();
        const auto avds = other / "home/.android/avd";
        std::filesystem::create_directories(avds);
        std::filesystem::create_directories(other / "run");
        emulator::writeAVD(avds, {});
        ScopedEnv avdHome("ANDROID_AVD_HOME", avds.string());
        ScopedEnv runtime("XDG_RUNTIME_DIR", (other / "run").string());
        EXPECT_TRUE(offMain([&] {
            theirs = std::make_unique<StandInEmulator>(machine, "Pixel_9_API_35", true, StandInEmulator::appsFlags(),
                                                       other / "run/avd/running");
        }));
    }
};

TEST_F(OtherAVDHome, TheBareNameReachesOnlyAnAVDOfTheAppsOwn) {
    const auto theirsListed = [&] {
        for (const auto& record : registry->devices())
            if (record.emulator && record.emulator->serial == theirs->serial() && record.isRunning()) return record.name;
        return std::string();
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool own;
    };
    const std::vector<Case> cases = {
        {"no AVD folder", [&] { std::filesystem::remove_all(machine.avdHome()); }, false},
        {"an AVD folder without that AVD", [&] { std::filesystem::create_directories(machine.avdHome()); }, false},
        {"the user's own AVD", [&] { machine.writeAVD(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        std::string listed;
        ASSERT_TRUE(MainQueue::runUntil(
            [&] {
                registry->reloadEmulators();
                listed = theirsListed();
                const auto records = registry->devices();
                const bool own = std::any_of(records.begin(), records.end(), [&](const DeviceRecord& record) {
                    return record.emulator && record.emulator->folder == machine.avdHome() / "Pixel_9_API_35.avd";
                });
                // Marked once its origin is read.
                return listed.find("another AVD home)") != std::string::npos && own == c.own;
            },
            60s))
            << listed;
        for (const auto& [tool, arguments] : std::vector<std::pair<std::string, json>>{
                 {"start_simulator", {{"simulator", "Pixel 9 API 35"}}},
                 {"get_device_info", {{"device", "Pixel 9 API 35"}}}}) {
            SCOPED_TRACE(tool);
            const auto answer = callNow(tool, arguments);
            const auto said = text(answer);
            if (c.own) {
                EXPECT_FALSE(answer.error) << said;
                EXPECT_EQ(said.find(theirs->serial()), std::string::npos) << said;
                continue;
            }
            ASSERT_TRUE(answer.error) << said;
            EXPECT_NE(said.find("No AVD of this app's is named \"Pixel 9 API 35\" (it looks for AVDs in " +
                                machine.avdHome().string() + "): the emulator that runs as " + listed +
                                " is another AVD home's"),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("export ANDROID_HOME=" + standInSDK().string() + " ANDROID_AVD_HOME="),
                      std::string::npos)
                << said;
        }
    }
    // The user's own started beside theirs, which runs on untouched.
    const auto own = registry->device("Pixel_9_API_35");
    ASSERT_TRUE(own && own->emulator);
    EXPECT_TRUE(own->isRunning());
    EXPECT_NE(own->emulator->serial, theirs->serial());
    EXPECT_FALSE(theirs->process().waitForEnd(0ms));
}

}  // namespace
