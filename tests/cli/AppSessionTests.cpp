#include "cli/AppSession.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AppFixtures.h"
#include "CLIAnsweringApp.h"
#include "PassCountingClock.h"
#include "cli/CLIChannel.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/TargetApp.h"
#include "foundation/Text.h"
#include "foundation/Task.h"
#include "TestSupport.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppProgram;
using testing::CLIAnsweringApp;
using testing::makeAppPrefix;
using testing::RunningCopy;
using testing::ScopedEnv;
using testing::TempDir;
using testing::waitUntil;

const std::string bundle = "com.vantorel.tolvane";

// A private exchange folder and console for one test.
struct SessionTest : ::testing::Test {
    TempDir dir;
    fs::path folder = dir / "cli";
    ScopedEnv exchangeFolder{"TOLVANE_CLI_DIR", folder.string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv settings{"XDG_CONFIG_HOME", (dir / "config").string()};  // no port of the user's own
    ScopedEnv headless{"TOLVANE_HEADLESS", nullptr};
    ScopedEnv noWayland{"WAYLAND_DISPLAY", nullptr};
    std::ostringstream out;
    std::ostringstream err;

    // The failure connect() ends with.
    std::optional<CLIFailure> connectFailure(std::optional<bool> launch, bool terminal, const std::string& input = "") {
        std::istringstream in(input);
        CLIConsole::Redirect redirect(out, err, in, terminal);
        try {
            AppSession::connect("read the screen", launch, false);
        } catch (const CLIFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }
};

void expectFailure(const std::optional<CLIFailure>& failure, const std::string& message, int exitCode,
                   const std::string& code) {
    ASSERT_TRUE(failure) << "no failure; expected " << message;
    EXPECT_EQ(failure->message, message);
    EXPECT_EQ(failure->exitCode, exitCode);
    EXPECT_EQ(failure->code, code);
}

TEST_F(SessionTest, AnAppNotRunningIsOpenedOnlyWhenTheUserSaysSo) {
    const auto prefix = makeAppPrefix(dir / "opt", AppProgram::recorder);
    ScopedEnv app("TOLVANE_APP", prefix.string());
    const auto started = prefix / "bin" / "Tolvane.started";
    const std::string prompt = "Tolvane isn't running. Open it to read the screen? [Y/n] ";

    expectFailure(connectFailure(std::nullopt, false), "Tolvane isn't running. Open it first, or add --launch to open it.",
                  69, "not_running");
    expectFailure(connectFailure(false, true, "y\n"), "Tolvane isn't running. Open it, then try again.", 69, "not_running");
    EXPECT_EQ(err.str(), "") << "no prompt with --no-launch or without a terminal";
    EXPECT_FALSE(fs::exists(started));

    for (const std::string answer : {"n\n", "no\n", "", "maybe\n"}) {
        err.str("");
        expectFailure(connectFailure(std::nullopt, true, answer), "Tolvane wasn't opened.", 69, "not_running");
        EXPECT_EQ(err.str(), prompt);
    }
    EXPECT_FALSE(fs::exists(started));

    // Opened with its window when this session has a display and headless
    // is not asked for; headless otherwise, where no window could open.
    struct Opening {
        std::optional<bool> launch;
        std::string input;
        bool headless;
    };
    for (const char* display : {static_cast<const char*>(nullptr), ":99"}) {
        std::optional<ScopedEnv> shown;
        if (display)
            shown.emplace("DISPLAY", display);
        else
            shown.emplace("DISPLAY", nullptr);
        for (const auto& opening : std::vector<Opening>{{std::nullopt, "\n", false},
                                                        {std::nullopt, "y\n", true},
                                                        {std::nullopt, "Y\n", false},
                                                        {std::nullopt, "  yes \n", false},
                                                        {std::nullopt, "YES", false},
                                                        {true, "", true},
                                                        {true, "", false}}) {
            SCOPED_TRACE(std::string(display ? display : "no display") + " " + opening.input);
            err.str("");
            fs::remove(started);
            std::istringstream in(opening.input);
            CLIConsole::Redirect redirect(out, err, in, true);
            const auto session = AppSession::connect("read the screen", opening.launch, opening.headless);
            EXPECT_TRUE(session.justLaunched);
            EXPECT_EQ(session.appPath, prefix.string());
            ASSERT_TRUE(session.pid);
            EXPECT_EQ(session.exchange.directory, folder);
            EXPECT_EQ(session.exchange.bundleID, testing::testBundleID(dir.path()));
            const bool headless = opening.headless || !display;
            EXPECT_EQ(err.str(), (opening.launch ? "" : prompt) +
                                     (headless ? "Opening Tolvane headless (no window)…\n" : "Opening Tolvane…\n"));
            ASSERT_TRUE(waitUntil([&] { return fs::exists(started); }));
            ASSERT_TRUE(waitUntil([&] { return testing::readFile(started) == (headless ? "--headless\n-mcpPort\n0\n" : "-mcpPort\n0\n"); }))
                << testing::readFile(started);
        }
    }
    EXPECT_EQ(out.str(), "") << "prompts and notes stay off standard output";
}

TEST_F(SessionTest, TheRunningCopyIsUsedAndAnotherCopyIsRefused) {
    const auto running = makeAppPrefix(dir / "a", AppProgram::shell);
    const auto other = makeAppPrefix(dir / "b", AppProgram::shell);
    RunningCopy copy(running);
    {
        ScopedEnv app("TOLVANE_APP", running.string());
        ASSERT_TRUE(waitUntil([&] { return TargetApp::resolve().runningApp().has_value(); }));
        std::istringstream in;
        CLIConsole::Redirect redirect(out, err, in, true);
        const auto session = AppSession::connect("read the screen", false, true);
        EXPECT_FALSE(session.justLaunched);
        EXPECT_EQ(session.pid, copy.pid());
        EXPECT_EQ(session.appPath, running.string());

        // Requests carry the copy's bundle, which its server checks.
        CLIAnsweringApp answering(folder, [](const CLIRequest& request) {
            CLIResponse response;
            response.id = request.id;
            response.ok = true;
            return std::optional(response);
        }, running.string());
        CLIRequest ping(CLIRequest::Command::ping, "/elsewhere", std::nullopt, std::nullopt, std::nullopt,
                        "0A1B2C3D-0000-4000-8000-000000000001");
        const auto response = session.send(ping, std::nullopt, 10);
        EXPECT_TRUE(response.ok);
        ASSERT_EQ(answering.requests().size(), 1u);
        EXPECT_EQ(answering.requests()[0].app, running.string());
    }
    ScopedEnv app("TOLVANE_APP", other.string());
    expectFailure(connectFailure(true, true),
                  "Another copy of Tolvane is running (" + running.string() +
                      "). Quit it (tolvane-cli app quit), or use the tolvane-cli inside it.",
                  69, "not_running");
    EXPECT_EQ(err.str(), "") << "nothing was opened";
}

TEST_F(SessionTest, AnAppThatQuitsAfterTakingTheRequestEndsTheWait) {
    const auto prefix = makeAppPrefix(dir / "opt", AppProgram::shell);
    CLIChannel::prepare(folder);
    // Claims the first request it sees, then ends.
    RunningCopy copy(prefix,
                     "while :; do for f in \"$1\"/*.request.json; do if [ -e \"$f\" ]; then rm -f \"$f\"; exit 0; fi; done; "
                     "sleep 0.05; done",
                     {folder.string()});
    ScopedEnv app("TOLVANE_APP", prefix.string());
    ASSERT_TRUE(waitUntil([&] { return TargetApp::resolve().runningApp().has_value(); }));
    const auto session = AppSession::connect("tap", false, false);
    try {
        session.callTool("tap", json{{"x", 1}}, 60);
        ADD_FAILURE() << "answered";
    } catch (const CLIFailure& failure) {
        expectFailure(failure, "Tolvane quit before it answered.", 69, "not_running");
    }
    EXPECT_FALSE(AppSession::isAlive(copy.pid()));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(AppSessionAlive, ProcessesThatExistAreAlive) {
    EXPECT_TRUE(AppSession::isAlive(::getpid()));
    EXPECT_TRUE(AppSession::isAlive(1)) << "someone else's process exists too";
    EXPECT_FALSE(AppSession::isAlive(0));
    EXPECT_FALSE(AppSession::isAlive(-1));
}

// Tool calls against an answering app.
struct ToolCallTest : SessionTest {
    std::optional<CLIResponse> answer;
    CLIAnsweringApp app{folder, [this](const CLIRequest& request) {
        auto response = answer;
        if (response) response->id = request.id;
        return response;
    }};
    AppSession session{CLIExchange(bundle, folder), "/opt/tolvane", false, std::nullopt};

    std::optional<CLIFailure> callFailure(const json& arguments) {
        try {
            session.callTool("tap", arguments, 10);
        } catch (const CLIFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }
};

TEST_F(ToolCallTest, TheRequestNamesTheToolAndItsArguments) {
    CLIToolResult result;
    result.text = "Tapped.";
    answer = CLIAnsweringApp::toolAnswer({}, result);
    EXPECT_EQ(session.callTool("tap", json{{"x", 1}, {"device", "iPhone/15"}}, 10), result);
    const auto requests = app.requests();
    ASSERT_EQ(requests.size(), 1u);
    const CLIRequest& request = requests[0];
    EXPECT_EQ(request.command, "tool");
    EXPECT_EQ(request.tool, "tap");
    EXPECT_EQ(request.arguments, R"({"device":"iPhone/15","x":1})");
    EXPECT_EQ(request.app, "/opt/tolvane");
    EXPECT_EQ(request.version, 1);
    EXPECT_TRUE(CLIChannel::isValidID(request.id));
    EXPECT_EQ(request.id, text::uppercased(request.id));
    EXPECT_EQ(request.enabled, std::nullopt);
}

TEST_F(ToolCallTest, RefusalsAndToolErrorsBecomeFailures) {
    struct Case {
        CLIResponse response;
        std::string message;
        std::string code;
        std::optional<std::string> toolCode;
        std::optional<bool> inputSent;
    };
    auto toolError = [](std::string text) {
        CLIToolResult result;
        result.text = std::move(text);
        result.isError = true;
        result.errorCode = "element_not_found";
        result.inputSent = false;
        return CLIAnsweringApp::toolAnswer({}, result);
    };
    const std::vector<Case> cases = {
        {toolError("Error: Error: no such element."), "Error: no such element.", "failed", "element_not_found", false},
        {toolError("No such element."), "No such element.", "failed", "element_not_found", false},
        {toolError("Error: The user declined it."), "The user declined it.", "not_approved", "element_not_found", false},
        {CLIResponse::failure("", "Declined in Tolvane: tap."), "Declined in Tolvane: tap.", "not_approved", {}, {}},
        {CLIResponse{}, "Tolvane couldn't run it. Update Tolvane.", "failed", {}, {}},
        // An older app refusing a request of a newer protocol.
        {CLIResponse::failure("", "This tolvane-cli is newer than the Tolvane that's running (1.0). Quit Tolvane and "
                                  "open it again to finish its update."),
         "This tolvane-cli is newer than the Tolvane that's running (1.0). Quit Tolvane and open it again to finish its "
         "update.",
         "failed", {}, {}},
    };
    for (const auto& c : cases) {
        answer = c.response;
        const auto failure = callFailure(json::object());
        expectFailure(failure, c.message, 1, c.code);
        if (!failure) continue;
        EXPECT_EQ(failure->toolCode, c.toolCode);
        EXPECT_EQ(failure->inputSent, c.inputSent);
    }
}

TEST_F(ToolCallTest, ArgumentsThatArentAJSONObjectAreNeverSent) {
    for (const json& arguments : {json::array({1}), json("x"), json{{"x", std::nan("")}}}) {
        expectFailure(callFailure(arguments), "Those arguments can't be sent to Tolvane.", 64, "invalid_arguments");
    }
    EXPECT_TRUE(app.requests().empty());
}

// The time limits on a manual clock, as the exchange client's tests drive
// them: each advance wakes its ticker once, and the test waits for the pass.
struct SessionTimes : SessionTest {
    std::shared_ptr<testing::PassCountingClock> clock = std::make_shared<testing::PassCountingClock>();
    SessionTimes() {
        // The session waits for the app in a task of its own.
        clock->callerName = "tolvane.cli-wait";
        Clock::setShared(clock);
    }
    ~SessionTimes() override { Clock::setShared(nullptr); }

    void advance(double seconds) {
        ASSERT_TRUE(clock->manual->waitForSleepers(1));
        const int before = clock->reads;
        clock->manual->advance(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
        ASSERT_TRUE(waitUntil([&] { return clock->reads > before; }));
    }

    // The call, in a task of its own; the test waits for its first look at
    // the clock (callHasBegun) before advancing, since its limits count from there.
    template <class Result>
    Task<Result> start(std::function<Result()> call) {
        readsBeforeCall = clock->reads;
        return Task<Result>::spawn([this, call] {
            clock->caller = std::this_thread::get_id();
            return call();
        });
    }
    bool callHasBegun() {
        return waitUntil([&] { return clock->reads > readsBeforeCall; });
    }
    int readsBeforeCall = 0;

    template <class Result>
    std::optional<CLIFailure> failureOf(Task<Result>& call) {
        if (!call.waitFor(std::chrono::seconds(20))) {
            ADD_FAILURE() << "the call went on past its limit";
            call.cancel();
            tolvane::testing::waitReady(call, "the cancelled call's end");
            return std::nullopt;
        }
        try {
            call.value();
        } catch (const CLIFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }
};

TEST_F(SessionTimes, AnUnclaimedRequestWaitsThirtySecondsAfterOpeningElseTen) {
    for (const bool justLaunched : {false, true}) {
        const AppSession session{CLIExchange(bundle, folder), "/opt/tolvane", justLaunched, std::nullopt};
        CLIRequest ping(CLIRequest::Command::ping, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        "0A1B2C3D-0000-4000-8000-00000000000" + std::string(justLaunched ? "2" : "3"));
        const auto file = CLIChannel::requestURL(ping.id, folder);
        auto call = start<CLIResponse>([&] { return session.send(ping, std::nullopt, 60); });
        ASSERT_TRUE(waitUntil([&] { return fs::exists(file); }));
        ASSERT_TRUE(callHasBegun());
        const double limit = justLaunched ? 30 : 10;
        advance(limit - 0.25);
        EXPECT_FALSE(call.waitFor(std::chrono::milliseconds(0))) << "ended before its claim limit";
        EXPECT_TRUE(fs::exists(file));
        advance(0.25);
        if (justLaunched)
            expectFailure(failureOf(call), "Tolvane didn't start in time. Check that it opened, then try again.", 69,
                          "no_answer");
        else
            expectFailure(failureOf(call),
                          "Tolvane is running but didn't answer. If it was just updated, quit it and open it again: "
                          "older versions have no command line.",
                          69, "no_answer");
        EXPECT_FALSE(fs::exists(file));
    }
}

// Text written by one thread and read by another while it writes: the call
// prints its note from its own waiting loop, after the clock read the test
// waits for, so the test waits for the text itself. No put area, so every
// write comes through the lock.
class SharedText : public std::streambuf {
  public:
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        std::lock_guard lock(mutex_);
        text_.push_back(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Every tool that may ask the user, whether the dispatcher asks with its
// name or the tool with a key of its own, and one that never does.
TEST_F(SessionTimes, ToolsThatMayAskForApprovalWaitLongerAndSaySo) {
    CLIAnsweringApp hanging(folder, [](const CLIRequest&) { return std::optional<CLIResponse>(); });
    const AppSession session{CLIExchange(bundle, folder), "/opt/tolvane", false, std::nullopt};
    for (const std::string tool : {"install_app", "app_files", "manage_emulator", "shut_down_simulator",
                                   "set_app_settings", "export_diagnostics", "set_automation", "tap"}) {
        SCOPED_TRACE(tool);
        SharedText noted;
        std::ostream errors(&noted);
        std::istringstream in;
        CLIConsole::Redirect redirect(out, errors, in);
        const std::size_t claimed = hanging.requests().size() + 1;
        auto call = start<CLIToolResult>([&] { return session.callTool(tool, json::object(), 1); });
        ASSERT_TRUE(waitUntil([&] { return hanging.requests().size() == claimed; }));
        ASSERT_TRUE(callHasBegun());
        advance(0.25);  // the call sees the claim
        const bool approval = tool != "tap";
        if (approval) {
            advance(3.75);
            EXPECT_EQ(noted.text(), "") << "no note before 4 seconds";
            advance(0.25);
            const std::string note = std::string(AppSession::approvalNote) + "\n";
            EXPECT_TRUE(waitUntil([&] { return noted.text() == note; })) << noted.text();
            advance(146.75);  // 150.75 seconds since the claim
            EXPECT_FALSE(call.waitFor(std::chrono::milliseconds(0))) << "ended before its own limit plus 150 s";
            advance(0.25);
        } else {
            advance(1);
        }
        expectFailure(failureOf(call), "Tolvane didn't answer in time.", 1, "timed_out");
        if (!approval) {
            EXPECT_EQ(noted.text(), "") << "no waiting note for " << tool;
        }
    }
}

}  // namespace
}  // namespace tolvane
