/*
 * Runs a scrcpy server on a device through adb and carries its video, device messages and control
 * messages. start() pushes the server file, forwards a local port, launches the server and retries
 * the connection until a greeting byte comes; handshake() then sorts out the sockets, and a
 * detached reader runs for each. The port, the server process and the sockets are stored under
 * lock_ together with a look at closed_, so that a concurrent stop() isn't missed. A stop or the
 * first reader to end sets closed_, and it stays set, so an object serves one connection.
 */
#include "android/ScrcpyConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <chrono>
#include <future>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "android/ADBCommands.h"
#include "android/ADBServer.h"
#include "android/AndroidList.h"
#include "android/EmulatorEndpoint.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "platform/InstallLayout.h"
#include "platform/ProcessList.h"
#include "platform/Shell.h"
#include "platform/SocketIO.h"
#include "foundation/ThreadStart.h"

extern char** environ;

namespace tolvane {

namespace {

// Runs `work` on a thread of its own and waits for it, so that the calling
// task's cancellation leaves it alone.
Shell::Output offTheTask(const std::function<Shell::Output()>& work) {
    // Filled on the other thread, which uses these locals by reference, and read after wait(). An
    // exception there is carried over as a pointer and thrown again on the calling thread.
    std::optional<Shell::Output> output;
    std::exception_ptr failure;
    OwnThread thread([&] {
        try {
            output = work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.wait();
    if (failure) std::rethrow_exception(failure);
    return std::move(*output);
}

constexpr double pushTimeout = 60;
constexpr double forwardTimeout = 10;
constexpr auto connectDeadline = std::chrono::seconds(10);
constexpr auto retryPause = std::chrono::milliseconds(50);
constexpr double socketTimeout = 5;

constexpr const char* serverFileName = "scrcpy-server.jar";

// share/tolvane of the install: beside the bin or lib folder of the library,
// then of the program.
std::vector<std::filesystem::path> resourcePlaces() {
    using namespace InstallLayout;
    return candidates(serverFileName, {{Binary::library, Folder::share}, {Binary::program, Folder::share}});
}

// The process of the emulator adb calls by the serial: through its discovery
// file, else the process on its console port.
std::optional<std::int32_t> emulatorProcess(const std::string& serial) {
    if (!serial.starts_with("emulator-")) return std::nullopt;
    return EmulatorEndpoint::pid(serial, EmulatorEndpoint::discoveryFolders(AndroidSDK::locate().avdHome));
}

// The server file an emulator's own program carries beside itself.
std::optional<std::filesystem::path> emulatorsOwnServer(const std::string& serial) {
    const auto pid = emulatorProcess(serial);
    const auto program = pid ? ProcessList::machine().executablePath(*pid) : std::nullopt;
    if (!program || program->empty()) return std::nullopt;
    return std::filesystem::path(*program).parent_path() / serverFileName;
}

// The last `limit` code points of a UTF-8 text.
std::string lastCharacters(std::string text, std::size_t limit) {
    std::size_t count = 0;
    std::size_t at = text.size();
    while (at > 0) {
        --at;
        // Walks back over the bytes and counts those that aren't UTF-8 continuation bytes
        // (10xxxxxx), so the cut falls on a character's first byte: with a limit of 2, "aéb" stops
        // at é and gives "éb".
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && ++count == limit) break;
    }
    if (count < limit) return text;
    return text.substr(at);
}

bool containsAny(const std::string& line, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (line.find(word) != std::string::npos) return true;
    return false;
}

// Whether no adb server answers where adb's clients look for it: the
// mirror's sockets ran through it, and went with it. One that accepts and
// then resets the connection is on its way out.
bool adbServerGone() {
    try {
        return !ADB::hostRequest("host:version", ADBServer::current());
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

// A socket shared by whoever still reads or writes it: stop() shuts it down
// at once, and the descriptor is closed when the last holder lets go, so no
// reader ever reads a number that was closed and handed out again.
struct ScrcpyConnection::Socket {
    explicit Socket(int descriptor) : fd(descriptor) {}
    ~Socket() { ::close(fd); }
    // Wakes a reader blocked in read() on another thread, whose loop then ends, while the number
    // stays taken.
    void shutDown() const { ::shutdown(fd, SHUT_RDWR); }
    const int fd;
};

// The local adb process that runs the server through its shell.
struct ScrcpyConnection::Server {
    pid_t pid = -1;
    std::mutex mutex;
    std::condition_variable outputChanged;
    // Set once the process has been collected. The system may then give its pid to another
    // process, so terminate() sends no signal after that.
    bool exited = false;
    bool outputEnded = false;

    bool running() {
        std::lock_guard guard(mutex);
        if (exited) return false;
        int status = 0;
        // WNOHANG gives 0 while the process lives, so this doesn't wait for it; asking also
        // collects a process that has ended. ECHILD means it was already collected, as by reap()
        // on the output thread.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) exited = true;
        return !exited;
    }
    void terminate() {
        std::lock_guard guard(mutex);
        if (!exited) ::kill(pid, SIGTERM);
    }
    // A process that has exited may still have output in the pipe: its last
    // error line is what a failed start reports.
    void waitForOutputEnd(std::chrono::milliseconds limit) {
        std::unique_lock guard(mutex);
        // The condition also covers an end that came before the wait began; after `limit` the
        // caller goes on with the output it has.
        outputChanged.wait_for(guard, limit, [&] { return outputEnded; });
    }
    void endOutput() {
        std::lock_guard guard(mutex);
        outputEnded = true;
        outputChanged.notify_all();
    }
    // Waits for the process to end (the output reader, after the pipe's end).
    void reap() {
        {
            std::lock_guard guard(mutex);
            if (exited) return;
        }
        // Waits without the mutex, so that running() and terminate() don't block for the life of
        // the process. If running() collects it meanwhile, waitpid fails with ECHILD and the loop
        // ends.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard guard(mutex);
        exited = true;
    }
};

ScrcpyConnection::ScrcpyConnection(std::string serial, std::optional<int> maxSize, bool video, bool keepActive,
                                   std::optional<int> bitRate, AndroidSDK sdk,
                                   std::optional<std::filesystem::path> serverJar)
    : serial_(std::move(serial)),
      maxSize_(maxSize),
      video_(video),
      keepActive_(keepActive),
      bitRate_(bitRate),
      sdk_(std::move(sdk)),
      serverJar_(std::move(serverJar)),
      writer_(std::make_unique<DispatchQueue>("tolvane.android.control")) {}

ScrcpyConnection::~ScrcpyConnection() {
    if (forwardRemoval_.joinable()) forwardRemoval_.join();
}

std::optional<std::filesystem::path> ScrcpyConnection::serverJarURL(const std::string& serial) {
    // The order decides: Tolvane's own folders, the path in the settings, the system's path, and
    // at last the file beside the emulator's program. The emulator's process is looked up when the
    // others have failed.
    auto candidates = resourcePlaces();
    if (auto own = UserDefaults::standard()->string(serverPathKey); own && !own->empty()) candidates.emplace_back(*own);
    candidates.emplace_back(systemServerPath);
    std::error_code ec;
    for (const auto& candidate : candidates)
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (auto own = emulatorsOwnServer(serial); own && std::filesystem::is_regular_file(*own, ec)) return own;
    return std::nullopt;
}

std::string ScrcpyConnection::missingServerText(const std::string& serial) {
    // An emulator whose process can't be found gets its own text, because the server beside its
    // program may exist and yet not be found.
    if (serial.starts_with("emulator-") && !emulatorProcess(serial))
        return "Tolvane can't find the process of " + serial +
               " (another user's, or of another system), so it can't tell which program runs it: start Tolvane "
               "as the user who runs the emulator, with the ANDROID_AVD_HOME and XDG_RUNTIME_DIR the emulator "
               "was started with";
    const auto places = resourcePlaces();
    const std::string resource = places.empty() ? "share/tolvane/" + std::string(serverFileName) : places.front().string();
    return std::string("scrcpy-server.jar is missing from Tolvane: it needs the scrcpy server's file, version ") +
           serverVersion + ", at " + resource + " (or at the path the " + serverPathKey + " setting names, or at " +
           systemServerPath + "); download " + serverReleaseFile + " from " + serverReleasePage + " and save it there";
}

std::vector<std::string> ScrcpyConnection::serverArguments(const std::string& idText, bool video,
                                                           std::optional<int> maxSize, bool keepActive,
                                                           std::optional<int> bitRate) {
    // The sockets follow from these: with audio off, handshake() expects the video socket first
    // and then control, or control alone without video. tunnel_forward makes the server listen, so
    // that this side connects to it through the forwarded port.
    std::vector<std::string> arguments = {"scid=" + idText, "log_level=info", "tunnel_forward=true", "audio=false",
                                          "control=true"};
    if (video) {
        arguments.push_back("video_codec=h264");
        arguments.push_back("max_fps=60");
        if (bitRate) arguments.push_back("video_bit_rate=" + std::to_string(*bitRate));
    } else {
        arguments.push_back("video=false");
    }
    arguments.push_back("clipboard_autosync=false");
    if (keepActive) arguments.push_back("keep_active=true");
    if (video && maxSize) arguments.push_back("max_size=" + std::to_string(*maxSize));
    return arguments;
}

std::optional<int> ScrcpyConnection::forwardedPort(const std::string& output) {
    const auto trimmed = text::trimmed(output);
    // One sign is allowed: "40123\n" gives 40123, "+7" gives 7, "-1" and "70000" are out of range,
    // and "12 34" fails the digit check.
    std::string_view digits = trimmed;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too long for any port cannot reach a connection attempt.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (trimmed[0] == '-') value = -value;
    if (value < 0 || value > 65535) return std::nullopt;
    return int(value);
}

std::vector<std::string> ScrcpyConnection::outputLines(const std::string& text) {
    std::vector<std::string> lines;
    for (auto line : text::nonEmptyLines(text)) lines.emplace_back(line);
    return lines;
}

std::optional<std::string> ScrcpyConnection::lastServerError(const std::string& output) {
    const auto lines = outputLines(output);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!containsAny(*line, {"ERROR", "Exception"})) continue;
        std::string cleaned = *line;
        const std::string prefix = "[server] ERROR: ";
        // Erases each occurrence and searches on from the same place: "[server] ERROR: no display"
        // becomes "no display".
        for (auto at = cleaned.find(prefix); at != std::string::npos; at = cleaned.find(prefix, at))
            cleaned.erase(at, prefix.size());
        return cleaned;
    }
    return std::nullopt;
}

std::string ScrcpyConnection::output() const {
    std::lock_guard guard(outputLock_);
    return output_;
}

TolvaneError ScrcpyConnection::withServerError(const LocalizedString& message) const {
    auto text = AgentText::resolve(message);
    // The server's own line goes untranslated after both texts: "The mirror's server quit: no
    // display". Without an error line the message stands alone.
    if (auto error = lastServerError(output())) {
        text.english += ": " + *error;
        text.localized += ": " + *error;
    }
    return TolvaneError(std::move(text));
}

int ScrcpyConnection::connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw TolvaneError(fmt::format("socket() failed ({})", errno));
    // Linux has no SO_NOSIGPIPE: SIGPIPE is ignored process-wide and every
    // write here uses MSG_NOSIGNAL.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setSocketTimeout(fd, socketTimeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        throw TolvaneError(fmt::format("Couldn't connect to the mirror ({})", error));
    }
    return fd;
}

// One attempt: -1 means the server isn't ready and start() may try again. The greeting byte is
// consumed here, so handshake() begins at the device name. The caller owns the returned
// descriptor.
int ScrcpyConnection::connectOnce(int port) {
    int fd = -1;
    try {
        fd = connectLoopback(port);
    } catch (const TolvaneError&) {
        return -1;
    }
    try {
        // adb accepts a forwarded connection even when nobody listens on the
        // device, then closes it: only the greeting byte says the server is there.
        readExactly(fd, 1);
    } catch (const TolvaneError&) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::pair<std::shared_ptr<ScrcpyConnection::Socket>, std::string> ScrcpyConnection::handshake(int firstSocket,
                                                                                              int port) {
    // Wrapped at once, so the descriptor is closed on whichever way out. Without video this first
    // connection is the control socket itself.
    auto first = std::make_shared<Socket>(firstSocket);
    std::shared_ptr<Socket> control = first;
    if (video_) control = std::make_shared<Socket>(connectLoopback(port));  // `first` closes on a throw
    {
        // Checked and stored in one locked step: a stop() before it is seen here, and one after it
        // finds the sockets and shuts them down.
        std::lock_guard guard(lock_);
        if (closed_) throw CancellationError();  // both close as their holders go
        if (video_) videoSocket_ = first;
        controlSocket_ = control;
    }
    // The first socket carries the device name and then, with video, the codec id; the reads must
    // keep this order.
    ScrcpyProtocol::SocketSource source(first->fd);
    auto name = ScrcpyProtocol::readDeviceName(source);
    if (video_) {
        const auto codec = ScrcpyProtocol::readCodecId(source);
        switch (ScrcpyProtocol::codecOf(codec)) {
            case ScrcpyProtocol::Codec::h264:
                break;
            case ScrcpyProtocol::Codec::captureFailed:
                throw withServerError("The device couldn't start capturing its screen");
            case ScrcpyProtocol::Codec::unsupported:
                throw TolvaneError(fmt::format("The mirror's video isn't H.264 ({})", codec));
        }
        // A still screen may send no frames for long, so the reader must not run into the timeout
        // connectLoopback() set for the handshake.
        setSocketTimeout(first->fd, 0);
    }
    setSocketTimeout(control->fd, 0);
    return {control, std::move(name)};
}

std::shared_ptr<ScrcpyConnection::Server> ScrcpyConnection::launchServer(const std::string& devicePath,
                                                                         const std::string& idText) {
    // Dereferences sdk_.adb, so start() must have checked it first. adb's shell runs app_process
    // with the pushed file as its class path.
    std::vector<std::string> arguments = {*sdk_.adb, "-s",     serial_, "shell", "CLASSPATH=" + devicePath,
                                          "app_process", "/", serverClass, serverVersion};
    for (auto& argument : serverArguments(idText, video_, maxSize_, keepActive_, bitRate_))
        arguments.push_back(std::move(argument));
    // posix_spawn takes pointers into the strings, so `arguments` mustn't change after this loop
    // begins.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipe[2];
    // Close-on-exec keeps other child processes from inheriting the write end, which would hold
    // the pipe open after adb has gone. The copies made by dup2 don't have the flag.
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    // Comes after the dup2 actions, which run in order: the pipe's descriptors must still be open
    // for them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, sdk_.adb->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // posix_spawn returns the error number and doesn't set errno. The parent's write end is closed
    // by now, or the reader below would never see the pipe's end.
    if (error != 0) {
        ::close(pipe[0]);
        throw std::system_error(error, std::generic_category(), "Couldn't start " + *sdk_.adb);
    }
    auto server = std::make_shared<Server>();
    server->pid = pid;
    // The output's reader keeps the connection alive until the pipe ends,
    // then reaps the process.
    startDetachedThreadSoon([self = shared_from_this(), server, fd = pipe[0]] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            self->captureServerOutput(std::string(buffer, std::size_t(n)));
        }
        ::close(fd);
        // The order matters: the last unfinished line is told, then a start() waiting for the
        // output is woken, and the wait for the process, which can block, comes last.
        self->endServerOutput();
        server->endOutput();
        server->reap();
    });
    return server;
}

void ScrcpyConnection::captureServerOutput(const std::string& chunk) {
    std::string lines;
    {
        std::lock_guard guard(outputLock_);
        output_ = lastCharacters(output_ + text::fromBytesLossy(chunk), outputLimit);
        // A read can end inside a line: its lines are told whole, once the
        // line break after them has come. A line that never ends is told
        // once it is far longer than any the server prints.
        unfinishedLine_ += chunk;
        // With "WARN a\nERR" and then "OR b\n", the first read tells "WARN a" and keeps "ERR", the
        // second tells "ERROR b". The bytes are kept undecoded, so a character split between reads
        // is whole again before decoding.
        const auto lastBreak = unfinishedLine_.find_last_of("\n\r\v\f");
        if (lastBreak != std::string::npos) {
            lines = unfinishedLine_.substr(0, lastBreak + 1);
            unfinishedLine_.erase(0, lastBreak + 1);
        } else if (unfinishedLine_.size() > 16 * outputLimit) {
            lines = std::exchange(unfinishedLine_, {});
        }
    }
    // Outside the lock, so that a handler may call output(), which takes outputLock_.
    tellServerLines(lines);
}

void ScrcpyConnection::endServerOutput() {
    std::string rest;
    {
        std::lock_guard guard(outputLock_);
        rest = std::exchange(unfinishedLine_, {});
    }
    tellServerLines(rest);
}

void ScrcpyConnection::tellServerLines(const std::string& bytes) {
    for (auto& line : outputLines(text::fromBytesLossy(bytes))) {
        if (!containsAny(line, {"ERROR", "WARN", "Exception"})) continue;
        Log::info("[scrcpy] " + line);
        if (handlers_.onServerLog) handlers_.onServerLog(line);
    }
}

std::string ScrcpyConnection::start(ScrcpyHandlers handlers) {
    // Set before a thread is started: the output and socket readers use handlers_ without a lock.
    handlers_ = std::move(handlers);
    if (!serverJar_) throw TolvaneError(missingServerText(serial_));

    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> draw(0, 2'147'483'646);
    // Padded to eight hex digits, 255 giving 000000ff. The same id goes into the file name, the
    // forwarded socket name and the server's scid, so that client and server meet on one socket.
    const auto idText = fmt::format("{:08x}", draw(device));
    const auto devicePath = "/data/local/tmp/tolvane-" + idText + ".jar";
    if (!sdk_.adb) throw TolvaneError(AndroidSDK::missingMessage());

    // Push.
    ADBCommands(sdk_).push(*serverJar_, devicePath, serial_, pushTimeout);

    // Forward, off the starting task so that its cancellation leaves it alone.
    {
        // Port 0 lets adb choose a free port, which it prints; forwardedPort() reads it from
        // there.
        const auto output = offTheTask([&] {
            return ADB::run({"forward", "tcp:0", "localabstract:scrcpy_" + idText}, serial_, sdk_, forwardTimeout);
        });
        const auto port = forwardedPort(output.stdoutText());
        if (!port) throw TolvaneError("adb didn't open a port for the mirror (" + output.stdoutText() + ")");
        bool stopped = false;
        {
            // The port is stored and closed_ read in one locked step. A stop() that came earlier
            // found no port to remove, so start() calls stop() again, which now takes it.
            std::lock_guard guard(lock_);
            forwardPort_ = port;
            stopped = closed_;
        }
        if (stopped) {
            stop();
            throw CancellationError();
        }
    }

    // Launch.
    auto server = launchServer(devicePath, idText);
    {
        // The same for the process: a stop() during the launch had no server_ to terminate.
        bool stopped = false;
        {
            std::lock_guard guard(lock_);
            server_ = server;
            stopped = closed_;
        }
        if (stopped) {
            stop();
            throw CancellationError();
        }
    }

    // Connect: the server needs a moment to listen on its socket.
    int port = 0;
    {
        std::lock_guard guard(lock_);
        port = forwardPort_.value_or(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + connectDeadline;
    int first = -1;
    for (;;) {
        // Checked before each attempt, so a server that crashed is reported with its own error at
        // once and not after the deadline.
        if (!server->running()) {
            server->waitForOutputEnd(std::chrono::seconds(1));
            throw withServerError("The mirror's server quit");
        }
        first = connectOnce(port);
        if (first >= 0) break;
        if (std::chrono::steady_clock::now() > deadline) throw withServerError("The mirror's server didn't answer");
        this_task::sleep(retryPause);
    }

    auto [control, name] = handshake(first, port);
    std::shared_ptr<Socket> videoSocket;
    if (video_) {
        // A stop() since the handshake has taken videoSocket_ out, and then no video reader
        // starts.
        std::lock_guard guard(lock_);
        videoSocket = videoSocket_;
    }
    if (video_ && videoSocket)
        startDetachedThreadSoon(
            [self = shared_from_this(), videoSocket] { self->runVideoReader(videoSocket); });
    startDetachedThreadSoon(
        [self = shared_from_this(), control = control] { self->runMessageReader(control); });
    return name;
}

void ScrcpyConnection::runVideoReader(std::shared_ptr<Socket> socket) {
    ScrcpyProtocol::SocketSource source(socket->fd);
    try {
        // Left by an exception alone: the socket's end or shutdown, data that can't be read, or a
        // handler that throws. The end is then passed to readerEnded().
        for (;;) {
            auto item = ScrcpyProtocol::readVideoItem(source);
            if (auto* size = std::get_if<ScrcpyProtocol::FrameSize>(&item)) {
                if (handlers_.onVideoSize) handlers_.onVideoSize(double(size->width), double(size->height));
            } else {
                auto& packet = std::get<ScrcpyProtocol::Packet>(item);
                if (handlers_.onPacket) handlers_.onPacket(std::move(packet.bytes), packet.presentationTime);
            }
        }
    } catch (const std::exception&) {
    }
    socket.reset();
    readerEnded("The mirror ended");
}

void ScrcpyConnection::runMessageReader(std::shared_ptr<Socket> socket) {
    // Runs with or without video, so the server's end is noticed even when no video is sent.
    ScrcpyProtocol::SocketSource source(socket->fd);
    try {
        for (;;) {
            auto message = ScrcpyProtocol::readDeviceMessage(source);
            if (handlers_.onDeviceMessage) handlers_.onDeviceMessage(message);
        }
    } catch (const std::exception&) {
    }
    socket.reset();
    readerEnded("The mirror's control channel closed");
}

void ScrcpyConnection::readerEnded(const LocalizedString& message) {
    bool wasClosed = false;
    {
        // When both readers end, the one that finds closed_ false reports and the other stays
        // silent, as do both after a stop(). With closed_ set, send() refuses from here on.
        std::lock_guard guard(lock_);
        wasClosed = closed_;
        closed_ = true;
    }
    if (wasClosed) return;
    // The end then says what went, as the device list does.
    const auto error = adbServerGone() ? TolvaneError(ADBOutage{ADBServer::current().description(), {}, false}.sentence())
                                       : withServerError(message);
    if (handlers_.onEnd) handlers_.onEnd(error.localizedMessage());
    stop();
}

void ScrcpyConnection::send(std::vector<std::uint8_t> message) {
    std::shared_ptr<Socket> control;
    {
        std::lock_guard guard(lock_);
        if (!closed_) control = controlSocket_;
    }
    if (!control) throw TolvaneError::localized("The mirror isn't connected");
    // Returns without waiting for the write, so a failed write isn't thrown to the caller. The
    // captured pointer keeps the descriptor open until the write is done.
    writer_->async([control, message = std::move(message)] {
        try {
            writeAll(control->fd, message);
        } catch (const std::exception&) {
            // A control socket that went away ends its reader, which reports it.
        }
    });
}

void ScrcpyConnection::stop() {
    std::shared_ptr<Server> server;
    std::shared_ptr<Socket> videoSocket, controlSocket;
    std::optional<int> forwardPort;
    {
        // Everything is taken out in one locked step, so of several calls, from start(), a reader
        // or another thread, one gets each item and the others find it empty.
        std::lock_guard guard(lock_);
        closed_ = true;
        server = std::move(server_);
        videoSocket = std::move(videoSocket_);
        controlSocket = std::move(controlSocket_);
        // Copied here and reset below, because moving from an optional would leave it holding a
        // value.
        forwardPort = forwardPort_;
        server_.reset();
        videoSocket_.reset();
        controlSocket_.reset();
        forwardPort_.reset();
    }
    if (videoSocket) videoSocket->shutDown();
    // After the messages queued before the stop.
    if (controlSocket) writer_->async([controlSocket] { controlSocket->shutDown(); });
    if (server && server->running()) server->terminate();
    // Only the stop that took the port starts a removal.
    if (forwardPort && sdk_.adb) {
        // Runs on a thread of its own, as adb may take a while and the caller shouldn't wait. It
        // copies what it needs and doesn't touch this object, whose destructor joins it.
        forwardRemoval_ = OwnThread([sdk = sdk_, serial = serial_, port = *forwardPort] {
            try {
                ADB::run({"forward", "--remove", "tcp:" + std::to_string(port)}, serial, sdk, forwardTimeout);
            } catch (...) {
            }
        });
    }
}

}  // namespace tolvane
