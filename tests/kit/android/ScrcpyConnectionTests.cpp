// The connection to the mirroring server: end to end through Debian's adb
// server against the virtual phone (greeting, video decoded and compared
// with screencap, a tap, the clipboard, a phone that goes away), and with a
// scripted adb for the launch's failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <variant>

#include "FakeADBHostServer.h"
#include "HeldPort.h"
#include "MirrorPictures.h"
#include "OnlineAndroidPhone.h"
#include "ScriptedADB.h"
#include "StandInEmulator.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "android/ADBCommands.h"
#include "android/EmulatorEndpoint.h"
#include "android/ScrcpyBackend.h"
#include "android/ScrcpyConnection.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "media/ImageEncoding.h"
#include "media/VideoDecoder.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::meanDifference;
using tolvane::testing::callsMatching;
using tolvane::testing::scriptedADB;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;

namespace {

const std::string mirroredApp = "com.vantorel.tolvane.testapp";

// What the handlers saw; shared with reader threads that may outlive a test.
struct MirrorSeen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<double, double>> sizes;
    std::vector<std::pair<std::vector<std::uint8_t>, std::optional<double>>> packets;
    std::vector<ScrcpyProtocol::DeviceMessage> messages;
    std::vector<std::string> ends;
    std::vector<std::string> logs;

    // Whether `condition` holds, once it does or the mirror has ended (after
    // its end nothing more comes).
    template <class Condition>
    bool waitFor(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return condition() || !ends.empty(); });
        return condition();
    }
};

ScrcpyHandlers handlersFor(const std::shared_ptr<MirrorSeen>& seen) {
    ScrcpyHandlers handlers;
    auto note = [seen](auto change) {
        std::lock_guard lock(seen->mutex);
        change(*seen);
        seen->changed.notify_all();
    };
    handlers.onVideoSize = [note](double w, double h) { note([&](MirrorSeen& s) { s.sizes.emplace_back(w, h); }); };
    handlers.onPacket = [note](std::vector<std::uint8_t> bytes, std::optional<double> time) {
        note([&](MirrorSeen& s) { s.packets.emplace_back(std::move(bytes), time); });
    };
    handlers.onDeviceMessage = [note](const ScrcpyProtocol::DeviceMessage& m) {
        note([&](MirrorSeen& s) { s.messages.push_back(m); });
    };
    handlers.onEnd = [note](const std::string& text) { note([&](MirrorSeen& s) { s.ends.push_back(text); }); };
    handlers.onServerLog = [note](const std::string& line) { note([&](MirrorSeen& s) { s.logs.push_back(line); }); };
    return handlers;
}

// Stops the backend however the test ends: a check that failed before the
// test's own stop leaves the mirror's forward in place otherwise, which the
// teardown waits on and finds.
struct StopAtEnd {
    ScrcpyBackend& backend;
    ~StopAtEnd() { backend.stop(); }
};

std::string connectionError(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

class ScrcpyThroughAdb : public ::testing::Test {
protected:
    tolvane::testing::OnlineAndroidPhone online;
    TempDir local;
    std::shared_ptr<MirrorSeen> seen = std::make_shared<MirrorSeen>();

    const tolvane::testing::StandardDefaults standardDefaults;

    void SetUp() override { tolvane::testing::useServerPlaceholder(local, *standardDefaults.defaults()); }
    void TearDown() override {
        EXPECT_EQ(tolvane::testing::forwardsLeftAfter(online.adb, std::chrono::seconds(30)), "")
            << "a mirror's adb work after the test";
    }

    std::shared_ptr<const RGBAImage> screencap() {
        auto png = ADBCommands().execOut("screencap -p", online.phone.serial(), 30);
        return ImageEncoding::decodePNG(png);
    }
};

TEST_F(ScrcpyThroughAdb, MirrorsTheScreenAndTakesTouchesAndTheClipboard) {
    ASSERT_EQ(online.shell("am start -n " + mirroredApp + "/.MainActivity").status, 0);
    ScrcpyBackend backend(std::nullopt, true, 8'000'000);
    StopAtEnd stopAtEnd{backend};
    backend.start(online.phone.serial(), true, handlersFor(seen));
    auto connection = backend.connection();
    ASSERT_TRUE(connection);

    ASSERT_TRUE(seen->waitFor([&] { return !seen->sizes.empty(); }));
    EXPECT_EQ(seen->sizes[0], (std::pair<double, double>(1080, 2424)));

    // The packets through the engine's decoder; the parameter sets come
    // alone and go in with the packet after them. The pictures come on the
    // decoder's thread, and are told to the waits as the packets are.
    std::shared_ptr<const PixelBuffer> picture;  // under seen->mutex
    VideoDecoder decoder(VideoDecoder::Codec::h264);
    decoder.setOnFrame([&picture, seen = seen](auto frame, auto, bool) {
        std::lock_guard lock(seen->mutex);
        picture = frame;
        seen->changed.notify_all();
    });
    const auto latest = [&] {
        std::lock_guard lock(seen->mutex);
        return picture;
    };
    std::size_t next = 0;
    std::vector<std::uint8_t> pending;
    auto decodeUntil = [&](const std::function<bool()>& done) {
        return seen->waitFor([&] {
            while (next < seen->packets.size()) {
                auto& [bytes, time] = seen->packets[next++];
                if (!time) {
                    pending.insert(pending.end(), bytes.begin(), bytes.end());
                    continue;
                }
                pending.insert(pending.end(), bytes.begin(), bytes.end());
                decoder.decode(pending, time);
                pending.clear();
            }
            return done();
        });
    };
    ASSERT_TRUE(decodeUntil([&] { return picture != nullptr; }));
    auto still = screencap();
    ASSERT_TRUE(still);
    EXPECT_LT(meanDifference(*latest(), *still), 4.0);

    // A tap on the counter in the video's pixels.
    auto screen = online.screen();
    const auto counter = mirroredApp + ":id/counter";
    ASSERT_EQ(screen[counter]["text"], "Count 0");
    int x1, y1, x2, y2;
    ASSERT_EQ(std::sscanf(screen[counter]["bounds"].c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4);
    using ScrcpyProtocol::TouchAction;
    backend.send(ScrcpyProtocol::touch(TouchAction::down, 1, (x1 + x2) / 2, (y1 + y2) / 2, 1080, 2424));
    backend.send(ScrcpyProtocol::touch(TouchAction::up, 1, (x1 + x2) / 2, (y1 + y2) / 2, 1080, 2424));
    // The phone takes its messages one by one: once it answers a request
    // sent after the touches, in moments, it has acted on them.
    backend.send(ScrcpyProtocol::getClipboard(0));
    ASSERT_TRUE(seen->waitFor([&] { return !seen->messages.empty(); }, std::chrono::seconds(5)))
        << "the phone held a message back";
    ASSERT_EQ(online.screen()[counter]["text"], "Count 1");  // else the video has nothing to follow
    // The video follows the change.
    const auto before = latest();
    ASSERT_TRUE(decodeUntil([&] { return picture != before; }));

    // The clipboard: a set is confirmed with its sequence, a get answers it.
    backend.send(ScrcpyProtocol::setClipboard(7, false, "Grüße 🙂"));
    ASSERT_TRUE(seen->waitFor([&] { return seen->messages.size() >= 2; }));
    EXPECT_EQ(seen->messages[1], ScrcpyProtocol::DeviceMessage(ScrcpyProtocol::ClipboardSet{7}));
    backend.send(ScrcpyProtocol::getClipboard(0));
    ASSERT_TRUE(seen->waitFor([&] { return seen->messages.size() >= 3; }));
    EXPECT_EQ(seen->messages[2], ScrcpyProtocol::DeviceMessage(ScrcpyProtocol::Clipboard{"Grüße 🙂"}));

    backend.stop();
    EXPECT_EQ(connectionError([&] { backend.send(ScrcpyProtocol::resetVideo()); }), "The mirror isn't connected");
    EXPECT_EQ(connectionError([&] { connection->send(ScrcpyProtocol::resetVideo()); }), "The mirror isn't connected");
    // A stopped connection reports no end of its own.
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->ends.empty());
}

TEST_F(ScrcpyThroughAdb, ControlOnlyUsesOneSocketAndNoVideo) {
    ScrcpyBackend backend(1024, false, 4'000'000);
    StopAtEnd stopAtEnd{backend};
    backend.start(online.phone.serial(), false, handlersFor(seen));
    backend.send(ScrcpyProtocol::setClipboard(1, false, "abc"));
    backend.send(ScrcpyProtocol::getClipboard(0));
    // The phone answers in turn: once the get is answered, so was the set.
    ASSERT_TRUE(seen->waitFor([&] {
        return !seen->messages.empty() && std::holds_alternative<ScrcpyProtocol::Clipboard>(seen->messages.back());
    }));
    ASSERT_EQ(seen->messages.size(), 2u);
    EXPECT_EQ(seen->messages[0], ScrcpyProtocol::DeviceMessage(ScrcpyProtocol::ClipboardSet{1}));
    EXPECT_EQ(seen->messages[1], ScrcpyProtocol::DeviceMessage(ScrcpyProtocol::Clipboard{"abc"}));
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->sizes.empty());
    EXPECT_TRUE(seen->packets.empty());
    backend.stop();
}

TEST_F(ScrcpyThroughAdb, APhoneThatGoesAwayEndsTheMirrorOnce) {
    ScrcpyBackend backend(std::nullopt, false, std::nullopt);
    StopAtEnd stopAtEnd{backend};
    backend.start(online.phone.serial(), true, handlersFor(seen));
    ASSERT_TRUE(seen->waitFor([&] { return !seen->packets.empty(); }));
    online.phone.end();
    ASSERT_TRUE(seen->waitFor([&] { return !seen->ends.empty(); }));
    {
        std::lock_guard lock(seen->mutex);
        ASSERT_EQ(seen->ends.size(), 1u);
        EXPECT_TRUE(seen->ends[0].starts_with("The mirror ended") ||
                    seen->ends[0].starts_with("The mirror's control channel closed"))
            << seen->ends[0];
    }
    EXPECT_EQ(connectionError([&] { backend.send(ScrcpyProtocol::resetVideo()); }), "The mirror isn't connected");
    backend.stop();
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->ends.size(), 1u);
}

TEST(ScrcpyConnection, AMissingServerFileRefusesBeforeAdbRuns) {
    TempDir folder;
    auto sdk = scriptedADB(folder, "exit 0");
    auto connection = std::make_shared<ScrcpyConnection>("serial", std::nullopt, true, false, std::nullopt, sdk,
                                                         std::nullopt);
    // It says where Tolvane looks for the file, which version it needs and
    // where a user with a network gets it.
    const auto missing = "scrcpy-server.jar is missing from Tolvane: it needs the scrcpy server's file, version 5.0.1, "
                         "at " + (binPath("..") / "share/tolvane/scrcpy-server.jar").lexically_normal().string() +
                         " (or at the path the scrcpyServerPath setting names, or at /usr/share/scrcpy/scrcpy-server); "
                         "download scrcpy-server-v5.0.1 from https://github.com/Genymobile/scrcpy/releases/tag/v5.0.1 "
                         "and save it there";
    EXPECT_EQ(connectionError([&] { connection->start({}); }), missing);
    EXPECT_EQ(connectionError([&] { ADBCommands::listApps("serial", std::nullopt); }), missing);
    EXPECT_EQ(callsMatching(folder, ""), 0u);
}

// The stand-in SDK's emulator carries the file its phone takes for the
// server: found however little the app knows of where the emulator keeps its
// files (its runtime folder, where its discovery file lies, and its AVD home,
// where its AVD's lock tells its process), through the process on its
// console port. The mirror's gRPC endpoint is found the same way.
TEST(ScrcpyConnection, TheStandInEmulatorsOwnFileIsFoundWhateverTheAppKnowsOfItsFolders) {
    using tolvane::testing::ScopedEnv;
    tolvane::testing::EmulatorMachine machine;
    machine.writeAVD();
    tolvane::testing::StandInEmulator emulator(machine);
    const auto serial = emulator.serial();
    const auto ownFile = tolvane::testing::standInSDK() / "emulator/scrcpy-server.jar";
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR"), avdHome = std::getenv("ANDROID_AVD_HOME");
    TempDir elsewhere;
    std::filesystem::create_directories(elsewhere / "avd");
    struct Row {
        bool runtimeKnown, avdHomeKnown;
    };
    for (const auto row : {Row{true, true}, Row{true, false}, Row{false, true}, Row{false, false}}) {
        SCOPED_TRACE(::testing::Message() << "runtime folder known: " << row.runtimeKnown
                                          << ", AVD home known: " << row.avdHomeKnown);
        ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", row.runtimeKnown ? runtime.c_str() : (elsewhere / "run").c_str());
        ScopedEnv home("ANDROID_AVD_HOME", row.avdHomeKnown ? avdHome.c_str() : (elsewhere / "avd").c_str());
        EXPECT_EQ(ScrcpyConnection::serverJarURL(serial), ownFile);
        const auto folders = EmulatorEndpoint::discoveryFolders(AndroidSDK::locate().avdHome);
        EXPECT_EQ(EmulatorEndpoint::pid(serial, folders), emulator.process().pid());
        EXPECT_TRUE(EmulatorEndpoint::forSerial(serial, folders));
    }

    // An emulator whose process can't be found (nothing of this user's
    // listens on its console port, or no emulator does) is told what to set,
    // not sent for a file it may not need; a phone still is.
    tolvane::testing::HeldPort nobody, notAnEmulator;
    notAnEmulator.turnAwayConnections();
    for (const auto& unseen : {"emulator-" + nobody.text(), "emulator-" + notAnEmulator.text()}) {
        EXPECT_EQ(ScrcpyConnection::serverJarURL(unseen), std::nullopt) << unseen;
        const auto text = ScrcpyConnection::missingServerText(unseen);
        EXPECT_EQ(text.find("jar is missing"), std::string::npos) << text;
        EXPECT_NE(text.find("ANDROID_AVD_HOME and XDG_RUNTIME_DIR"), std::string::npos) << text;
    }
    EXPECT_EQ(ScrcpyConnection::missingServerText("R5CT").rfind("scrcpy-server.jar is missing", 0), 0u);
}

TEST(ScrcpyConnection, ServerThatQuitsGivesItsLastError) {
    TempDir folder;
    tolvane::testing::writeFile(folder / "server.jar", "jar");
    // A long run of output first: only the last 4,000 characters are kept.
    const std::string body =
        "case \"$*\" in\n"
        "  *push*) exit 0;;\n"
        "  *forward\\ tcp:0*) echo ' 51234 ';;\n"
        "  *ERRORS*) ;;\n"
        "  *shell*) i=0; while [ $i -lt 200 ]; do echo 'ééééééééééééééééééééééééééééééééééééééééééééééééééééé'; "
        "i=$((i+1)); done;\n"
        "           echo '[server] WARN: careful'; echo '[server] ERROR: Could not listen: busy' >&2; exit 1;;\n"
        "esac";
    auto sdk = scriptedADB(folder, body);
    auto seen = std::make_shared<MirrorSeen>();
    auto connection = std::make_shared<ScrcpyConnection>("serial", std::nullopt, true, false, std::nullopt, sdk,
                                                         folder / "server.jar");
    EXPECT_EQ(connectionError([&] { connection->start(handlersFor(seen)); }), "The mirror's server quit: Could not listen: busy");
    const auto output = connection->output();
    EXPECT_LE(text::toUTF32(output).size(), ScrcpyConnection::outputLimit);
    EXPECT_NE(output.find("Could not listen"), std::string::npos);
    {
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->logs, (std::vector<std::string>{"[server] WARN: careful", "[server] ERROR: Could not listen: busy"}));
    }
    connection->stop();
    // The stop removes the forward it made.
    EXPECT_TRUE(waitUntil([&] { return callsMatching(folder, "forward --remove tcp:51234") == 1; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(callsMatching(folder, "shell CLASSPATH=/data/local/tmp/tolvane-"), 1u);
}

// A line the server writes in pieces, as a phone's slow output comes, is
// told whole; so is a last line without a line break.
TEST(ScrcpyConnection, ServerLinesAreToldWholeHoweverTheyArrive) {
    TempDir folder;
    tolvane::testing::writeFile(folder / "server.jar", "jar");
    auto sdk = scriptedADB(folder,
                           "case \"$*\" in\n  *forward\\ tcp:0*) echo 4000;;\n"
                           "  *shell*) printf '[server] WARN: injecting failed: java.lang.SecurityException: Inj'; "
                           "sleep 0.3; printf 'ecting input events requires the INJECT_EVENTS permission\\n[server] ERROR: "
                           "Could not'; sleep 0.3; printf ' listen: busy'; exit 1;;\nesac");
    auto seen = std::make_shared<MirrorSeen>();
    auto connection = std::make_shared<ScrcpyConnection>("serial", std::nullopt, true, false, std::nullopt, sdk,
                                                         folder / "server.jar");
    EXPECT_EQ(connectionError([&] { connection->start(handlersFor(seen)); }),
              "The mirror's server quit: Could not listen: busy");
    {
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->logs, (std::vector<std::string>{
                                  "[server] WARN: injecting failed: java.lang.SecurityException: Injecting input events "
                                  "requires the INJECT_EVENTS permission",
                                  "[server] ERROR: Could not listen: busy"}));
    }
    connection->stop();
}

TEST(ScrcpyConnection, WarningsAloneAddNothingToTheQuit) {
    TempDir folder;
    tolvane::testing::writeFile(folder / "server.jar", "jar");
    auto sdk = scriptedADB(folder, "case \"$*\" in\n  *forward*) echo 4000;;\n  *shell*) echo '[server] WARN: a'; exit 1;;\nesac");
    auto connection = std::make_shared<ScrcpyConnection>("serial", std::nullopt, false, false, std::nullopt, sdk,
                                                         folder / "server.jar");
    EXPECT_EQ(connectionError([&] { connection->start({}); }), "The mirror's server quit");
    connection->stop();
}

TEST(ScrcpyConnection, ForwardOutputThatIsNoPortIsRefused) {
    TempDir folder;
    tolvane::testing::writeFile(folder / "server.jar", "jar");
    auto sdk = scriptedADB(folder, "exit 0");
    auto connection = std::make_shared<ScrcpyConnection>("serial", std::nullopt, true, false, std::nullopt, sdk,
                                                         folder / "server.jar");
    EXPECT_EQ(connectionError([&] { connection->start({}); }), "adb didn't open a port for the mirror ()");
    EXPECT_EQ(callsMatching(folder, " shell "), 0u);

    const std::pair<std::string, std::optional<int>> cases[] = {
        {" 51234 \n", 51234}, {"+80", 80}, {"", std::nullopt}, {"port 5", std::nullopt},
        {"70000", std::nullopt}, {"-1", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [output, port] : cases) EXPECT_EQ(ScrcpyConnection::forwardedPort(output), port) << output;
}

TEST(ScrcpyConnection, TwoStartsPushAndListenUnderNamesOfTheirOwn) {
    TempDir folder;
    tolvane::testing::writeFile(folder / "server.jar", "jar");
    auto sdk = scriptedADB(folder, "case \"$*\" in\n  *forward*) echo 4000;;\n  *shell*) exit 1;;\nesac");
    for (int i = 0; i < 2; ++i) {
        auto connection = std::make_shared<ScrcpyConnection>("serial", std::nullopt, true, false, std::nullopt, sdk,
                                                             folder / "server.jar");
        connectionError([&] { connection->start({}); });
        connection->stop();
    }
    std::istringstream calls(tolvane::testing::readFile(folder / "calls"));
    std::set<std::string> pushed, sockets;
    for (std::string line; std::getline(calls, line);) {
        if (line.find(" push ") != std::string::npos) pushed.insert(line.substr(line.rfind(' ') + 1));
        if (auto at = line.find("localabstract:scrcpy_"); at != std::string::npos) sockets.insert(line.substr(at));
    }
    EXPECT_EQ(pushed.size(), 2u);
    EXPECT_EQ(sockets.size(), 2u);
    for (const auto& path : pushed) EXPECT_TRUE(path.starts_with("/data/local/tmp/tolvane-") && path.size() == 36) << path;
}

// The mirroring server's side of its two sockets, played on a loopback
// port: the first connection gets the greeting the server sends (the byte
// that says it listens, the device name, the codec), the second is the
// control socket. The test keeps both ends.
class FakeMirrorSockets {
public:
    FakeMirrorSockets() : listener_(tolvane::testing::listenOnLoopback(port_)) {
        accepting_ = tolvane::testing::EndingThread([this] {
            for (int& end : ends_) {
                pollfd waiting{listener_, POLLIN, 0};
                if (::poll(&waiting, 1, 30000) <= 0) return;
                end = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (&end != &ends_[0]) continue;
                std::string greeting(1, '\0');
                std::string name = "Fake Phone";
                name.resize(ScrcpyProtocol::deviceNameSize, '\0');
                greeting += name + "h264";
                ::send(end, greeting.data(), greeting.size(), MSG_NOSIGNAL);
            }
        });
    }
    ~FakeMirrorSockets() {
        ::shutdown(listener_, SHUT_RDWR);
        if (accepting_.joinable()) accepting_.join();
        for (int end : ends_)
            if (end >= 0) ::close(end);
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Both connections taken; their ends are the test's from then on.
    bool accepted() {
        if (accepting_.joinable()) accepting_.join();
        return ends_[0] >= 0 && ends_[1] >= 0;
    }
    int video() const { return ends_[0]; }
    int control() const { return ends_[1]; }
    // Whether the connection's side of `end` shuts down (an end of stream
    // after any bytes still on their way) within the deadline.
    static bool endsWithinDeadline(int end) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buffer[256];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd readable{end, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(end, buffer, sizeof buffer, 0);
            if (n <= 0) return n == 0;
        }
        return false;
    }
    // The descriptor of this process whose socket is the other side of `end`.
    static std::optional<int> otherSide(int end) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(end, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::stoi(entry.path().filename().string());
            sockaddr_in local{};
            socklen_t size = sizeof local;
            if (fd != end && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
                local.sin_family == AF_INET && local.sin_port == peer.sin_port)
                return fd;
        }
        return std::nullopt;
    }

private:
    std::uint16_t port_ = 0;
    int listener_;
    int ends_[2] = {-1, -1};
    tolvane::testing::EndingThread accepting_;
};

// The file behind a descriptor, to tell it from another that took its number.
std::optional<ino_t> fileOf(int fd) {
    struct stat status{};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return status.st_ino;
}

// A stop shuts both sockets down at once, so the server sees their ends even
// while a reader is busy in a handler, and a descriptor is closed only when
// the last reader lets go of it, so no reader ever reads a number that was
// closed and handed out again.
TEST(ScrcpyConnection, AStopShutsTheSocketsDownAtOnceAndClosesThemAfterTheirReaders) {
    TempDir folder;
    tolvane::testing::writeFile(folder / "server.jar", "jar");
    FakeMirrorSockets server;
    auto sdk = scriptedADB(folder, "case \"$*\" in\n"
                                   "  *' push '*) exit 0;;\n"
                                   "  *'forward tcp:0'*) echo " + std::to_string(server.port()) + ";;\n"
                                   "  *' shell '*) exec sleep 120;;\n"
                                   "esac");
    auto connection = std::make_shared<ScrcpyConnection>("serial", std::nullopt, true, false, std::nullopt, sdk,
                                                         folder / "server.jar");
    // The device-message reader stays in its handler until the test lets it go.
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool inHandler = false, released = false;
    };
    auto held = std::make_shared<Held>();
    auto seen = std::make_shared<MirrorSeen>();
    auto handlers = handlersFor(seen);
    handlers.onDeviceMessage = [held](const ScrcpyProtocol::DeviceMessage&) {
        std::unique_lock lock(held->mutex);
        held->inHandler = true;
        held->changed.notify_all();
        tolvane::testing::waitOn(held->changed, lock, [&] { return held->released; });
    };
    EXPECT_EQ(connection->start(handlers), "Fake Phone");
    ASSERT_TRUE(server.accepted());
    const std::string clipboard("\0\0\0\0\x01x", 6);
    ASSERT_EQ(::send(server.control(), clipboard.data(), clipboard.size(), MSG_NOSIGNAL), 6);
    {
        std::unique_lock lock(held->mutex);
        ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(20), [&] { return held->inHandler; }));
    }
    const auto controlSide = FakeMirrorSockets::otherSide(server.control());
    ASSERT_TRUE(controlSide);
    const auto controlFile = fileOf(*controlSide);
    ASSERT_TRUE(controlFile);

    connection->stop();
    EXPECT_TRUE(FakeMirrorSockets::endsWithinDeadline(server.video()));
    EXPECT_TRUE(FakeMirrorSockets::endsWithinDeadline(server.control()));
    EXPECT_EQ(fileOf(*controlSide), controlFile) << "closed while its reader still held it";

    {
        std::lock_guard lock(held->mutex);
        held->released = true;
    }
    held->changed.notify_all();
    EXPECT_TRUE(waitUntil([&] { return fileOf(*controlSide) != controlFile; }, std::chrono::seconds(20)))
        << "never closed after its reader let go";
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->ends.empty()) << "a stopped connection reports no end";
}

TEST(ScrcpyConnection, ServerArgumentsFollowTheMode) {
    EXPECT_EQ(ScrcpyConnection::serverArguments("0000002a", true, 1920, true, 8000000),
              (std::vector<std::string>{"scid=0000002a", "log_level=info", "tunnel_forward=true", "audio=false",
                                        "control=true", "video_codec=h264", "max_fps=60", "video_bit_rate=8000000",
                                        "clipboard_autosync=false", "keep_active=true", "max_size=1920"}));
    EXPECT_EQ(ScrcpyConnection::serverArguments("0000002a", false, 1920, false, 8000000),
              (std::vector<std::string>{"scid=0000002a", "log_level=info", "tunnel_forward=true", "audio=false",
                                        "control=true", "video=false", "clipboard_autosync=false"}));
}

TEST(ScrcpyConnection, LastServerErrorIsTheLastErrorOrExceptionLine) {
    EXPECT_EQ(ScrcpyConnection::lastServerError("[server] ERROR: one\nok\r\njava.lang.Exception: two\n[server] WARN: w"),
              "java.lang.Exception: two");
    EXPECT_EQ(ScrcpyConnection::lastServerError("x [server] ERROR: a [server] ERROR: b"), "x a b");
    EXPECT_EQ(ScrcpyConnection::lastServerError("[server] WARN: only\n"), std::nullopt);
}

}  // namespace
