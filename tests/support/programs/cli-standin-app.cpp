// Plays a running copy of the app for tolvane-cli's tests, copied into a
// test's install prefix as bin/Tolvane. It only runs: the tests answer the
// command-line exchange themselves. It ends by itself once its program
// file is gone (see ProgramGone.h). Like the app, it first takes the lock
// of its data folder ($XDG_DATA_HOME/Tolvane/app.lock), and ends with status
// 69 when another copy holds it.
//
//   Tolvane [arguments…]
//     TOLVANE_STANDIN_RECORD=<file>   appends a line to the file: its pid, ":"
//                                     and its arguments, each after a blank
//     TOLVANE_STANDIN_TERM=exit       SIGTERM ends it at once (the default)
//     TOLVANE_STANDIN_TERM=ignore     SIGTERM is ignored: a dialog holds it
//     TOLVANE_STANDIN_TERM=after:<ms> SIGTERM ends it that much later
//     TOLVANE_STANDIN_SERVE=1         serves MCP's health check on a loopback
//                                     port the system picks, and names it in
//                                     the endpoint file with its pid, as the
//                                     app's server does
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "AppLockHeld.h"
#include "ProgramGone.h"

namespace {

// Answers every request on the listening socket: 200 for a path that ends
// in /health, 401 for anything else (the app's /mcp wants its token).
void serve(int listener) {
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const auto count = ::read(connection, buffer, sizeof buffer);
            if (count <= 0) break;
            head.append(buffer, static_cast<std::size_t>(count));
        }
        const auto line = head.substr(0, head.find("\r\n"));
        const bool health = line.find("/health ") != std::string::npos;
        const std::string reply = health ? "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}"
                                         : "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] const auto written = ::write(connection, reply.data(), reply.size());
        ::close(connection);
    }
}

// The endpoint file the app writes: TOLVANE_MCP_ENDPOINT_FILE, else
// Tolvane/mcp.json in the data folder, this user's alone.
bool writeEndpoint(int port) {
    const char* chosen = std::getenv("TOLVANE_MCP_ENDPOINT_FILE");
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string file = chosen && *chosen ? std::string(chosen) : std::string(data ? data : "") + "/Tolvane/mcp.json";
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    const std::string text = "{\"url\":\"" + url + "\",\"port\":" + std::to_string(port) + ",\"token\":\"" +
                             std::string(64, 'a') + "\",\"enabled\":true,\"pid\":" + std::to_string(::getpid()) + "}";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

// Listens and serves on a thread of its own; false when it can't.
bool startServing() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    std::thread(serve, listener).detach();
    return writeEndpoint(ntohs(address.sin_port));
}

}  // namespace

int main(int argc, char** argv) {
    if (!standin::takeTheAppLock()) return 69;
    const char* term = std::getenv("TOLVANE_STANDIN_TERM");
    const std::string onTerm = term ? term : "exit";
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // After the mask, which the serving thread takes on.
    if (const char* serving = std::getenv("TOLVANE_STANDIN_SERVE"); serving && *serving == '1' && !startServing())
        return 70;
    // Recorded once it serves: a test that waits for the line finds the
    // endpoint file written.
    if (const char* record = std::getenv("TOLVANE_STANDIN_RECORD"); record && *record) {
        std::ofstream file(record, std::ios::app);
        file << getpid() << ":";
        for (int i = 1; i < argc; ++i) file << " " << argv[i];
        file << "\n";
    }
    for (;;) {
        const int received = standin::nextSignalWhileProgramLives(signals);
        if (received == 0) return 0;
        if (received == SIGTERM && onTerm == "ignore") continue;
        if (received == SIGTERM && onTerm.rfind("after:", 0) == 0) {
            const long ms = std::strtol(onTerm.c_str() + 6, nullptr, 10);
            timespec pause{ms / 1000, (ms % 1000) * 1000000};
            while (nanosleep(&pause, &pause) != 0) {
            }
        }
        return 0;
    }
}
