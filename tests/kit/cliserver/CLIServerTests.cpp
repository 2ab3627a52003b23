// The app's CLI server in one process: the real exchange client on a worker
// thread sends through a real exchange folder to a started server, whose
// host is a test host over the fake agent host and scripted engines, while
// the test's thread serves as the main thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CLIChannel.h"
#include "cli/CLIExchange.h"
#include "cli/CLIHost.h"
#include "cli/CLINotifications.h"
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"
#include "cliserver/CLIServer.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPContent.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPToolList.h"
#include "media/RGBAImage.h"
#include "support/FakeAgentHost.h"
#include "support/PictureOnlySurface.h"
#include "support/ScopedManualClock.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"
#include "tools/ToolTable.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

// The names of request and response notifications are built from this, so the server, the exchange
// client and a test that posts by hand must all use the same value.
constexpr const char* bundle = "com.vantorel.tolvane.cliserver-test";
// The two differ in their last character, index 35 of 36, which SetUp uses to name them Phone A
// and Phone B.
constexpr const char* phoneA = "6D1B2C3A-0000-4000-8000-00000000000A";
constexpr const char* phoneB = "6D1B2C3A-0000-4000-8000-00000000000B";

using StillSurface = testing::StillPictureSurface;

// A booted phone whose mirror shows a plain grey picture.
class StillEngine : public testing::ScriptedEngine {
  public:
    // The member still has a default initializer, which runs before this body, so the surface
    // already exists when the picture is put on it.
    explicit StillEngine(DeviceRecord record) : ScriptedEngine(std::move(record)) {
        auto picture = std::make_shared<RGBAImage>();
        picture->width = 60;
        picture->height = 120;
        // Sized by bytesPerRow and not by width, so the buffer fits whatever row length the image
        // type reports.
        picture->pixels.assign(picture->bytesPerRow() * 120, 128);
        still->picture = picture;
    }
    std::shared_ptr<StillSurface> still = std::make_shared<StillSurface>();
    std::shared_ptr<MirrorSurface> surface() const override { return still; }
    // The same 60 by 120 as the picture, so a point on the screen is one pixel of the picture.
    Size screenSize() override { return Size{60, 120}; }
};

// The app as the server sees it: answers as a test sets them, and what the
// server told it. Touched on the main thread, as the server promises; only
// the gate runs on the request's own thread.
class TestCLIHost : public CLIHost {
  public:
    std::shared_ptr<testing::FakeAgentHost> agents = std::make_shared<testing::FakeAgentHost>();
    // Starts switched off and not running. A test changes it before the server starts, or through
    // setMCPEnabled.
    CLIMCPStatus status{false, false, 47823, "http://127.0.0.1:47823/mcp", std::nullopt};
    std::vector<FlowRecordedCall> calls;
    std::vector<MCPActivity> recorded;
    std::vector<bool> switched;
    // Refusals by gate key; the gate notes every key it is asked.
    std::map<std::string, std::string> refusals;
    // Needs its lock because request threads add to it while the test's thread reads it.
    Protected<std::vector<std::string>> asked;
    // When set, the gate waits for it before it answers.
    std::shared_future<void> gateOpens;
    // Set just before the gate blocks, so a test can be sure a call is under way before it sends
    // the next one.
    std::atomic<bool> gateWaiting{false};

    std::shared_ptr<AgentHost> agentHost() override { return agents; }
    // Returning nullopt lets the call run; a returned sentence refuses it and becomes part of the
    // answer.
    std::optional<std::string> authorizeToolCall(const ApprovalQuestion& question) override {
        const auto& [key, summary] = question;
        EXPECT_FALSE(MainQueue::isMainThread()) << "the gate may wait for the user";
        // Noted before the wait below, so asked also counts calls that are still held at the gate.
        // The test of the running-request cap depends on this order.
        asked.write([&](std::vector<std::string>& keys) { keys.push_back(key + " " + summary); });
        if (gateOpens.valid()) {
            gateWaiting = true;
            tolvane::testing::waitReady(gateOpens, "the test's opening of the gate");
        }
        // Looks the key up without inserting, because several request threads may be here at once.
        // The map has no lock, so a test fills it before it starts the server.
        auto found = refusals.find(key);
        if (found == refusals.end()) return std::nullopt;
        return found->second;
    }
    void record(const MCPActivity& row) override {
        EXPECT_TRUE(MainQueue::isMainThread());
        recorded.push_back(row);
    }
    CLIMCPStatus mcpStatus() override {
        EXPECT_TRUE(MainQueue::isMainThread());
        return status;
    }
    void setMCPEnabled(bool enabled) override {
        EXPECT_TRUE(MainQueue::isMainThread());
        switched.push_back(enabled);
        status.enabled = enabled;  // the server comes up later
    }
    std::vector<FlowRecordedCall> recordedCalls() override { return calls; }
    // Old iPad is the one removed device.
    std::vector<std::string> addedBack;
    CLIToolResult addBack(const std::string& device) override {
        EXPECT_TRUE(MainQueue::isMainThread());
        // An empty name asks for the list of removed devices and must not count as adding one
        // back.
        if (device.empty()) {
            CLIToolResult listing;
            listing.text = "Off the list: Old iPad (IPAD-1).";
            return listing;
        }
        // The name is compared as it arrives, in lower case, so this also shows that the server
        // passes the caller's text on unchanged. The throw stands for a host that finds no match;
        // the server has to turn it into an answer.
        if (device != "old ipad")
            throw TolvaneError("No removed device matches \"" + device + "\".", ToolErrorCode::notFound,
                               false);
        addedBack.push_back(device);
        CLIToolResult result;
        result.text = "Added Old iPad back to Tolvane's list.";
        result.device = CLIToolResult::Device{"Old iPad", "IPAD-1"};
        return result;
    }
};

// Gives each test its own folders, two booted phones and a host, but no running server. A test
// calls startServer itself once the host's answers, the gate or the exchange folder are as it
// wants them.
struct CLIServerFixture : ::testing::Test {
    // Comes first because the paths and the environment below are built from it, and so it is also
    // destroyed last, after everything that uses the folder.
    TempDir dir;
    // SetUp doesn't create this one, which lets a test put a link at its path before the server
    // starts.
    fs::path exchange = dir / "cli";
    fs::path app = dir / "prefix";
    // Screenshots of command-line calls go to the user's runtime folder.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "tmp").string()};
    std::shared_ptr<TestCLIHost> host = std::make_shared<TestCLIHost>();
    std::shared_ptr<CLIServer> server;

    void SetUp() override {
        fs::create_directories(app / "bin");
        fs::create_directories(dir / "tmp");
        for (const char* udid : {phoneA, phoneB}) {
            // The record is used twice: the host lists it, and the engine stored under the same
            // udid is built from it.
            auto record = testing::bootedPhoneRecord(udid, std::string("Phone ") + udid[35]);
            host->agents->records.push_back(record);
            host->agents->engines[udid] = std::make_shared<StillEngine>(record);
        }
        // Calls that name no device act on phone A unless select_device has chosen another.
        host->agents->selected = phoneA;
    }

    void TearDown() override {
        // The server goes first, then the blocks already queued are run while the host and the
        // folders still exist. Left in the queue, they could run during a later test.
        server.reset();
        MainQueue::drain();
    }

    // The version 9.1 is the one quoted in the refusal sentences below, and the process id is real
    // because the server lives in the test's own process.
    CLIAppInfo info() const { return CLIAppInfo{"9.1", "91", static_cast<std::int32_t>(::getpid()), app.string(), false}; }

    void startServer(CLIWatching watching = CLIWatching::automatic) {
        server = std::make_shared<CLIServer>(host, bundle, app, exchange, info());
        server->start(watching);
    }

    // Sends through the real client on a worker while this thread runs the
    // main loop.
    CLIResponse send(const CLIRequest& request, double claimTimeout = 20) {
        // Carries the answer, or the exception, from the worker to this thread.
        std::promise<CLIResponse> answer;
        auto future = answer.get_future();
        // The client blocks until it is answered, and the server needs the main thread to ask its
        // host. Sending from this thread would leave the main queue unserved and the request
        // without an answer.
        tolvane::testing::EndingThread worker([&] {
            try {
                answer.set_value(CLIExchange(bundle, exchange).send(request, claimTimeout, 60));
            } catch (...) {
                // An exception that left the thread would end the program. Stored here, it is
                // thrown again by future.get() in the test.
                answer.set_exception(std::current_exception());
            }
            // An empty block wakes the main loop, so it looks at the future again as soon as the
            // result is there.
            MainQueue::post([] {});
        });
        // Longer than the client's own limits, 20 seconds to be claimed plus 60 to be answered, so
        // with the default claim timeout the client's error arrives before this wait ends.
        MainQueue::runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                            std::chrono::seconds(90));
        worker.join();
        return future.get();
    }

    CLIResponse call(const std::string& tool, const json& arguments = json::object()) {
        // Names this app's folder, so the request is addressed to this copy; the arguments travel
        // as JSON text.
        return send(CLIRequest(CLIRequest::Command::tool, app.string(), tool, arguments.dump(), std::nullopt,
                               Uuid::random().string()));
    }

    static CLIRequest plain(CLIRequest::Command command) {
        // Without an app path the request is for whichever copy hears it. The fresh identifier
        // keeps the answers of different requests apart.
        return CLIRequest(command, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Uuid::random().string());
    }

    // Puts a request file in place as the tool does (whole, by a rename),
    // bypassing the client, and announces it.
    void drop(const std::string& id, const std::string& bytes, mode_t mode = 0600) {
        CLIChannel::prepare(exchange);
        const auto temp = exchange / ("." + Uuid::random().string() + ".tmp");
        // The process's umask may remove bits from the mode given here, for example 0660 becomes
        // 0640 under 022. The fchmod below sets the exact bits, which the test of file modes
        // relies on.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::fchmod(fd, mode);
        ::close(fd);
        // The file appears under its request name in one step and complete, so the server can't
        // read half of it. The rename is also the announcement; no post follows.
        fs::rename(temp, CLIChannel::requestURL(id, exchange));
    }

    // Waits for the answer to a dropped request and takes it away.
    std::optional<CLIResponse> answerTo(const std::string& id) {
        const auto file = CLIChannel::responseURL(id, exchange);
        // Keeps running the main queue while it waits, since the server may need it to produce the
        // answer. After 20 seconds without a file the result is nullopt, which callers assert on.
        if (!MainQueue::runUntil([&] { return fs::exists(file); }, std::chrono::seconds(20))) return std::nullopt;
        auto response = CLIChannel::read<CLIResponse>(file);
        // Taken away as the real client would do, so a response file found later must come from
        // someone else.
        fs::remove(file);
        return response;
    }

    bool waitOnMain(const std::function<bool()>& pred) { return MainQueue::runUntil(pred, std::chrono::seconds(20)); }
};

TEST_F(CLIServerFixture, PingAnswersWithTheRunningAppAndItsMCPServer) {
    // The ping has to carry the host's whole status, so an error is set to show that it comes
    // along.
    host->status.error = "Port 47823 is taken.";
    startServer();
    const auto answer = send(plain(CLIRequest::Command::ping));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.error, std::nullopt);
    EXPECT_EQ(answer.app, info());
    EXPECT_EQ(answer.mcp, host->status);
    // The log is shared by the whole process and other lines may follow the ping's, so the test
    // searches the recent lines instead of reading the last one.
    const auto lines = Log::recent(50);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with("tolvane-cli: ping"); }));
}

TEST_F(CLIServerFixture, TheAppFormNamesItsBundleItsNumbersAndThisProcess) {
    // This form of the constructor is given no exchange folder; the variable supplies it.
    ScopedEnv folder{"TOLVANE_CLI_DIR", exchange.string()};
    const CLIServer made(host, CLIBundle{"", app, "", ""}, true);
    EXPECT_EQ(made.bundleID(), "com.vantorel.tolvane");
    EXPECT_EQ(made.directory(), exchange);
    EXPECT_EQ(made.appURL(), app);
    EXPECT_EQ(made.appInfo(), (CLIAppInfo{"?", "?", static_cast<std::int32_t>(::getpid()), app.string(), true}));
}

TEST_F(CLIServerFixture, RequestsTheAppCantServeAreRefusedInItsOwnWords) {
    startServer();
    // Takes the request by value, changes the copy and returns it, so each row of the table can be
    // written in one place.
    auto with = [](CLIRequest request, auto change) {
        change(request);
        return request;
    };
    struct Case {
        const char* what;
        CLIRequest request;
        std::string error;
    };
    const auto tool = [](std::optional<std::string> name, std::optional<std::string> arguments) {
        return CLIRequest(CLIRequest::Command::tool, std::nullopt, std::move(name), std::move(arguments), std::nullopt,
                          Uuid::random().string());
    };
    // The first row asks for ping, which the app knows, and is still refused: a newer version is
    // enough. The lists and numbers are valid JSON but no objects, so they get the same sentence
    // as text that doesn't parse.
    const Case cases[] = {
        {"a newer tool, whatever it asks",
         with(plain(CLIRequest::Command::ping), [](CLIRequest& r) { r.version = 2; }),
         "This tolvane-cli is newer than the Tolvane that's running (9.1). Quit Tolvane and open it again to finish "
         "its update."},
        {"a command in other letter case", with(plain(CLIRequest::Command::ping), [](CLIRequest& r) { r.command = "Ping"; }),
         "Tolvane 9.1 doesn't know “Ping”. Update Tolvane."},
        {"a command of a newer tool", with(plain(CLIRequest::Command::ping), [](CLIRequest& r) { r.command = "flows"; }),
         "Tolvane 9.1 doesn't know “flows”. Update Tolvane."},
        {"a switch without a side", plain(CLIRequest::Command::mcpSet),
         "Say whether to turn the MCP server on or off."},
        {"a tool call without a tool", tool(std::nullopt, "{}"), "Name the tool to run."},
        {"a tool call with an empty name", tool("", "{}"), "Name the tool to run."},
        {"arguments that are a list", tool("list_devices", "[1]"), "The arguments aren't a JSON object."},
        {"arguments that are a number", tool("list_devices", "7"), "The arguments aren't a JSON object."},
        {"arguments that aren't JSON", tool("list_devices", "{\"a\":"), "The arguments aren't a JSON object."},
    };
    for (const auto& c : cases) {
        const auto answer = send(c.request);
        EXPECT_FALSE(answer.ok) << c.what;
        EXPECT_EQ(answer.error, c.error) << c.what;
        EXPECT_EQ(answer.app, info()) << c.what;
        // A request refused before any tool ran has no result, unlike a tool call that failed.
        EXPECT_EQ(answer.result, std::nullopt) << c.what;
    }
    // The gate is asked for tool calls, so an empty list shows that the bad arguments were caught
    // before approval was sought.
    EXPECT_TRUE(host->asked.get().empty()) << "nothing refused here reached a tool";
}

TEST_F(CLIServerFixture, ARemovedDeviceIsAddedBackByNameAndAMissOneIsAnsweredWithItsCode) {
    startServer();
    auto request = plain(CLIRequest::Command::addBack);
    request.device = "old ipad";
    const auto added = send(request);
    ASSERT_TRUE(added.ok) << added.error.value_or("");
    ASSERT_TRUE(added.result);
    EXPECT_EQ(added.result->text, "Added Old iPad back to Tolvane's list.");
    EXPECT_EQ(added.result->device, (CLIToolResult::Device{"Old iPad", "IPAD-1"}));
    EXPECT_EQ(host->addedBack, std::vector<std::string>{"old ipad"});

    request = plain(CLIRequest::Command::addBack);
    request.device = "desk iphone";
    // The error thrown by the host on the main thread comes back as an answer: its sentence as the
    // error, and its code and input flag in the result.
    const auto missed = send(request);
    EXPECT_FALSE(missed.ok);
    EXPECT_EQ(missed.error, "No removed device matches \"desk iphone\".");
    ASSERT_TRUE(missed.result);
    EXPECT_TRUE(missed.result->isError);
    EXPECT_EQ(missed.result->errorCode, "notFound");
    EXPECT_EQ(missed.result->inputSent, false);
    EXPECT_EQ(host->addedBack.size(), 1u);

    // Without a name, or with an empty one: the host lists what's off the list.
    for (const auto& named : std::vector<std::optional<std::string>>{std::nullopt, ""}) {
        request = plain(CLIRequest::Command::addBack);
        // The host's method takes a plain string, so a missing name has to reach it as an empty
        // one, which asks for the list.
        request.device = named;
        const auto listed = send(request);
        ASSERT_TRUE(listed.ok) << listed.error.value_or("");
        ASSERT_TRUE(listed.result);
        EXPECT_EQ(listed.result->text, "Off the list: Old iPad (IPAD-1).");
    }
    EXPECT_EQ(host->addedBack.size(), 1u);
}

TEST_F(CLIServerFixture, ARequestForAQuittingAppIsRefused) {
    startServer();
    std::weak_ptr<TestCLIHost> weak = host;
    host.reset();
    // Proves that the server holds its host weakly. With a strong reference in the server the host
    // would still be alive here, and the ping would be answered as usual.
    ASSERT_TRUE(weak.expired());
    const auto answer = send(plain(CLIRequest::Command::ping));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Tolvane is quitting.");
}

TEST_F(CLIServerFixture, AToolCallRunsTheRealHandlerAndLeavesItsRecordAsData) {
    startServer();
    const auto answer = call("list_devices");
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    ASSERT_TRUE(answer.result);
    EXPECT_FALSE(answer.result->isError);
    EXPECT_NE(answer.result->text.find("Phone A"), std::string::npos) << answer.result->text;
    // The data is JSON in a string and must be parsed again before its fields can be looked at.
    ASSERT_TRUE(answer.result->data);
    const auto data = json::parse(*answer.result->data);
    ASSERT_TRUE(data.contains("devices")) << data.dump();
    EXPECT_EQ(data["devices"].size(), 2u);
    EXPECT_EQ(answer.result->images, std::nullopt);
    EXPECT_EQ(answer.result->errorCode, std::nullopt);
    EXPECT_EQ(answer.result->inputSent, std::nullopt);

    // The call is in the app's activity log under the tool's own name.
    ASSERT_TRUE(waitOnMain([&] { return host->recorded.size() == 1; }));
    // The row may reach the host after the answer has reached the caller, which is why the test
    // waits for it before reading index 0.
    EXPECT_EQ(host->recorded[0].tool, "list_devices");
    EXPECT_EQ(host->recorded[0].client, "tolvane-cli");
    // One call asks the gate once, and the question starts with the tool's name.
    ASSERT_EQ(host->asked.get().size(), 1u);
    EXPECT_TRUE(host->asked.get()[0].starts_with("list_devices"));
}

TEST_F(CLIServerFixture, ScreenshotsComeBackAsFilesOfTheirOwn) {
    startServer();
    // Built by hand and not with call(), because the picture's file name contains the request's
    // identifier.
    const auto request = CLIRequest(CLIRequest::Command::tool, std::nullopt, "take_screenshot", "", std::nullopt,
                                    Uuid::random().string());
    const auto answer = send(request);
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    ASSERT_TRUE(answer.result && answer.result->images);
    ASSERT_EQ(answer.result->images->size(), 1u);
    const fs::path image = answer.result->images->at(0);
    // The expected path is the runtime folder, then tolvane-cli, then the request's identifier
    // with the picture's number and an ending for its type.
    EXPECT_EQ(image, dir / "tmp" / "tolvane-cli" / (request.id + "-1.jpg"));
    EXPECT_EQ(answer.result->text.find("couldn't save"), std::string::npos) << answer.result->text;
    const auto bytes = testing::readFile(image);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF) << "a JPEG, written as the tool made it";
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    // The picture shows a device's screen, so file and folder are open to their owner alone.
    EXPECT_EQ(testing::modeOf(image), 0600u);
    EXPECT_EQ(testing::modeOf(image.parent_path()), 0700u);
    EXPECT_EQ(answer.result->device, (CLIToolResult::Device{"Phone A", phoneA}));
}

TEST_F(CLIServerFixture, ImagesAreNumberedInOrderAndNamedByType) {
    const std::string id = Uuid::random().string();
    // Numbers count saved pictures, not contents. The text takes none, the first PNG is 1, the
    // JPEG fails at 2, the next PNG takes that 2, and the last picture is 3. Its type, image/webp,
    // is saved with the ending jpg.
    const std::vector<MCPContent> contents{
        MCPContent::makeText("three pictures"),
        MCPContent::makeImage({0x89, 'P', 'N', 'G'}, "image/png"),
        MCPContent::makeImage({0xFF, 0xD8, 0xFF}, "image/jpeg"),
        MCPContent::makeImage({0x89, 'P', 'N', 'G', 2}, "image/png"),
        MCPContent::makeImage({1, 2, 3}, "image/webp"),
    };
    const auto folder = dir / "tmp" / "tolvane-cli";
    // The JPEG's place is taken by a folder: it is skipped, and the next
    // picture takes its number.
    fs::create_directories(folder / (id + "-2.jpg") / "inside");
    const auto saved = CLIServer::saveImages(contents, id).paths;
    ASSERT_EQ(saved, (std::vector<std::string>{(folder / (id + "-1.png")).string(), (folder / (id + "-2.png")).string(),
                                               (folder / (id + "-3.jpg")).string()}));
    EXPECT_EQ(testing::readFile(saved[2]), std::string("\x01\x02\x03"));
    // The hex escape ends at the P, which is no hex digit, so the literal is the byte 0x89
    // followed by PNG.
    EXPECT_EQ(testing::readFile(saved[0]), std::string("\x89PNG"));
}

TEST_F(CLIServerFixture, ImagesGoToAFolderOfThisUsersOwnOrTheAnswerSaysWhyNot) {
    // Without a runtime folder the images go to the shared temporary folder,
    // under a name of this user's own.
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", (dir / "shared").string());
    fs::create_directories(dir / "shared");
    // The temporary folder is shared between users, so the effective user id in the name keeps
    // their folders apart.
    const auto folder = dir / "shared" / ("tolvane-cli-" + std::to_string(::geteuid()));
    EXPECT_EQ(CLIServer::imageFolder(), folder);
    const auto saved = CLIServer::saveImages({MCPContent::makeImage({1}, "image/png")}, "a");
    EXPECT_EQ(saved.paths, (std::vector<std::string>{(folder / "a-1.png").string()}));
    EXPECT_EQ(saved.failure, std::nullopt);
    // The folder didn't exist before, so saveImages made it with this mode itself.
    EXPECT_EQ(testing::modeOf(folder), 0700u);
    // Frees the name, so that the link below can take it.
    fs::remove_all(folder);

    // Someone planted a link at the folder's name: the pictures don't
    // follow it, and the call says why there are none.
    const auto elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fs::create_directory_symlink(elsewhere, folder);
    startServer();
    const auto answer = call("take_screenshot");
    // The screenshot itself worked, so the call stays ok. The lost picture shows in two places
    // only: there are no images, and the text gains a sentence with the reason.
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    ASSERT_TRUE(answer.result);
    EXPECT_FALSE(answer.result->images);
    EXPECT_NE(answer.result->text.find("\nTolvane couldn't save an image. The image folder is a symbolic link (" +
                                       folder.string() + ")."),
              std::string::npos)
        << answer.result->text;
    // An empty target shows that nothing was written through the link, and the mode below that
    // nothing was changed through it: tightening the folder's mode would have turned 0755 into
    // 0700.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(testing::modeOf(elsewhere), 0755u);
}

TEST_F(CLIServerFixture, AnUnknownToolFailsWithItsCodeAndTheCallsText) {
    startServer();
    const auto answer = call("no_such_tool");
    // The name is looked up as part of the call, so this failure has a result with a code, where a
    // request without any tool name has none. The error repeats the result's text.
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Unknown tool: no_such_tool");
    ASSERT_TRUE(answer.result);
    EXPECT_TRUE(answer.result->isError);
    EXPECT_EQ(answer.result->text, "Unknown tool: no_such_tool");
    EXPECT_EQ(answer.result->errorCode, "unknownTool");
    EXPECT_EQ(answer.result->inputSent, false);
}

TEST_F(CLIServerFixture, TheSelectedDeviceServesLaterCallsUntilItGoes) {
    startServer();
    // A failing selection leaves everything as it was.
    auto failed = call("select_device", {{"device", "Nowhere Phone"}});
    EXPECT_FALSE(failed.ok);
    // The selection may be stored only after the handler succeeded; storing the argument up front
    // would leave a device here that doesn't exist.
    EXPECT_EQ(server->selectedUDID(), std::nullopt);

    auto chosen = call("select_device", {{"device", phoneB}});
    ASSERT_TRUE(chosen.ok) << chosen.error.value_or("");
    EXPECT_EQ(server->selectedUDID(), phoneB);
    // The app's own selection moves back; the command line keeps its own.
    host->agents->selected = phoneA;
    // Names no device, so the result tells which selection was used: the server's own phone B and
    // not the app's phone A.
    auto shot = call("take_screenshot");
    ASSERT_TRUE(shot.ok) << shot.error.value_or("");
    EXPECT_EQ(shot.result->device, (CLIToolResult::Device{"Phone B", phoneB}));

    // Phone B leaves the app: the next call forgets it and acts on the app's
    // selection, and so do the calls after it.
    host->agents->records.pop_back();
    // SetUp added phone B last, so it is the one that was popped. The call must fall back to the
    // app's selection instead of failing on a device that is gone.
    shot = call("take_screenshot");
    ASSERT_TRUE(shot.ok) << shot.error.value_or("");
    EXPECT_EQ(shot.result->device, (CLIToolResult::Device{"Phone A", phoneA}));
    // The choice is dropped, not just passed over, so phone B would not be picked up again if it
    // came back.
    EXPECT_EQ(server->selectedUDID(), std::nullopt);
}

TEST_F(CLIServerFixture, ARefusedApprovalEndsTheCallWithTheHostsSentenceAndNoAction) {
    // The key is the tool's name, the same key the gate is asked with.
    host->refusals["select_device"] = "Declined in Tolvane: select_device didn't run.";
    startServer();
    const auto answer = call("select_device", {{"device", phoneB}});
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.error);
    EXPECT_NE(answer.error->find("Declined in Tolvane: select_device didn't run."), std::string::npos) << *answer.error;
    EXPECT_EQ(answer.result->errorCode, "notApproved");
    // The handler would have moved the app's selection to phone B, so an unchanged value shows
    // that it didn't run.
    EXPECT_EQ(host->agents->selected, phoneA) << "the handler never ran";
    EXPECT_EQ(server->selectedUDID(), std::nullopt);
    ASSERT_EQ(host->asked.get().size(), 1u);
    // The question includes the argument, so the user can see which device the call is about
    // before deciding.
    EXPECT_NE(host->asked.get()[0].find(phoneB), std::string::npos) << host->asked.get()[0];
    // A refused call is logged like an agent's.
    ASSERT_TRUE(waitOnMain([&] { return host->recorded.size() == 1; }));
    EXPECT_TRUE(host->recorded[0].isError);
}

TEST_F(CLIServerFixture, ARequestWaitingForApprovalDoesntHoldUpTheOthers) {
    std::promise<void> open;
    // Until the promise is set, calls that reach the gate stop there. The future is shared because
    // several calls may wait for the same opening.
    host->gateOpens = open.get_future().share();
    startServer();
    std::promise<CLIResponse> slow;
    // The fixture's send() returns only after its own request is answered, so the held call needs
    // a worker of its own next to it.
    tolvane::testing::EndingThread worker([&] {
        try {
            slow.set_value(CLIExchange(bundle, exchange)
                               .send(CLIRequest(CLIRequest::Command::tool, std::nullopt, "list_devices", "{}",
                                                std::nullopt, Uuid::random().string()),
                                     20, 60));
        } catch (...) {
            slow.set_exception(std::current_exception());
        }
        MainQueue::post([] {});
    });
    // Without this wait the ping might go out before the tool call has reached the gate, and the
    // test would prove nothing.
    ASSERT_TRUE(waitOnMain([&] { return host->gateWaiting.load(); }));
    // A ping doesn't pass the gate, so it can be answered although the gate is still shut. A
    // server that handled one request at a time would let it time out.
    const auto ping = send(plain(CLIRequest::Command::ping));
    EXPECT_TRUE(ping.ok) << "answered while the tool call waits";
    open.set_value();
    // The promise keeps its value, so it makes no difference whether the worker has set it
    // already.
    auto future = slow.get_future();
    MainQueue::runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        std::chrono::seconds(60));
    worker.join();
    EXPECT_TRUE(future.get().ok);
}

// A call the tool gave up on (its time ran out while the app still worked)
// is answered into a folder nobody reads any more: the app removes that
// answer and the tool's mark, and leaves the answers of callers that wait.
TEST_F(CLIServerFixture, AnAnswerThatComesAfterTheToolGaveUpIsRemoved) {
    std::promise<void> open;
    host->gateOpens = open.get_future().share();
    startServer();
    const auto id = Uuid::random().string();
    // Holds the client's own error. An answer and any other exception both give nullopt, and
    // either one fails the assertion below.
    std::promise<std::optional<CLIExchangeError>> ended;
    tolvane::testing::EndingThread worker([&] {
        try {
            // The request may take 20 seconds to be claimed but only half a second to be answered.
            // The gate stays shut for longer than that, so the client is sure to give up after its
            // claim.
            CLIExchange(bundle, exchange)
                .send(CLIRequest(CLIRequest::Command::tool, std::nullopt, "list_devices", "{}", std::nullopt, id), 20,
                      0.5);
            ended.set_value(std::nullopt);
        } catch (const CLIExchangeError& error) {
            ended.set_value(error);
        } catch (...) {
            ended.set_value(std::nullopt);
        }
        MainQueue::post([] {});
    });
    auto future = ended.get_future();
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(60)));
    worker.join();
    const auto error = future.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CLIExchangeError::Kind::timedOut);
    const auto mark = CLIChannel::waitingURL(id, exchange);
    // The mark must still be there at this point, because it is how the app learns that the caller
    // has gone.
    EXPECT_TRUE(fs::exists(mark)) << "the tool leaves its mark, unlocked, for the answer that may still come";
    EXPECT_TRUE(CLIChannel::callerGaveUp(id, exchange));

    // Only now does the held call finish and produce the answer that nobody waits for.
    open.set_value();
    // The mark goes once the late answer was dealt with.
    EXPECT_TRUE(waitOnMain([&] { return !fs::exists(mark); }));
    EXPECT_FALSE(fs::exists(CLIChannel::responseURL(id, exchange)));

    // A caller that waits gets its answer, and leaves nothing behind.
    const auto ping = send(plain(CLIRequest::Command::ping));
    EXPECT_TRUE(ping.ok);
    // Covers both requests: the late answer and its mark were removed by the app, and the ping's
    // files are gone as well.
    EXPECT_TRUE(fs::is_empty(exchange)) << "no answer, request or mark left";
}

TEST_F(CLIServerFixture, ToolsSwitchAndActivityAnswerFromTheHost) {
    FlowRecordedCall recorded;
    recorded.tool = "tap";
    recorded.arguments = "{\"x\":1}";
    host->calls = {recorded};
    startServer();

    const auto tools = send(plain(CLIRequest::Command::tools));
    ASSERT_TRUE(tools.ok && tools.tools);
    // Registers the same tools on a second server and compares with that list, so a tool added
    // later needs no change here.
    auto check = MCPServer::create(0, "", "tolvane", "9.1", "");
    TolvaneTools::registerTools(check, host->agents);
    const auto listed = check->toolList().tools;
    ASSERT_EQ(tools.tools->size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(tools.tools->at(i).name, listed[i]["name"]);
        // Parsed before comparing, so the order of keys in the text doesn't matter; the next line
        // checks the text itself.
        EXPECT_EQ(json::parse(tools.tools->at(i).inputSchema), listed[i]["inputSchema"]);
        EXPECT_EQ(tools.tools->at(i).inputSchema.find('\n'), std::string::npos) << "compact";
    }

    auto on = plain(CLIRequest::Command::mcpSet);
    on.enabled = true;
    const auto switched = send(on);
    ASSERT_TRUE(switched.ok);
    EXPECT_EQ(host->switched, std::vector<bool>{true});
    ASSERT_TRUE(switched.mcp);
    // The test host sets enabled inside the switch, so the server has to read the status after it
    // has switched, not before.
    EXPECT_TRUE(switched.mcp->enabled);
    EXPECT_FALSE(switched.mcp->running) << "it starts in the background";

    const auto activity = send(plain(CLIRequest::Command::activity));
    ASSERT_TRUE(activity.ok);
    EXPECT_EQ(activity.calls, host->calls);
}

TEST(CLIServerToolInfo, ADefinitionWithoutDescriptionOrSchemaStillListsTheTool) {
    const auto bare = CLIServer::toolInfo({{"name", "bare"}});
    EXPECT_EQ(bare, (CLIToolInfo{"bare", "", "{}"}));
    const auto full = CLIServer::toolInfo(
        {{"name", "tap"}, {"description", "Taps."}, {"inputSchema", {{"type", "object"}, {"properties", json::object()}}}});
    EXPECT_EQ(full.description, "Taps.");
    EXPECT_EQ(json::parse(full.inputSchema), (json{{"type", "object"}, {"properties", json::object()}}));
}

TEST_F(CLIServerFixture, AnUnreadableRequestIsClaimedAndAnsweredWithoutTheApp) {
    startServer();
    const auto id = Uuid::random().string();
    // The text can't be decoded, so the identifier for the answer has to come from the file's
    // name.
    drop(id, "{not json");
    const auto answer = answerTo(id);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "Tolvane 9.1 couldn't read this request. Update Tolvane.");
    // Unlike the refusals further up, this answer says nothing about the app.
    EXPECT_EQ(answer->app, std::nullopt);
    // The request was claimed although it was unreadable. Left in place, it would be found again
    // at each later look into the folder.
    EXPECT_FALSE(fs::exists(CLIChannel::requestURL(id, exchange)));
}

TEST_F(CLIServerFixture, ARequestFileOthersCouldWriteOrALinkIsNeverRun) {
    startServer();
    // Each would select phone B if it ran.
    const auto request = [](const std::string& id) {
        // The identifier inside matches the file's name and the call is valid, so the file's mode
        // or the link is the only reason left to refuse it.
        return CLIChannel::encode(json(CLIRequest(CLIRequest::Command::tool, std::nullopt, "select_device",
                                                  json{{"device", phoneB}}.dump(), std::nullopt, id)));
    };
    // Any access beyond the owner's is refused: 0644 lets others read, 0660 opens the file to the
    // group and 0606 to everyone else. The other tests drop their files with 0600.
    for (const mode_t mode : {0644, 0660, 0606}) {
        const auto id = Uuid::random().string();
        drop(id, request(id), mode);
        const auto answer = answerTo(id);
        ASSERT_TRUE(answer) << std::oct << mode;
        EXPECT_EQ(answer->error, "Tolvane 9.1 couldn't read this request. Update Tolvane.") << std::oct << mode;
    }
    const auto id = Uuid::random().string();
    const auto target = dir / "planted.json";
    testing::writeFile(target, request(id));
    // Gives the target the mode an honest request has, so the link alone must cause the refusal.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, CLIChannel::requestURL(id, exchange));
    // The link is made in place and not renamed there, so it is announced by hand.
    CLINotifications::post(exchange, CLIChannel::requestName(bundle), id);
    const auto answer = answerTo(id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, "Tolvane 9.1 couldn't read this request. Update Tolvane.");
    EXPECT_TRUE(fs::exists(target)) << "the link went, not what it points at";

    // Neither the gate nor a handler saw any of these requests, and both selections are as they
    // were.
    EXPECT_TRUE(host->asked.get().empty());
    EXPECT_EQ(host->agents->selected, phoneA);
    EXPECT_EQ(server->selectedUDID(), std::nullopt);
}

TEST_F(CLIServerFixture, RequestsForAnotherCopyOrUnderAnotherIDStayWhereTheyAre) {
    startServer();
    const auto other = dir / "other-prefix";
    fs::create_directories(other);
    // A second path to the same folder, used below to show that the app's path is compared after
    // links are resolved.
    fs::create_directory_symlink(app, dir / "link-to-prefix");

    const auto forOther = Uuid::random().string();
    drop(forOther, CLIChannel::encode(json(CLIRequest(CLIRequest::Command::ping, other.string(), std::nullopt,
                                                      std::nullopt, std::nullopt, forOther))));
    const auto misnamed = Uuid::random().string();
    // The request inside draws its own random identifier, so it differs from the name the file is
    // given.
    drop(misnamed, CLIChannel::encode(json(plain(CLIRequest::Command::ping))));

    // Answered in the order they came, so once these are answered the two
    // above have been looked at.
    for (const std::string& path : {(dir / "link-to-prefix").string(), std::string()}) {
        auto ping = plain(CLIRequest::Command::ping);
        ping.app = path;
        EXPECT_TRUE(send(ping).ok) << "app \"" << path << "\"";
    }
    // Both files stay unclaimed and unanswered: another copy may still be waiting for its own, and
    // taking it would leave that caller without the right app.
    EXPECT_TRUE(fs::exists(CLIChannel::requestURL(forOther, exchange)));
    EXPECT_TRUE(fs::exists(CLIChannel::requestURL(misnamed, exchange)));
    EXPECT_FALSE(fs::exists(CLIChannel::responseURL(forOther, exchange)));
    EXPECT_FALSE(fs::exists(CLIChannel::responseURL(misnamed, exchange)));
}

TEST_F(CLIServerFixture, AnOtherCopyTakesNothingTheFirstClaimed) {
    startServer();
    // Shares the folder with the first server but is never started, so it acts only when handle is
    // called below.
    auto second = std::make_shared<CLIServer>(host, bundle, app, exchange, info());
    const auto id = Uuid::random().string();
    drop(id, CLIChannel::encode(json(CLIRequest(CLIRequest::Command::ping, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, id))));
    // This also removes the response file, so one that is found at the end could only come from
    // the second server.
    ASSERT_TRUE(answerTo(id));
    // The file is gone: the other copy finds nothing to claim or answer.
    second->handle(id);
    // Runs whatever handle may have queued, so a wrong answer would have been written before the
    // check.
    MainQueue::drain();
    EXPECT_FALSE(fs::exists(CLIChannel::responseURL(id, exchange)));
}

TEST_F(CLIServerFixture, StartingSweepsEntriesOlderThanAnHourAndMarksLeftBehindOnce) {
    // File times are set against this clock, which stands still. With a moving clock the file of
    // exactly 3600 seconds would already be older when the sweep looks at it.
    testing::ScopedManualClock clock;
    CLIChannel::prepare(exchange);
    // Writes a file and moves its times back by the given number of seconds; the nanoseconds are
    // cleared, so ages are whole seconds.
    auto aged = [&](const std::string& name, int seconds) {
        const auto file = exchange / name;
        testing::writeFile(file, "{}");
        const auto when = clock->now() - std::chrono::seconds(seconds);
        const auto since = when.time_since_epoch();
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        times[0].tv_nsec = times[1].tv_nsec = 0;
        EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        return file;
    };
    const auto old = aged(Uuid::random().string() + ".response.json", 3601);
    const auto temp = aged("." + Uuid::random().string() + ".tmp", 7200);
    const auto hour = aged(Uuid::random().string() + ".request.json", 3600);
    // Old, but none of the exchange's own: a file, a near miss, a folder.
    const auto notes = aged("notes", 7200);
    const auto nearMiss = aged(Uuid::random().string() + ".request.json.bak", 7200);
    fs::create_directory(exchange / (Uuid::random().string() + ".response.json"));
    // Waiting marks: one a caller left behind (its app ended while it
    // waited), young or old, goes; one a caller still holds stays.
    const auto leftNow = aged(Uuid::random().string() + ".waiting", 0);
    const auto leftLongAgo = aged(Uuid::random().string() + ".waiting", 3 * 3600);
    const auto held = aged(Uuid::random().string() + ".waiting", 3 * 3600);
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A flock belongs to the open file, not to the process, so the server's own attempt on this
    // mark conflicts with it even though both run in one process.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    startServer(CLIWatching::polling);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(leftNow));
    EXPECT_FALSE(fs::exists(leftLongAgo));
    EXPECT_TRUE(fs::exists(held)) << "its caller still waits";
    ::close(holder);
    EXPECT_TRUE(fs::exists(hour)) << "exactly an hour is not older";
    EXPECT_TRUE(fs::exists(notes)) << "only the exchange's own files are swept";
    EXPECT_TRUE(fs::exists(nearMiss));
    // What remains is the hour-old request, notes, the near miss, the folder with a response's
    // name and the held mark.
    EXPECT_EQ(std::distance(fs::directory_iterator(exchange), fs::directory_iterator()), 5);

    // Well over an hour old, so a second sweep would remove it.
    const auto later = aged(Uuid::random().string() + ".response.json", 9000);
    server->start(CLIWatching::polling);
    EXPECT_TRUE(fs::exists(later)) << "the second start does nothing";
    EXPECT_TRUE(server->isStarted());
    server->stop();
    EXPECT_FALSE(server->isStarted());
}

// Someone else planted the exchange folder as a link to a folder of their
// choosing: the app neither serves it nor sweeps it, and leaves the
// target's mode alone; the tool refuses it too.
TEST_F(CLIServerFixture, AnExchangeFolderThatIsALinkIsNeitherServedNorSwept) {
    // Kept in an optional so that it can be ended before the test does, ahead of the client's real
    // waiting at the end.
    std::optional<testing::ScopedManualClock> clock(std::in_place);
    const auto theirs = dir / "theirs";
    fs::create_directories(theirs);
    ::chmod(theirs.c_str(), 0755);
    const auto photo = theirs / "photo.jpg";
    // Has a name of the exchange's own and is made five hours old below, so it would be swept if
    // the server followed the link.
    const auto answer = theirs / (Uuid::random().string() + ".response.json");
    for (const auto& file : {photo, answer}) {
        testing::writeFile(file, "{}");
        const auto when = std::chrono::duration_cast<std::chrono::seconds>(
            ((*clock)->now() - std::chrono::hours(5)).time_since_epoch());
        const timespec times[2] = {{when.count(), 0}, {when.count(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    fs::create_directory_symlink(theirs, exchange);

    // The folder is refused here with an exception, whereas the server's start below doesn't
    // throw: it stays stopped and logs the reason.
    EXPECT_THROW(CLIChannel::prepare(exchange), fs::filesystem_error);
    startServer(CLIWatching::polling);
    EXPECT_FALSE(server->isStarted());
    const auto lines = Log::recent(20);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("tolvane-cli: not answering command-line requests: ") != std::string::npos &&
               line.find("The exchange folder is a symbolic link (" + exchange.string() + ").") != std::string::npos;
    }));
    EXPECT_TRUE(fs::exists(photo));
    EXPECT_TRUE(fs::exists(answer));
    // Preparing a real exchange folder may set its mode, so an unchanged 0755 shows that the link
    // wasn't followed for that either.
    EXPECT_EQ(testing::modeOf(theirs), 0755u);
    clock.reset();  // the tool waits by the real clock
    // The error is the folder's and not a timeout, so the client refuses before it waits for a
    // claim.
    EXPECT_THROW(CLIExchange(bundle, exchange).send(plain(CLIRequest::Command::ping), 1, 1), fs::filesystem_error);
}

// A request file far beyond any real request is refused unread.
TEST_F(CLIServerFixture, ARequestFileBeyondTheBoundIsRefusedUnread) {
    startServer();
    const auto id = Uuid::random().string();
    std::string big = CLIChannel::encode(json(plain(CLIRequest::Command::ping)));
    // JSON allows the trailing spaces, so the size is what gets the request refused. The bound is
    // 16 times 1024 times 1024, or 16777216 bytes, and the file is one byte over it.
    big.resize(CLIChannel::maxRequestBytes + 1, ' ');
    drop(id, big);
    const auto answer = answerTo(id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, "This request is 16777217 bytes, more than the 16 MiB a request may be; it wasn't run.");
    EXPECT_FALSE(fs::exists(CLIChannel::requestURL(id, exchange)));
    // The server goes on serving after it turned the large file away.
    EXPECT_TRUE(send(plain(CLIRequest::Command::ping)).ok);
}

// A flood of requests costs at most maxRunningRequests threads: one more
// is answered at once that the app is busy, and those under way finish.
TEST_F(CLIServerFixture, RequestsBeyondTheCapAreAnsweredAtOnceThatTheAppIsBusy) {
    std::promise<void> open;
    host->gateOpens = open.get_future().share();
    startServer();
    std::vector<std::string> waiting;
    for (int i = 0; i < CLIServer::maxRunningRequests; ++i) {
        const auto id = Uuid::random().string();
        drop(id, CLIChannel::encode(json(CLIRequest(CLIRequest::Command::tool, std::nullopt, "list_devices", "{}",
                                                    std::nullopt, id))));
        waiting.push_back(id);
    }
    // The gate notes a key before it blocks, so once the count reaches the cap each of these calls
    // is running and holds its place. Sent any earlier, the extra request might still find room.
    ASSERT_TRUE(waitOnMain([&] {
        return host->asked.read([](const auto& keys) { return keys.size(); }) ==
               static_cast<std::size_t>(CLIServer::maxRunningRequests);
    }));
    const auto excess = Uuid::random().string();
    // A ping passes no gate, so nothing but the cap can keep it from its usual answer.
    drop(excess, CLIChannel::encode(json(CLIRequest(CLIRequest::Command::ping, std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt, excess))));
    const auto busy = answerTo(excess);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->ok);
    EXPECT_EQ(busy->error, "Tolvane is already running 32 command-line requests. Try again once some have finished.");
    open.set_value();
    // The calls may finish in any order; each turn waits for the file of its own request.
    for (const auto& id : waiting) {
        const auto answer = answerTo(id);
        ASSERT_TRUE(answer) << id;
        EXPECT_TRUE(answer->ok) << answer->error.value_or("");
    }
    EXPECT_TRUE(send(plain(CLIRequest::Command::ping)).ok) << "the count went down as they finished";
}

TEST_F(CLIServerFixture, ByPollingTheFolderTheServerStillHearsRequests) {
    startServer(CLIWatching::polling);
    // Only the server is told to poll here, so this fails if its regular look into the folder
    // doesn't find the request.
    EXPECT_TRUE(send(plain(CLIRequest::Command::ping)).ok);
}

TEST_F(CLIServerFixture, AnAnswerThatCantBeWrittenIsLoggedAndNotAnnounced) {
    // A plain file at the folder's path means that no folder can be made there and no answer
    // written.
    testing::writeFile(dir / "blocked", "a file where the folder should be");
    const CLIServer blocked(host, bundle, app, dir / "blocked", info());
    // The server was never started; respond is called directly. The failure must end up in the log
    // and not as an exception, which would fail the test at this line.
    blocked.respond(CLIResponse::failure(Uuid::random().string(), "x"));
    const auto lines = Log::recent(20);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("tolvane-cli: couldn't write the answer: ") != std::string::npos;
    }));
}

}  // namespace
}  // namespace tolvane
