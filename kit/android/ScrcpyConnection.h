#pragma once
// One session with the screen-mirroring server on an Android device: the
// server file pushed under a fresh name, a local port forwarded to the
// server's abstract socket, the server started through adb's shell with
// app_process, one or two loopback sockets connected and their greeting
// checked; then a reader thread for video packets, one for device messages,
// and control messages written in order on the serial queue
// "tolvane.android.control". What the connection learns goes out through
// its handlers, never called under a lock of ours.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "android/ADB.h"
#include "scrcpy/ScrcpyProtocol.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

class DispatchQueue;

struct ScrcpyHandlers {
    // Each size header of the video stream (video reader thread).
    std::function<void(double width, double height)> onVideoSize;
    // Each video packet, whole and in stream order (video reader thread).
    std::function<void(std::vector<std::uint8_t> packet, std::optional<double> presentationTime)> onPacket;
    // Each device message, in order (device-message reader thread).
    std::function<void(const ScrcpyProtocol::DeviceMessage&)> onDeviceMessage;
    // At most once: a reader ended while the connection was still open. The
    // text is in the user's language.
    std::function<void(const std::string& text)> onEnd;
    // Each line of server output that holds "ERROR", "WARN" or "Exception".
    std::function<void(const std::string& line)> onServerLog;
};

class ScrcpyConnection : public std::enable_shared_from_this<ScrcpyConnection> {
public:
    static constexpr const char* serverVersion = "5.0.1";
    static constexpr const char* serverClass = "com.genymobile.scrcpy.Server";
    // The user default naming a server file of the user's own.
    static constexpr const char* serverPathKey = "scrcpyServerPath";
    // Where a user's own install of the mirroring server puts its file.
    static constexpr const char* systemServerPath = "/usr/share/scrcpy/scrcpy-server";
    // Where a user with a network gets the server's file of that version:
    // the server project's own release, and its file there.
    static constexpr const char* serverReleasePage = "https://github.com/Genymobile/scrcpy/releases/tag/v5.0.1";
    static constexpr const char* serverReleaseFile = "scrcpy-server-v5.0.1";
    // How much of the server's output is kept for error messages.
    static constexpr std::size_t outputLimit = 4000;

    // `serverJar`: the file to push; none makes start refuse before adb runs.
    ScrcpyConnection(std::string serial, std::optional<int> maxSize, bool video, bool keepActive,
                     std::optional<int> bitRate, AndroidSDK sdk, std::optional<std::filesystem::path> serverJar);
    ~ScrcpyConnection();
    ScrcpyConnection(const ScrcpyConnection&) = delete;
    ScrcpyConnection& operator=(const ScrcpyConnection&) = delete;

    // Runs the whole start and gives the device name of the greeting. The
    // connection must be owned by a shared_ptr: its readers keep it alive.
    std::string start(ScrcpyHandlers handlers);
    // Queues one complete control message; "The mirror isn't connected"
    // once the connection is closed or before it has a control socket.
    void send(std::vector<std::uint8_t> message);
    // Closes everything; safe at any time and more than once. Messages
    // queued before it are still written.
    void stop();

    const std::string& serial() const { return serial_; }
    bool video() const { return video_; }
    // The server's last output, at most outputLimit characters.
    std::string output() const;

    // The server file: the framework's resource "scrcpy-server.jar" in the
    // install's share/tolvane folder, else the file the user default
    // serverPathKey names, else systemServerPath. Failing those, for an
    // emulator (its adb serial given), the "scrcpy-server.jar" beside the
    // program the emulator runs: the stand-in SDK's emulator, which plays
    // the server itself, carries one there, and no real emulator does, so
    // that file never reaches a phone. None when none is there.
    static std::optional<std::filesystem::path> serverJarURL(const std::string& serial = {});
    // "scrcpy-server.jar is missing from Tolvane", then where Tolvane looks
    // for the server's file, which version it needs and where to get it.
    // For an emulator (its adb serial given) whose process can't be found,
    // what to set instead: Tolvane can't tell whether it needs the file.
    static std::string missingServerText(const std::string& serial = {});

    // A TCP socket connected to 127.0.0.1:port, no SIGPIPE, TCP_NODELAY and
    // 5-second send and receive time-outs; close-on-exec.
    static int connectLoopback(int port);

    // The arguments after the server version, in the server's order.
    static std::vector<std::string> serverArguments(const std::string& idText, bool video, std::optional<int> maxSize,
                                                    bool keepActive, std::optional<int> bitRate);
    // The local port in adb forward's output: a decimal integer, optionally
    // signed, between blanks and newlines; none otherwise.
    static std::optional<int> forwardedPort(const std::string& output);
    // Lines at any line break, empty ones dropped.
    static std::vector<std::string> outputLines(const std::string& text);
    // The last line holding "ERROR" or "Exception", "[server] ERROR: "
    // removed; none when there is none.
    static std::optional<std::string> lastServerError(const std::string& output);

private:
    struct Socket;
    struct Server;

    int connectOnce(int port);
    std::pair<std::shared_ptr<Socket>, std::string> handshake(int firstSocket, int port);
    void captureServerOutput(const std::string& chunk);
    // The output's last line when it ended without a line break.
    void endServerOutput();
    void tellServerLines(const std::string& bytes);
    TolvaneError withServerError(const LocalizedString& message) const;
    void readerEnded(const LocalizedString& message);
    void runVideoReader(std::shared_ptr<Socket> socket);
    void runMessageReader(std::shared_ptr<Socket> socket);
    std::shared_ptr<Server> launchServer(const std::string& devicePath, const std::string& idText);

    const std::string serial_;
    const std::optional<int> maxSize_;
    const bool video_;
    const bool keepActive_;
    const std::optional<int> bitRate_;
    const AndroidSDK sdk_;
    const std::optional<std::filesystem::path> serverJar_;

    mutable std::mutex lock_;  // guards the five fields below
    std::shared_ptr<Server> server_;
    std::shared_ptr<Socket> videoSocket_;
    std::shared_ptr<Socket> controlSocket_;
    std::optional<int> forwardPort_;
    bool closed_ = false;

    std::unique_ptr<DispatchQueue> writer_;
    mutable std::mutex outputLock_;
    std::string output_;
    std::string unfinishedLine_;  // the bytes after the output's last line break so far
    ScrcpyHandlers handlers_;
    // Takes the forward off adb's server after a stop; waited for when the
    // connection goes, so no adb command outlives it.
    OwnThread forwardRemoval_;
};

}  // namespace tolvane
