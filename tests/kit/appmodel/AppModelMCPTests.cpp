// The app model's MCP switch against a real server on a loopback port: the
// endpoint file at each step, a port that is taken, a new token, quick
// switching, and the gate and activity log as agents reach them over HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HeldPort.h"
#include "LoggedErrors.h"
#include "LoopbackListener.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ToolCallService.h"
#include "approvals/ActForUser.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/ApprovalGate.h"
#include "approvals/HandoffCenter.h"
#include "cli/CLIExchange.h"
#include "cli/CLIHost.h"
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"
#include "cliserver/CLIServer.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPClient.h"
#include "mcp/MCPClientError.h"
#include "mcp/MCPClientHTTPTransport.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTool.h"
#include "mcp/MCPToolList.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A socket listening on 127.0.0.1 at a port the system picked.
struct AppModelMCPListener {
    // -1 stands for no socket, and close() tests for it, so a listener closed by hand is not
    // closed a second time by the destructor.
    int fd = -1;
    std::uint16_t port = 0;
    // Leaves the port at zero in the zeroed address, which makes bind pick a free one, then
    // listens on it, so that another bind to the same address and port fails for as long as this
    // object lives.
    AppModelMCPListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
            throw std::runtime_error("no loopback port");
        // The address still holds port 0 at this point. getsockname fills in the port that bind
        // really gave, in network byte order, hence the ntohs below.
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~AppModelMCPListener() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        // Forgetting the descriptor matters because the system may hand the same number to the
        // next file or socket opened, which a second close would then shut.
        fd = -1;
    }
};

// One write of the endpoint file: what the model asked for, and the file
// as it was right after.
struct AppModelMCPWrite {
    std::optional<std::uint16_t> port;  // none while no server listens
    std::string token;
    bool enabled;
    // Null when the write failed, because there may be no file to read back then.
    nlohmann::json file;
};

// Member order matters here. The folder comes first because the paths are built from it, the
// environment and services are in place before a test makes the model, and the model comes last so
// that it is destroyed before what it uses.
struct AppModelMCPFixture : ::testing::Test {
    TempDir dir;
    // A folder the writer has to make, so its mode shows.
    std::filesystem::path endpointFile = dir / "support" / "mcp.json";
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", endpointFile.string()};
    // start() looks for simulator starts an earlier run left unfinished.
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv launchd{"TOLVANE_SIM_LAUNCHD_ROOT", (dir / "launchd").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Moves only when a test moves it, so a time the model recorded can be compared with now() for
    // equality.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<HandoffCenter> handoff = std::make_shared<HandoffCenter>();
    std::shared_ptr<ApprovalCenter> approvals = std::make_shared<ApprovalCenter>(defaults, clock);
    HeldPort held;  // the server's port, kept from everyone else
    // Taken from held, so it has to be declared after it. Tests compare against this member, and
    // the one that runs into a taken port assigns its own number here.
    std::uint16_t port = held.port();
    std::vector<AppModelMCPWrite> writes;
    std::vector<std::string> events;
    std::unique_ptr<AppModel> model;

    // Runs before the test body, so the port is in the settings by the time makeModel() builds the
    // model from them. A test that wants another port overrides it before that call.
    void SetUp() override { defaults->set("mcpPort", port); }

    // Builds the model but doesn't start it, so a test can still add its hooks and settings. The
    // model's endpoint writer is wrapped to record its writes, which has to happen before start(),
    // since that already writes the file once.
    void makeModel(bool headless = false) {
        AppModel::Services services;
        services.defaults = defaults;
        services.clock = clock;
        services.handoff = handoff;
        services.approvals = approvals;
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.appmodel-mcp-test"});
        model = std::make_unique<AppModel>(headless, std::move(services));
        // Keeps the real writer. The wrapper calls this copy; calling through the member instead
        // would reach the wrapper again and never end.
        auto write = model->mcp().writeEndpoint;
        model->mcp().writeEndpoint = [this, write](auto listening, const std::string& token, bool enabled) {
            auto failure = write(listening, token, enabled);
            // Reads the file back at once, as the next write replaces it. After a failed write it
            // records null instead, since reading a missing file would break the test inside the
            // hook.
            writes.push_back({listening, token, enabled, failure ? nlohmann::json() : endpointJSON()});
            return failure;
        };
        model->settingChanged = [this](const std::string& name, const nlohmann::json&) { events.push_back(name); };
    }

    // Shutting down finishes later and reports through a callback, so the main queue has to be
    // served until it arrives; only then is the model destroyed. A test that already reset its
    // model skips this part, which also makes a second call harmless.
    void TearDown() override {
        if (model) {
            bool stopped = false;
            model->shutDown([&] { stopped = true; });
            EXPECT_TRUE(MainQueue::runUntil([&] { return stopped; }, std::chrono::seconds(20)));
            model.reset();
        }
        // Runs what is still queued while the fixture's members exist, since posted closures may
        // refer to them. The handoff center is cleared after that, so none of this work finds it
        // gone.
        MainQueue::drain();
        HandoffCenter::install(nullptr);
    }

    // A start ends with either a server or an error. Accepting both lets a failed start end the
    // wait at once, rather than after the full 20 seconds, and the test then checks which one it
    // got.
    bool settled() { return model->mcp().mcpServer() || model->mcp().mcpError().get(); }
    bool waitSettled() { return MainQueue::runUntil([&] { return settled(); }, std::chrono::seconds(20)); }

    // Runs body on a worker while this thread, the main thread, keeps serving
    // the main queue.
    template <class T, class F>
    T offMain(F body) {
        // Waiting on the task directly would block the main thread, and with it the main queue
        // work that the body may be waiting for, such as an answer to an approval. Asking with a
        // zero timeout between queue runs avoids that deadlock.
        auto task = Task<T>::spawn(std::move(body));
        EXPECT_TRUE(MainQueue::runUntil([&] { return task.waitFor(std::chrono::milliseconds(0)); },
                                        std::chrono::seconds(30)));
        return task.value();
    }

    // The token is copied into the header closure, so a client can go on presenting an old token
    // after the model has made a new one. The URL is read from the model at the time of the call.
    std::shared_ptr<MCPClientHTTPTransport> transport(const std::string& token) {
        MCPClientHTTPTransport::Options options;
        options.url = model->mcp().mcpURL();
        options.timeout = std::chrono::seconds(20);
        options.requestHeaders = [token] {
            return MCPClientHTTPTransport::Headers{{"Authorization", "Bearer " + token}};
        };
        return std::make_shared<MCPClientHTTPTransport>(options);
    }

    // Whether a client with this token gets through the handshake.
    bool handshakes(const std::string& token) {
        return offMain<bool>([this, token] {
            MCPClient client(transport(token), {"appmodel-test", "1.0", ""});
            try {
                client.initialize();
                return true;
            } catch (const MCPClientError& error) {
                // Only a 401 means that the token was refused. Other failures are thrown on, so a
                // server that is down or broken can't pass for one that turned the token away.
                if (error.httpStatus() == 401) return false;
                throw;
            }
        });
    }

    // Reads the disk on each call, so two calls around a change see different contents. It throws
    // when the file is missing or isn't JSON.
    nlohmann::json endpointJSON() { return nlohmann::json::parse(readFile(endpointFile)); }
};

// Follows four writes in order: the stop at start-up, the switch to on before anything listens,
// the server once it serves, and the switch to off. Only the third one names a port.
TEST_F(AppModelMCPFixture, SwitchingOnAndOffWritesTheEndpointFileAtEachStepAndServesInBetween) {
    makeModel();
    // Nothing happens before the app has started.
    model->setMcpEnabled(false);
    EXPECT_TRUE(writes.empty());

    model->start();
    ASSERT_EQ(writes.size(), 1u);  // the stop at start-up: the file exists even with MCP off
    EXPECT_FALSE(writes[0].enabled);
    // A port is named only while a server of this process listens on it, so
    // the file never leads a client to whatever else holds it.
    EXPECT_EQ(writes[0].port, std::nullopt);
    EXPECT_FALSE(writes[0].file.contains("port") || writes[0].file.contains("url")) << writes[0].file;
    // On a JSON object that isn't const, a missing key reads as null, so a file without a pid
    // fails this comparison rather than throwing.
    EXPECT_EQ(writes[0].file["pid"], ::getpid());
    EXPECT_EQ(writes[0].token, model->mcpToken().get());
    EXPECT_FALSE(model->mcp().mcpServer());
    // The file holds the token, so only its owner may read it. The folder was made by the writer,
    // and its mode of 0700 keeps other users out as well.
    EXPECT_EQ(modeOf(endpointFile), 0600u);
    EXPECT_EQ(modeOf(endpointFile.parent_path()), 0700u);
    EXPECT_EQ(endpointJSON()["enabled"], false);

    model->setMcpEnabled(true);
    // Checked without running the main queue in between, so this write has to happen inside
    // setMcpEnabled() itself.
    ASSERT_EQ(writes.size(), 2u);  // before it listens: no port yet
    EXPECT_TRUE(writes[1].enabled);
    EXPECT_EQ(writes[1].port, std::nullopt);
    EXPECT_FALSE(writes[1].file.contains("port") || writes[1].file.contains("url")) << writes[1].file;
    ASSERT_TRUE(waitSettled());
    ASSERT_TRUE(model->mcp().mcpServer()) << *model->mcp().mcpError().get();
    ASSERT_EQ(writes.size(), 3u);  // once it serves, after the tool list
    EXPECT_TRUE(writes[2].enabled);
    EXPECT_EQ(writes[2].port, port);
    EXPECT_EQ(writes[2].file["port"], port);
    // The cached list is the serving server's: the app's agent tools, under
    // the server's identity.
    const auto cached = MCPToolList::read(endpointFile);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, model->mcp().mcpServer()->toolList());
    EXPECT_EQ(cached->name, "tolvane");
    EXPECT_FALSE(cached->tools.empty());
    EXPECT_EQ(modeOf(endpointFile), 0600u);
    const auto file = endpointJSON();
    EXPECT_EQ(file["url"], "http://127.0.0.1:" + std::to_string(port) + "/mcp");
    EXPECT_EQ(file["token"], model->mcpToken().get());
    EXPECT_EQ(file["pid"], ::getpid());
    // With MCP on, the status says enabled and running, with the port, the URL and no error. After
    // switching off below, the first two turn false while port and URL stay, so those two fields
    // alone don't mean that something answers there.
    EXPECT_EQ(model->mcp().mcpStatus(),
              (CLIMCPStatus{true, true, port, model->mcp().mcpURL(), std::nullopt}));
    EXPECT_TRUE(handshakes(model->mcpToken().get()));

    bool stopped = false;
    model->setMcpEnabled(false);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_FALSE(writes[3].enabled);
    EXPECT_FALSE(writes[3].file.contains("port") || writes[3].file.contains("url")) << writes[3].file;
    // The model lets go of its server at once, but the port may take longer to be released, so
    // this says nothing yet about whether the port still answers.
    EXPECT_FALSE(model->mcp().mcpServer());
    EXPECT_EQ(model->mcp().mcpStatus(),
              (CLIMCPStatus{false, false, port, model->mcp().mcpURL(), std::nullopt}));
    // MCP is already off. This second stop is made for its callback, which setMcpEnabled() doesn't
    // offer and which tells when the port can be checked.
    model->mcp().stopMCPServer([&] { stopped = true; });
    ASSERT_TRUE(MainQueue::runUntil([&] { return stopped; }, std::chrono::seconds(20)));
    EXPECT_FALSE(loopbackPortAnswers(port));
    EXPECT_EQ(endpointJSON()["enabled"], false);
}

// A start whose endpoint file can't be written (a full disk, a folder gone
// bad) serves anyway, says why nobody can find it, and writes the file on a
// later tick once it can: an agent never stays with an older copy naming a
// dead process and a port nobody serves. So is the tool list beside it, which
// agents read while the app doesn't run. Each failure is logged once, not at
// every try.
TEST_F(AppModelMCPFixture, AnEndpointFileThatCannotBeWrittenIsWrittenOnceItCan) {
    // Begins collecting before the model starts, so that the first failure is among the lines
    // counted below.
    tolvane::testing::LoggedErrors logged;
    // A plain file where the folder belongs makes creating the folder fail for every user, root
    // included, which taking away permissions would not do.
    writeFile(endpointFile.parent_path(), "in the way");  // its folder can't be made
    makeModel(true);
    model->start();
    ASSERT_TRUE(waitSettled());
    ASSERT_TRUE(model->mcp().mcpServer()) << *model->mcp().mcpError().get();
    const auto problem = model->mcp().mcpEndpointProblem().get();
    ASSERT_TRUE(problem);
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The
    // message has to name the real endpoint file, followed by the reason.
    EXPECT_EQ(problem->rfind("could not write " + endpointFile.string() + ": ", 0), 0u) << *problem;
    EXPECT_EQ(problem->find(".tmp"), std::string::npos) << "no temporary file's name: " << *problem;

    // Two more tries with the file still in the way. They must neither change the problem shown
    // nor add a line to the log.
    model->tick();
    model->tick();
    EXPECT_EQ(model->mcp().mcpEndpointProblem().get(), problem) << "still in the way";
    const auto toolList = MCPToolList::url(endpointFile);
    // Counts the log lines for each of the two files. The start and both ticks have failed by now,
    // so logging at every try would give more than 1, and a failure never logged would leave its
    // file out of the map.
    std::map<std::string, int> said;
    for (const auto& line : logged.lines())
        for (const auto& file : {endpointFile, toolList})
            if (line.find("could not write " + file.string() + ": ") != std::string::npos) ++said[file.string()];
    EXPECT_EQ(said, (std::map<std::string, int>{{endpointFile.string(), 1}, {toolList.string(), 1}}));
    EXPECT_FALSE(MCPToolList::read(endpointFile));
    // Clears the way by removing the plain file. The next tick alone has to make the folder and
    // write both files; the server isn't restarted.
    std::filesystem::remove(endpointFile.parent_path());
    model->tick();
    EXPECT_FALSE(model->mcp().mcpEndpointProblem().get());
    const auto list = MCPToolList::read(endpointFile);
    ASSERT_TRUE(list) << "the tool list is written once it can be";
    EXPECT_EQ(*list, model->mcp().mcpServer()->toolList());
    const auto file = endpointJSON();
    EXPECT_EQ(file["port"], port);
    EXPECT_EQ(file["pid"], ::getpid());
    EXPECT_EQ(file["enabled"], true);
    EXPECT_EQ(file["token"], model->mcpToken().get());
    const auto before = writes.size();
    model->tick();
    EXPECT_EQ(writes.size(), before) << "once written, no tick writes it again";
}

// The setting is never turned on here, so being enabled comes from the headless flag alone. The
// first write says so already, where a model with a window and MCP off begins with a write that
// says disabled.
TEST_F(AppModelMCPFixture, HeadlessServesWithTheSettingOffAndSaysEnabled) {
    makeModel(true);
    model->start();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(writes[0].enabled);
    ASSERT_TRUE(waitSettled());
    ASSERT_TRUE(model->mcp().mcpServer());
    EXPECT_FALSE(model->mcpEnabled().get());
    EXPECT_EQ(endpointJSON()["enabled"], true);
    EXPECT_TRUE(model->mcp().mcpStatus().enabled);
    EXPECT_TRUE(model->mcp().mcpStatus().running);
}

// A run on a port the system picks names the port the server got wherever
// it tells it: the endpoint file, the status and the URL.
TEST_F(AppModelMCPFixture, APortPickedByTheSystemIsTheOneEverythingNames) {
    // SetUp has stored a real port under the same key, so the argument's 0 has to win over the
    // stored value. Port 0 asks the system to pick one.
    defaults->setArguments({{"mcpPort", 0}});
    makeModel(true);
    model->start();
    ASSERT_TRUE(waitSettled());
    ASSERT_TRUE(model->mcp().mcpServer());
    const auto got = model->mcp().mcpServer()->port();
    EXPECT_NE(got, 0);
    EXPECT_EQ(endpointJSON()["port"], got);
    EXPECT_EQ(model->mcp().mcpStatus().port, got);
    EXPECT_EQ(model->mcp().mcpStatus().url, "http://127.0.0.1:" + std::to_string(got) + "/mcp");
    EXPECT_EQ(model->mcp().mcpURL(), model->mcp().mcpStatus().url);
}

TEST_F(AppModelMCPFixture, APortInUseLeavesNoServerAnErrorAndAnEndpointThatIsNotEnabled) {
    // Stays in scope for the whole test, so the port is still taken whenever the model tries to
    // listen on it.
    AppModelMCPListener taken;
    defaults->set("mcpPort", taken.port);
    // Replaces the fixture's port as well, because the expected message below is built from it.
    port = taken.port;
    defaults->set("mcpEnabled", true);
    makeModel();
    model->start();
    ASSERT_TRUE(waitSettled());
    EXPECT_FALSE(model->mcp().mcpServer());
    const auto error = model->mcp().mcpError().get().value_or("");
    const std::string expected = "MCP server could not start on port " + std::to_string(port) + ": ";
    // Compares only the beginning, as the reason after the colon comes from the system. A missing
    // error was turned into an empty string above, so it fails here rather than being
    // dereferenced.
    EXPECT_EQ(error.substr(0, expected.size()), expected);
    EXPECT_GT(error.size(), expected.size());  // the listener's reason
    // Begun enabled, then told that nothing serves, so that no client waits.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_TRUE(writes[0].enabled);
    EXPECT_FALSE(writes[1].enabled);
    EXPECT_EQ(endpointJSON()["enabled"], false);
    // Another program holds the port: no write ever led a client there
    // with this run's token.
    for (const auto& write : writes) {
        EXPECT_EQ(write.port, std::nullopt);
        EXPECT_FALSE(write.file.contains("port") || write.file.contains("url")) << write.file;
    }
    // The list is cached only once a server serves, so a start that failed leaves none behind.
    EXPECT_FALSE(std::filesystem::exists(MCPToolList::url(endpointFile)));
    const auto status = model->mcp().mcpStatus();
    // The status and the file differ on purpose here: the status reports the setting, which is
    // still on, together with the error, while the file tells clients that there is nothing to
    // connect to.
    EXPECT_TRUE(status.enabled);
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.error, error);
    // Switching off clears the error.
    model->setMcpEnabled(false);
    EXPECT_EQ(model->mcp().mcpError().get(), std::nullopt);
}

TEST_F(AppModelMCPFixture, ANewTokenIsDemandedAtOnceWithoutARestart) {
    defaults->set("mcpEnabled", true);
    makeModel();
    model->start();
    ASSERT_TRUE(waitSettled());
    // Held so that the pointer can be compared after the token changes. The same object still
    // being there shows that the server was not replaced.
    auto server = model->mcp().mcpServer();
    ASSERT_TRUE(server);
    const auto old = model->mcpToken().get();
    // Shows that the old token worked before the change, so its refusal later can only come from
    // the new one.
    ASSERT_TRUE(handshakes(old));

    std::vector<std::string> told;
    auto watch = model->mcpToken().changed().connect([&](const std::string& token) { told.push_back(token); });
    model->mcp().newMCPToken();
    const auto fresh = model->mcpToken().get();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh.size(), 64u);
    // Exactly one notice, carrying the new token: a listener is neither missed nor told twice.
    EXPECT_EQ(told, std::vector<std::string>{fresh});
    EXPECT_EQ(model->mcp().mcpServer(), server);
    EXPECT_EQ(endpointJSON()["token"], fresh);
    EXPECT_EQ(endpointJSON()["enabled"], true);
    EXPECT_EQ(endpointJSON()["port"], port) << "the serving server's";
    EXPECT_EQ(modeOf(endpointFile), 0600u);
    // False here means a 401 in particular, so the server is still answering and turns down just
    // this token.
    EXPECT_FALSE(handshakes(old));
    EXPECT_TRUE(handshakes(fresh));
}

TEST_F(AppModelMCPFixture, SwitchingOffAndOnQuicklyEndsWithOneServerOnThePort) {
    makeModel();
    model->start();
    model->setMcpEnabled(true);
    // No main queue work runs between these three calls, so the second one meets a start that
    // hasn't finished. Cancelling it must not look like a failed start, which would leave an error
    // to show.
    model->setMcpEnabled(false);  // the start still waits: cancelled, no error
    EXPECT_EQ(model->mcp().mcpError().get(), std::nullopt);
    model->setMcpEnabled(true);  // listens only once the first server let go
    ASSERT_TRUE(waitSettled());
    ASSERT_TRUE(model->mcp().mcpServer()) << *model->mcp().mcpError().get();
    EXPECT_EQ(model->mcp().mcpServer()->port(), port);
    EXPECT_TRUE(handshakes(model->mcpToken().get()));
    // Start-up, on, off and on make at least four writes. The exact number isn't fixed here; what
    // counts is that the last one says enabled.
    ASSERT_GE(writes.size(), 4u);
    EXPECT_TRUE(writes.back().enabled);
}

TEST_F(AppModelMCPFixture, TheCommandLineSwitchAssignsOnlyADifferentValue) {
    defaults->set("mcpEnabled", true);
    makeModel();
    // The setting already holds true, so nothing is assigned and no event is sent. Assigning it
    // regardless would report a change that the user never made.
    model->mcp().setMCPEnabled(true);
    EXPECT_TRUE(events.empty());
    model->mcp().setMCPEnabled(false);
    EXPECT_EQ(events, std::vector<std::string>{"mcp_server"});
    EXPECT_EQ(defaults->boolean("mcpEnabled"), false);

    model->startCLIServer();
    auto server = model->commandLine();
    ASSERT_TRUE(server);
    // A second start has to keep the server that is there, which the pointer comparison shows.
    model->startCLIServer();
    EXPECT_EQ(model->commandLine(), server);
    EXPECT_TRUE(server->isStarted());
    EXPECT_EQ(server->appInfo().pid, ::getpid());
    EXPECT_EQ(server->appInfo().headless, false);
    ASSERT_TRUE(server->host());
    EXPECT_EQ(server->host()->mcpStatus(), model->mcp().mcpStatus());
    // Goes through the host, the way a request from the command line does, and has to end up in
    // the same setting as the direct call above.
    server->host()->setMCPEnabled(true);
    EXPECT_TRUE(model->mcpEnabled().get());
}

// The model as the CLI server's host, reached through a real exchange
// folder by the tool's own client.
TEST_F(AppModelMCPFixture, CommandLineCallsAskTheUserInTheToolsWordsAndAreLoggedLikeAgents) {
    // Keeps the exchange inside the test's own folder. It is set before the command line server
    // starts, so that server and client meet there.
    ScopedEnv folder{"TOLVANE_CLI_DIR", (dir / "cli").string()};
    makeModel();
    model->start();
    model->startCLIServer();
    const auto server = model->commandLine();
    std::vector<std::string> seen;
    model->toolCalls().onActivity = [&](const MCPActivity& row) {
        seen.push_back(row.tool + " " + row.client.value_or(""));
    };
    std::vector<std::string> asked;
    approvals->onAsk = [&](const ApprovalCenter::Request& request) {
        asked.push_back(request.question.key);
        // Answers from the main queue, after onAsk has returned, rather than from inside it. The
        // id is copied because the request is only a reference that may be gone by then. The first
        // false declines.
        MainQueue::post([this, id = request.id] { approvals->answer(id, false, false); });
    };
    auto send = [&](const CLIRequest& request) {
        // Sent from a worker, because the server and the approval both need the main queue while
        // the client waits for its answer.
        return offMain<CLIResponse>(
            [&] { return CLIExchange(server->bundleID(), server->directory()).send(request, 20, 60); });
    };
    const auto answer = send(CLIRequest(CLIRequest::Command::tool, server->appURL().string(), "get_clipboard", "{}",
                                        std::nullopt, Uuid::random().string()));
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.error);
    // The second argument picks the wording for the command line. The test with an MCP client
    // passes false for the same text, so the two kinds of caller are told of a refusal in
    // different words.
    EXPECT_NE(answer.error->find(ApprovalGate::declinedText("get_clipboard", true)), std::string::npos)
        << *answer.error;
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(answer.result->errorCode, "notApproved");
    EXPECT_EQ(asked, std::vector<std::string>{"get_clipboard"});

    // The row is added through the main queue and may come after the answer, so the test waits for
    // it before looking.
    ASSERT_TRUE(MainQueue::runUntil([&] { return model->toolCalls().activity().get().size() == 1; }));
    EXPECT_EQ(seen, std::vector<std::string>{"get_clipboard tolvane-cli"});
    EXPECT_TRUE(model->toolCalls().activity().get()[0].isError);
    const auto activity = send(CLIRequest(CLIRequest::Command::activity, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, Uuid::random().string()));
    ASSERT_TRUE(activity.ok && activity.calls);
    ASSERT_EQ(activity.calls->size(), 1u);
    // The same row as the command line sees it: the client's name comes back as agent and isError
    // as failed. A declined call counts as failed.
    EXPECT_EQ(activity.calls->at(0).tool, "get_clipboard");
    EXPECT_EQ(activity.calls->at(0).agent, "tolvane-cli");
    EXPECT_TRUE(activity.calls->at(0).failed);
}

TEST_F(AppModelMCPFixture, AHeadlessAppKeepsItsMCPServerWhenTheCommandLineSwitchesItOff) {
    ScopedEnv folder{"TOLVANE_CLI_DIR", (dir / "cli").string()};
    defaults->set("mcpEnabled", true);
    makeModel(true);
    // start() is not called, so no MCP server runs here. The status in the answer comes from the
    // settings and the headless flag alone, and the port is the configured one.
    model->startCLIServer();
    const auto server = model->commandLine();
    // The false is the new value for the switch; the fields before it belong to other commands and
    // stay empty.
    CLIRequest off(CLIRequest::Command::mcpSet, std::nullopt, std::nullopt, std::nullopt, false,
                   Uuid::random().string());
    const auto answer = offMain<CLIResponse>(
        [&] { return CLIExchange(server->bundleID(), server->directory()).send(off, 20, 60); });
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(defaults->boolean("mcpEnabled"), false) << "the setting is stored";
    ASSERT_TRUE(answer.mcp);
    EXPECT_TRUE(answer.mcp->enabled) << "headless, it serves anyway";
    EXPECT_EQ(answer.mcp->port, port);
    EXPECT_EQ(answer.mcp->url, "http://127.0.0.1:" + std::to_string(port) + "/mcp");
    ASSERT_TRUE(answer.app);
    EXPECT_EQ(answer.app->headless, true);
}

TEST_F(AppModelMCPFixture, ACommandLineCallStillUnderWayWhenTheAppQuitsIsRefusedRatherThanWaved) {
    makeModel();
    model->startCLIServer();
    // Keeps the host beyond the model, as a call still under way would. All the checks below are
    // made after the model is gone.
    const auto host = model->commandLine()->host();
    ASSERT_TRUE(host);
    bool stopped = false;
    model->shutDown([&] { stopped = true; });
    ASSERT_TRUE(MainQueue::runUntil([&] { return stopped; }, std::chrono::seconds(20)));
    model.reset();
    // A returned text is a refusal, so a tool call that arrives too late is turned down with a
    // reason. An empty answer would let it run without anyone having been asked.
    EXPECT_EQ(host->authorizeToolCall({"get_clipboard", ""}), "Tolvane is quitting.");
    EXPECT_TRUE(host->recordedCalls().empty());
    // The recorded calls can come back empty, but a made-up status would be wrong, so asking for
    // it throws.
    EXPECT_THROW(host->mcpStatus(), TolvaneError);
}

// Two calls to the same tool, the first declined and the second allowed, followed from the client
// through the gate and the user's answer to the activity rows.
TEST_F(AppModelMCPFixture, AgentsCallsPassTheGateAndComeBackAsActivityRows) {
    defaults->set("mcpEnabled", true);
    makeModel();
    int shown = 0;
    model->toolCalls().showApprovals = [&] { ++shown; };
    std::vector<std::string> seen;
    model->toolCalls().onActivity = [&](const MCPActivity& row) { seen.push_back(row.tool); };
    model->start();
    ASSERT_TRUE(waitSettled());
    auto server = model->mcp().mcpServer();
    ASSERT_TRUE(server);
    // A tool that asks the gate with a risky key of its own before acting,
    // as the device tools do.
    std::weak_ptr<MCPServer> weak = server;
    // The server owns the tool, so the handler holds it only weakly; a strong pointer would make
    // the two keep each other alive. The gate is asked with install_app while the tool is called
    // appmodel_probe, which shows that the question uses the gate's key and the activity row the
    // tool's name.
    server->registerTool(MCPTool("appmodel_probe", "Probes.", nlohmann::json::object(), {}, {}, false,
                                 [weak](const nlohmann::json&) -> std::vector<MCPContent> {
                                     auto owner = weak.lock();
                                     // The gate waits for the user and returns a text only when
                                     // the call is refused. Thrown as an error, that text reaches
                                     // the agent as a result marked isError.
                                     if (auto refusal = owner->toolGate({"install_app", "bundle=x.app"}))
                                         throw TolvaneError(*refusal);
                                     return {MCPContent::makeText("installed")};
                                 }));
    // The user declines the first request and allows the second.
    int asked = 0;
    approvals->onAsk = [&](const ApprovalCenter::Request& request) {
        EXPECT_EQ(request.question.key, "install_app");
        EXPECT_EQ(request.question.summary, "bundle=x.app");
        // The first request makes asked 1, so allow is false; the second makes it 2, so allow is
        // true.
        const bool allow = ++asked == 2;
        MainQueue::post([this, id = request.id, allow] { approvals->answer(id, allow, false); });
    };
    const auto token = model->mcpToken().get();
    auto call = [&] {
        // Each call uses a client of its own with its own handshake, so the second doesn't lean on
        // anything the first left open.
        return offMain<MCPClientCallResult>([this, token] {
            MCPClient client(transport(token), {"appmodel-test", "1.0", ""});
            client.initialize();
            return client.callTool("appmodel_probe", nlohmann::json::object());
        });
    };
    const auto denied = call();
    EXPECT_TRUE(denied.isError);
    EXPECT_NE(denied.content.at(0)["text"].get<std::string>().find(ApprovalGate::declinedText("install_app", false)),
              std::string::npos);
    const auto allowed = call();
    EXPECT_FALSE(allowed.isError);
    EXPECT_EQ(allowed.content.at(0)["text"], "installed");
    // Once for each question, whether it was then allowed or declined.
    EXPECT_EQ(shown, 2);

    ASSERT_TRUE(MainQueue::runUntil([&] { return model->toolCalls().activity().get().size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"appmodel_probe", "appmodel_probe"}));
    EXPECT_FALSE(model->toolCalls().activity().get()[0].isError);  // newest first
    EXPECT_TRUE(model->toolCalls().activity().get()[1].isError);
    // The manual clock was never moved, so the recorded time has to equal now() exactly.
    EXPECT_EQ(model->toolCalls().lastToolCall, clock->now());
}

TEST_F(AppModelMCPFixture, EachAgentAndEachFinishedCallIsToldForUsageEvents) {
    defaults->set("mcpEnabled", true);
    makeModel();
    std::vector<std::string> agents;
    std::vector<std::pair<std::string, bool>> calls;
    // Both hooks are set before start(), so they are in place before a client can connect.
    model->agentConnectedReported = [&](const std::string& client) { agents.push_back(client); };
    model->toolCallReported = [&](const std::string& tool, bool failed) { calls.emplace_back(tool, failed); };
    model->start();
    ASSERT_TRUE(waitSettled());
    auto server = model->mcp().mcpServer();
    ASSERT_TRUE(server);
    // The handler throws, so the call has to be reported with its tool name and failed set to
    // true.
    server->registerTool(MCPTool("appmodel_fails", "Fails.", nlohmann::json::object(), {}, {}, false,
                                 [](const nlohmann::json&) -> std::vector<MCPContent> {
                                     throw TolvaneError(std::string("no"));
                                 }));
    const auto token = model->mcpToken().get();
    offMain<MCPClientCallResult>([this, token] {
        MCPClient client(transport(token), {"Claude Code", "2.0", ""});
        client.initialize();
        return client.callTool("appmodel_fails", nlohmann::json::object());
    });
    // The two reports may arrive separately, so the test waits for both. The comparisons below
    // then also fail if either came twice.
    ASSERT_TRUE(MainQueue::runUntil([&] { return !agents.empty() && !calls.empty(); }));
    EXPECT_EQ(agents, std::vector<std::string>{"Claude Code"});
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{"appmodel_fails", true}}));
}

}  // namespace

// A call still running when its server stops is answered with why: the app
// quitting tells the agent to call again once the app runs again; the user
// turning MCP off says the server stopped, and nothing of a restart.
TEST_F(AppModelMCPFixture, ACallCutShortSaysWhetherTheAppQuitOrTheServerWasTurnedOff) {
    // One way of stopping and the exact answer the agent must get for it. The flag quit chooses
    // between shutting down the app and turning the setting off.
    struct Case {
        const char* name;
        bool quit;
        const char* answer;
    };
    const Case cases[] = {
        {"quit", true,
         "Tolvane is quitting: this call was stopped before it finished. Call it again once Tolvane runs again."},
        {"turned off", false, "Tolvane's MCP server stopped: this call was stopped before it finished."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again in each round, because turning MCP off in one would leave it off for the next.
        // Both rounds use the same port, so each has to end with its server fully stopped.
        defaults->set("mcpEnabled", true);
        makeModel();
        model->start();
        ASSERT_TRUE(waitSettled());
        auto server = model->mcp().mcpServer();
        ASSERT_TRUE(server);
        // A tool that runs until it is cancelled, as the device tools do.
        auto entered = std::make_shared<std::promise<void>>();
        server->registerTool(MCPTool("appmodel_wait", "Waits.", nlohmann::json::object(), {}, {}, false,
                                     [entered](const nlohmann::json&) -> std::vector<MCPContent> {
                                         // Tells the test that the call has reached the tool. A
                                         // promise can be fulfilled only once, so each round makes
                                         // a new one and calls the tool once.
                                         entered->set_value();
                                         // Longer than the 30 seconds the test waits for the
                                         // answer, so a call that isn't cancelled can't pass by
                                         // simply finishing.
                                         this_task::sleep(std::chrono::seconds(60));
                                         return {MCPContent::makeText("finished")};
                                     }));
        const auto token = model->mcpToken().get();
        // The agent reads the error its call was answered with.
        auto call = Task<std::string>::spawn([this, token]() -> std::string {
            // Runs in a task of its own rather than through offMain(), which would return only
            // after the call has ended; the test has to stop the server while it is running.
            MCPClient client(transport(token), {"appmodel-test", "1.0", ""});
            client.initialize();
            try {
                client.callTool("appmodel_wait", nlohmann::json::object());
                return "answered";
            } catch (const JSONRPCException& error) {
                // A call cut short is answered with a protocol error, which the client throws, not
                // with a result marked isError. Returning "answered" above makes the comparison
                // fail if a result does come back.
                return error.what();
            }
        });
        auto running = entered->get_future();
        // Stopping before the tool has begun would test a call that never started, so the main
        // queue is served until the handler has signalled.
        ASSERT_TRUE(MainQueue::runUntil(
            [&] { return running.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
            std::chrono::seconds(30)));
        bool stopped = false;
        if (c.quit)
            model->shutDown([&] { stopped = true; });
        else
            model->setMcpEnabled(false);
        // The answer has to arrive while the stop is under way, so it is awaited before the model
        // is destroyed.
        ASSERT_TRUE(MainQueue::runUntil([&] { return call.waitFor(std::chrono::milliseconds(0)); },
                                        std::chrono::seconds(30)));
        EXPECT_EQ(call.value(), c.answer);
        // When quitting, shutDown() has already been called, so only its callback is awaited
        // before the model goes.
        if (c.quit) {
            ASSERT_TRUE(MainQueue::runUntil([&] { return stopped; }, std::chrono::seconds(20)));
            model.reset();
        } else {
            // Only the server was turned off, so the fixture's own cleanup shuts the app down and
            // resets the model. The automatic TearDown at the end of the test then finds no model
            // and skips that step.
            TearDown();
        }
        MainQueue::drain();
    }
}
