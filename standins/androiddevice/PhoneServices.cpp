// The services an adb peer opens on the phone, by their names.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "AdbStream.h"
#include "AppProcess.h"
#include "PhoneDevice.h"
#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "ShellProtocol.h"
#include "SyncService.h"
#include "foundation/LittleEndian.h"

namespace tolvane::androiddevice {

namespace {

// A shell's input and output over a stream without framing: what the
// service's first version and exec speak.
class RawStreamIO : public ShellIO {
public:
    explicit RawStreamIO(AdbStream& stream) : stream_(stream) {}
    void out(std::string_view bytes) override { stream_.write(bytes); }
    void err(std::string_view bytes) override { stream_.write(bytes); }
    std::optional<std::string> input() override {
        auto bytes = stream_.read();
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }
    bool hungUp() override { return stream_.isClosed(); }

private:
    AdbStream& stream_;
};

// The second version's packets: input, its end and window sizes come in;
// output, errors and the exit status go out.
class PacketStreamIO : public ShellIO {
public:
    explicit PacketStreamIO(AdbStream& stream) : stream_(stream) {}
    void out(std::string_view bytes) override { send(ShellPacket::stdoutData, bytes); }
    void err(std::string_view bytes) override { send(ShellPacket::stderrData, bytes); }
    std::optional<std::string> input() override {
        for (;;) {
            if (inputEnded_) return std::nullopt;
            while (auto packet = reader_.next()) {
                if (packet->id == ShellPacket::stdinData)
                    return std::string(packet->data.begin(), packet->data.end());
                if (packet->id == ShellPacket::closeStdin) {
                    inputEnded_ = true;
                    return std::nullopt;
                }
            }
            auto bytes = stream_.read();
            if (!bytes) {
                inputEnded_ = true;
                return std::nullopt;
            }
            reader_.append(*bytes);
        }
    }
    bool hungUp() override { return stream_.isClosed(); }
    void exit(int status) {
        const char code = char(std::uint8_t(status));
        send(ShellPacket::exitStatus, std::string_view(&code, 1));
    }

private:
    void send(ShellPacket id, std::string_view bytes) {
        // One packet must fit one message of the stream.
        constexpr std::size_t most = 64 * 1024;
        do {
            auto piece = bytes.substr(0, most);
            stream_.write(shellPacket(id, piece));
            bytes.remove_prefix(piece.size());
        } while (!bytes.empty());
    }
    AdbStream& stream_;
    ShellPacketReader reader_;
    bool inputEnded_ = false;
};

// What adbd's framebuffer service sends: a header of the second version
// (version, bits per pixel, colour space, size, width, height, then each
// channel's offset and length in red, blue, green, alpha order) and the
// screen as the phone shows it in RGBA 8888, row by row.
void serveFramebuffer(AdbStream& stream, PhoneScreen& screen) {
    constexpr std::uint32_t version = 2, sRGB = 1;
    const auto picture = screen.picture();
    const auto width = std::uint32_t(picture.width), height = std::uint32_t(picture.height);
    std::vector<std::uint8_t> out;
    out.reserve(56 + picture.pixels.size());
    for (std::uint32_t field : {version, 32U, sRGB, width * height * 4, width, height, 0U, 8U, 16U, 8U, 8U, 8U, 24U, 8U})
        appendLittleEndian(out, field);
    // The picture's pixels are blue, green, red and an unused byte.
    for (std::size_t at = 0; at + 4 <= picture.pixels.size(); at += 4) {
        out.push_back(picture.pixels[at + 2]);
        out.push_back(picture.pixels[at + 1]);
        out.push_back(picture.pixels[at]);
        out.push_back(0xFF);
    }
    stream.write(out);
}

// Lines typed into a shell opened without a command, run one by one until
// "exit" or the end of the input.
int interactive(PhoneShell& shell, ShellIO& io) {
    std::string pending;
    int status = 0;
    while (auto bytes = io.input()) {
        pending += *bytes;
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "exit") return status;
            status = shell.run(line, io);
        }
    }
    return status;
}

int connectAbstract(const std::string& name) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (name.empty() || name.size() > sizeof where.sun_path - 1) return -1;
    std::memcpy(where.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectLoopback(const std::string& portText) {
    int port = 0;
    try {
        std::size_t used = 0;
        port = std::stoi(portText, &used);
        if (used != portText.size()) return -1;
    } catch (...) {
        return -1;
    }
    if (port <= 0 || port > 65535) return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(std::uint16_t(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ServiceHandler PhoneDevice::service(const std::string& name, AdbConnection* connection) {
    auto runShell = [this](const std::string& command, ShellIO& io) {
        PhoneShell shell(*state_, *screen_, [this](auto& environment, auto& className, auto& arguments, ShellIO& io) {
            return runAppProcess(*this, environment, className, arguments, io);
        });
        return command.empty() ? interactive(shell, io) : shell.run(command, io);
    };
    if (name.rfind("shell", 0) == 0) {
        const auto colon = name.find(':');
        if (colon == std::string::npos) return nullptr;
        const std::string options = name.substr(5, colon - 5);
        if (!options.empty() && options.front() != ',') return nullptr;
        const bool v2 = ("," + options + ",").find(",v2,") != std::string::npos;
        std::string command = name.substr(colon + 1);
        return [runShell, v2, command](AdbStream& stream) {
            if (v2) {
                PacketStreamIO io(stream);
                io.exit(runShell(command, io));
            } else {
                RawStreamIO io(stream);
                runShell(command, io);
            }
        };
    }
    if (name.rfind("exec:", 0) == 0) {
        std::string command = name.substr(5);
        return [runShell, command](AdbStream& stream) {
            RawStreamIO io(stream);
            runShell(command, io);
        };
    }
    // A production build's adbd runs as the shell user only.
    if (name == "root:")
        return [](AdbStream& stream) { stream.write(std::string_view("adbd cannot run as root in production builds\n")); };
    if (name == "unroot:") return [](AdbStream& stream) { stream.write(std::string_view("adbd not running as root\n")); };
    if (name == "sync:") return [this](AdbStream& stream) { serveSync(stream, *state_); };
    if (name == "framebuffer:") return [this](AdbStream& stream) { serveFramebuffer(stream, *screen_); };
    if (name.rfind("reverse:", 0) == 0 && connection) {
        std::string command = name.substr(8);
        return [this, command, connection](AdbStream& stream) { serveReverse(command, *connection, stream); };
    }
    if (name.rfind("tcpip:", 0) == 0) {
        std::string port = name.substr(6);
        return [this, port](AdbStream& stream) {
            int number = 0;
            try {
                number = std::stoi(port);
            } catch (...) {
            }
            if (number <= 0 || number > 65535) {
                stream.write(fmt::format("invalid port {}\n", port));
                return;
            }
            // The phone listens on the port beside its own, and getprop
            // service.adb.tcp.port tells it.
            state_->setProperty("service.adb.tcp.port", std::to_string(number));
            listenForTcpip(number);
            stream.write(fmt::format("restarting in TCP mode port: {}\n", number));
        };
    }
    if (name == "usb:") {
        return [this](AdbStream& stream) {
            state_->setProperty("service.adb.tcp.port", "");
            stopTcpip();
            stream.write("restarting in USB mode\n");
        };
    }
    // adb reboot [TARGET]: the stream ends with no answer as the phone goes.
    if (name.rfind("reboot:", 0) == 0) return [this](AdbStream&) { reboot(); };
    if (name.rfind("localabstract:", 0) == 0) {
        AbstractListener listener;
        {
            std::lock_guard lock(abstractMutex_);
            if (auto found = abstractListeners_.find(name.substr(14)); found != abstractListeners_.end())
                listener = found->second;
        }
        if (listener) return listener();
    }
    int fd = -1;
    if (name.rfind("localabstract:", 0) == 0) fd = connectAbstract(name.substr(14));
    else if (name.rfind("tcp:", 0) == 0) fd = connectLoopback(name.substr(4));
    else return nullptr;
    // Nothing listens there: the open is refused, as adbd refuses it.
    if (fd < 0) return nullptr;
    return [fd](AdbStream& stream) { bridge(stream, fd); };
}

bool PhoneDevice::listenAbstract(const std::string& name, AbstractListener listener) {
    std::lock_guard lock(abstractMutex_);
    return abstractListeners_.emplace(name, std::move(listener)).second;
}

void PhoneDevice::closeAbstract(const std::string& name) {
    std::lock_guard lock(abstractMutex_);
    abstractListeners_.erase(name);
}

}  // namespace tolvane::androiddevice
