#pragma once
// The emulator's console on 127.0.0.1: the text protocol that adb's "emu"
// command speaks. A client first proves itself with "auth <token>" (the
// token of ~/.emulator_console_auth_token) unless that file is empty; the
// console answers each command with its output and "OK", or with
// "KO: <reason>".
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "androiddevice/PhoneState.h"
#include "foundation/ThreadStart.h"

namespace tolvane::emulator {

struct ConsoleHandlers {
    std::string avdName;
    // None: no authentication asked.
    std::optional<std::string> token;
    std::string tokenFile;  // named in the banner
    std::function<void(double longitude, double latitude, std::optional<double> altitude)> geoFix;
    std::function<void(std::array<double, 3> acceleration)> acceleration;
    // What the accelerometer reads now (m/s² on x, y and z).
    std::function<std::array<double, 3>()> currentAcceleration;
    std::function<void()> kill;
    std::string avdPath;  // the AVD's folder
    std::function<androiddevice::PhoneBattery()> battery;
    std::function<void(const androiddevice::PhoneBattery&)> setBattery;
    // Turns the device a quarter clockwise.
    std::function<void()> rotate;
    // One Linux input event for the phone; false for a key it has none of.
    std::function<bool(int type, int code, int value)> event;
    std::function<void(const std::string& text)> typeText;
    std::function<void(const std::string& number, const std::string& text)> sms;
};

// One console session's answers: what the console writes back for one line
// it read (without its line end), and whether the session ends after it.
class ConsoleSession {
public:
    explicit ConsoleSession(const ConsoleHandlers& handlers) : handlers_(handlers) {}

    // The banner a client gets as it connects.
    std::string greeting() const;
    struct Reply {
        std::string text;
        bool close = false;
        bool kill = false;  // the client asked the emulator to end
    };
    Reply answer(std::string_view line);

private:
    Reply power(const std::vector<std::string_view>& words);
    Reply event(std::string_view line, const std::vector<std::string_view>& words);
    Reply sms(std::string_view line, const std::vector<std::string_view>& words);

    const ConsoleHandlers& handlers_;
    bool authenticated_ = false;
};

class EmulatorConsole {
public:
    // Serves on the listening socket, which it then owns.
    EmulatorConsole(int listenFd, ConsoleHandlers handlers);
    ~EmulatorConsole();  // stop()
    EmulatorConsole(const EmulatorConsole&) = delete;
    EmulatorConsole& operator=(const EmulatorConsole&) = delete;

    // Ends the sessions and the listener; safe more than once.
    void stop();

private:
    void serve();
    void session(int fd);

    int listenFd_;
    int wakeFds_[2] = {-1, -1};
    ConsoleHandlers handlers_;
    OwnThread acceptor_;
    std::mutex mutex_;
    std::vector<OwnThread> sessions_;
    std::vector<int> open_;
    bool stopped_ = false;
};

// The console's token: the trimmed contents of the file, made with a fresh
// random token (mode 0600) when it doesn't exist. None only when the file
// is empty (the user turned authentication off); a file that can't be read
// or made gives a random token nobody knows, so the console stays shut.
std::optional<std::string> consoleToken(const std::string& file);

}  // namespace tolvane::emulator
