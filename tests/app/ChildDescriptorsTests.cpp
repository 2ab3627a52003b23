// Every kind of child the app starts gets its standard streams and what it
// is handed on purpose, and nothing of the app's own: not the MCP server's
// listening socket, not a connection it accepted, not a file some code
// opened without close-on-exec. Each launcher starts descriptor-report,
// which writes down the descriptors it was born with; the children that
// stay (the virtual device) are read through /proc.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "headless/FactoryResetFlow.h"
#include "platform/Shell.h"
#include "foundation/Waiter.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "headless/HeadlessSpawn.h"
#include "mcp/MCPClientHTTPTransport.h"
#include "media/RGBAImage.h"
#include "ocr/OCRHelper.h"
#include "platform/IOQueue.h"
#include "platform/TCPListener.h"
#include "standins/StandinFixture.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

namespace fs = std::filesystem;

using Descriptors = std::map<int, std::string>;  // number → what /proc says it is

// The descriptors a process has open now.
Descriptors descriptorsOf(pid_t pid) {
    Descriptors open;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code unreadable;
        const auto target = fs::read_symlink(entry.path(), unreadable);
        open[std::stoi(entry.path().filename().string())] = unreadable ? "?" : target.string();
    }
    return open;
}

// descriptor-report's account, once it is there.
Descriptors reported(const fs::path& report) {
    Descriptors open;
    if (!waitUntil([&] { return fs::exists(report); }, std::chrono::seconds(20))) {
        ADD_FAILURE() << "no report at " << report;
        return open;
    }
    std::istringstream lines(readFile(report));
    int fd;
    std::string target;
    while (lines >> fd >> target) open[fd] = target;
    return open;
}

std::set<int> numbers(const Descriptors& open) {
    std::set<int> found;
    for (const auto& [fd, target] : open) found.insert(fd);
    return found;
}

const std::set<int> standardStreams{0, 1, 2};

// The Unix-domain sockets of this network namespace, named as /proc/<pid>/fd
// names them ("socket:[inode]").
std::set<std::string> unixSocketTargets() {
    std::set<std::string> found;
    std::istringstream lines(readFile("/proc/net/unix"));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, count, protocol, flags, type, state, inode;
        if (fields >> slot >> count >> protocol >> flags >> type >> state >> inode) found.insert("socket:[" + inode + "]");
    }
    return found;
}

// What the app's process holds that no child may get: a listening socket
// and a connection accepted from it (both Asio's), and a file opened, as a
// library might, without close-on-exec.
class ChildDescriptorsTest : public StandinTest {
  protected:
    void SetUp() override {
        before = descriptorsOf(::getpid());
        queue = std::make_shared<IOQueue>("tests.child-descriptors");
        listener = std::make_shared<TCPListener>(queue, "127.0.0.1", 0);
        Waiter<bool> ready;
        Waiter<int> connection;
        // The handlers outlive this function: they hold the waiters' shared state.
        listener->stateUpdateHandler = [ready](TCPListener::State state, std::exception_ptr) {
            ready.resolve(state == TCPListener::State::ready);
        };
        listener->newConnectionHandler = [connection, later = later](int socket) {
            // The first is the one the test makes; later ones are held open
            // unanswered.
            if (!connection.resolve(socket)) later->append(socket);
        };
        listener->start();
        const auto isReady = ready.waitFor(std::chrono::seconds(60));
        ASSERT_TRUE(isReady && *isReady);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const auto socket = connection.waitFor(std::chrono::seconds(60));
        ASSERT_TRUE(socket);
        accepted = *socket;
        writeFile(dir / "forgotten", "");
        forgotten = ::open((dir / "forgotten").c_str(), O_RDONLY);  // no O_CLOEXEC, on purpose
        ASSERT_GE(forgotten, 0);
        // What these are, as a child's /proc would name them.
        const auto own = descriptorsOf(::getpid());
        for (const auto& [fd, target] : own)
            if (target.rfind("socket:", 0) == 0 || fd == forgotten) held.insert(target);
        held.erase(own.at(client));
    }
    void TearDown() override {
        if (listener) listener->cancel();
        for (int fd : {accepted, client, forgotten})
            if (fd >= 0) ::close(fd);
        for (int fd : later->get()) ::close(fd);
        StandinTest::TearDown();
    }

    // What the child has of the app's own.
    std::set<std::string> heldBy(const Descriptors& open) const {
        std::set<std::string> leaked;
        for (const auto& [fd, target] : open)
            if (held.count(target)) leaked.insert(std::to_string(fd) + " " + target);
        return leaked;
    }

    TempDir dir;
    Descriptors before;  // what the test process had before: not the app's doing
    std::shared_ptr<IOQueue> queue;
    std::shared_ptr<TCPListener> listener;
    int client = -1;
    int accepted = -1;
    int forgotten = -1;
    std::set<std::string> held;
    std::shared_ptr<Protected<std::vector<int>>> later = std::make_shared<Protected<std::vector<int>>>();
    std::string reporter = binPath("descriptor-report").string();
};

TEST_F(ChildDescriptorsTest, TheAppsOwnDescriptorsAreClosedOnExec) {
    // Asio opens and accepts sockets without close-on-exec unless told, and
    // so does libcurl: a request goes out meanwhile, which the listener
    // takes and never answers.
    ASSERT_GE(held.size(), 3u);
    MCPClientHTTPTransport::Options options;
    options.url = "http://127.0.0.1:" + std::to_string(listener->port()) + "/mcp";
    auto transport = std::make_shared<MCPClientHTTPTransport>(options);
    transport->connect();
    auto sending = Task<>::spawn([transport] {
        try {
            transport->send(nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
        } catch (const std::exception&) {
        }
    });
    ASSERT_TRUE(waitUntil([&] { return !later->get().empty(); }, std::chrono::seconds(20)));
    // libcurl's multi handle keeps a pair of Unix sockets of its own to wake
    // itself with, made without close-on-exec and out of our reach; the
    // launchers keep it from children (above all but the standard streams).
    const auto unixSockets = unixSocketTargets();
    for (const auto& [fd, target] : descriptorsOf(::getpid())) {
        if (before.count(fd) || fd == forgotten || unixSockets.count(target)) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the listing's own, closed by now
        EXPECT_TRUE(flags & FD_CLOEXEC) << fd << " " << target;
    }
    transport->disconnect();
    waitReady(sending);
}

TEST_F(ChildDescriptorsTest, EveryLauncherHandsOnlyTheStandardStreams) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& report)> start;
    };
    const std::vector<Case> cases = {
        {"a tool run through the shell (xcrun, adb, xdg-open)",
         [&](const fs::path& report) {
             Shell::run(reporter, {report.string()}, std::nullopt, 20, std::nullopt, false, std::nullopt, {});
         }},
        {"the text-recognition helper",
         [&](const fs::path& report) {
             ScopedEnv named("TOLVANE_DESCRIPTOR_REPORT", report.string());
             OCRHelper helper(reporter);
             RGBAImage picture;
             picture.width = picture.height = 1;
             picture.pixels.assign(4, 0);
             try {
                 helper.recognize(picture, 1, 1, {"en-US"});
             } catch (const std::exception&) {
                 // descriptor-report speaks no OCR: its report is the point.
             }
         }},
        {"the headless runner's child",
         [&](const fs::path& report) { HeadlessSpawn::run(reporter, {reporter, report.string()}, {}); }},
        {"the relaunch after a factory reset",
         [&](const fs::path& report) {
             FactoryResetFlow::startRelaunchShell("exec \"$0\" '" + report.string() + "'", reporter);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto report = dir / (std::string(c.what).substr(0, 12) + ".report");
        c.start(report);
        const auto open = reported(report);
        EXPECT_EQ(numbers(open), standardStreams) << readFile(report);
        EXPECT_TRUE(heldBy(open).empty());
    }
}

TEST_F(ChildDescriptorsTest, TheStandInsChildrenGetNothingOfTheApps) {
    // The virtual device, started by the stand-in xcrun when a simulator
    // boots, and an app it launches.
    const auto udid = booted("Descriptors");
    const auto record = nlohmann::json::parse(readFile(home / "devices" / udid / "runtime" / "simdevice.json"));
    const auto device = descriptorsOf(record["pid"].get<pid_t>());
    EXPECT_FALSE(device.empty());
    EXPECT_TRUE(heldBy(device).empty());

    const auto bundle = dir / "Reporter.app";
    fs::create_directories(bundle);
    fs::copy_file(reporter, bundle / "Reporter");
    PlistDictionary info;
    info.set("CFBundleIdentifier", "com.vantorel.tests.reporter");
    info.set("CFBundleExecutable", "Reporter");
    writeFile(bundle / "Info.plist", PropertyList(info).xml());
    ok({"install", udid, bundle.string()});
    const auto report = dir / "app.report";
    ok({"launch", udid, "com.vantorel.tests.reporter", report.string()});
    const auto open = reported(report);
    EXPECT_EQ(numbers(open), standardStreams) << readFile(report);
    EXPECT_TRUE(heldBy(open).empty());
}

}  // namespace
