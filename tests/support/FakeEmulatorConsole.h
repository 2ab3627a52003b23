#pragma once
// An Android emulator's console as the real adb tool reaches it for
// "adb -s emulator-<port> emu …": a loopback port the system picks, the
// console's greeting, then one command a line, each answered "OK", until
// "quit". No emulator runs here; this plays its console's side of the wire
// and keeps the commands it was sent. Without a token file in the caller's
// home adb asks for no authentication.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeADBHostServer.h"
#include "Deadlines.h"

namespace tolvane::testing {

class FakeEmulatorConsole {
public:
    FakeEmulatorConsole() : listener_(listenOnLoopback(port_)) {
        if (listener_ < 0) throw std::runtime_error("the emulator console could not listen");
        thread_ = EndingThread([this] { serve(); });
    }
    ~FakeEmulatorConsole() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    FakeEmulatorConsole(const FakeEmulatorConsole&) = delete;
    FakeEmulatorConsole& operator=(const FakeEmulatorConsole&) = delete;

    // adb's serial for an emulator with this console.
    std::string serial() const { return "emulator-" + std::to_string(port_); }
    // Lines the console sends before its "OK" when asked `command` (a real
    // console names its AVD for "avd name").
    void answer(const std::string& command, const std::string& lines) {
        std::lock_guard lock(mutex_);
        answers_[command] = lines;
    }
    // The commands received so far, in order ("quit" left out).
    std::vector<std::string> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    void serve() {
        while (!stopping_) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            talk(connection);
            ::close(connection);
        }
    }
    void talk(int connection) {
        send(connection, "Android Console: type 'help' for a list of commands\r\nOK\r\n");
        std::string pending;
        char buffer[512];
        for (;;) {
            const auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            pending.append(buffer, std::size_t(got));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line == "quit") return;
                std::string reply;
                {
                    std::lock_guard lock(mutex_);
                    commands_.push_back(line);
                    if (auto it = answers_.find(line); it != answers_.end()) reply = it->second;
                }
                send(connection, reply + "OK\r\n");
            }
        }
    }
    static void send(int connection, const std::string& text) {
        ::send(connection, text.data(), text.size(), MSG_NOSIGNAL);
    }

    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::map<std::string, std::string> answers_;
    EndingThread thread_;
};

}  // namespace tolvane::testing
