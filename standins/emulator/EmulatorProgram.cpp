#include "EmulatorProgram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "EmulatorConsole.h"
#include "EmulatorFiles.h"
#include "EmulatorInput.h"
#include "androiddevice/PhoneScreen.h"
#include "androiddevice/PhoneDevice.h"
#include "ScreenServiceHook.h"
#include "StandInAVD.h"
#include "android/ADBServer.h"
#include "android/AVDFiles.h"
#include "android/EmulatorEndpoint.h"
#include "devices/AndroidEmulator.h"
#include "ending/EndingSignals.h"
#include "foundation/Paths.h"
#include "foundation/SecureRandom.h"
#include "foundation/Text.h"
#include "foundation/ThreadStart.h"
#include "platform/InstallLayout.h"

namespace tolvane::emulator {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The log as the real emulator writes it: a level padded to eight, a bar,
// the message.
void info(const std::string& message) {
    std::fprintf(stdout, "INFO    | %s\n", message.c_str());
    std::fflush(stdout);
}
void error(const std::string& message) {
    std::fprintf(stderr, "ERROR   | %s\n", message.c_str());
    std::fflush(stderr);
}
void fatal(const std::string& message) {
    std::fprintf(stderr, "FATAL   | %s\n", message.c_str());
    std::fflush(stderr);
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Options that take a value; every other "-option" stands alone.
const std::set<std::string>& valueOptions() {
    static const std::set<std::string> options{
        "-avd",      "-gpu",       "-port",        "-ports",       "-memory",  "-netdelay", "-netspeed",
        "-idle-grpc-timeout",      "-grpc",        "-camera-back", "-camera-front",         "-sysdir",
        "-datadir",  "-skin",      "-dns-server",  "-timezone",    "-feature", "-partition-size", "-cores",
        "-qemu",
    };
    return options;
}

struct Arguments {
    std::optional<std::string> avd;
    std::optional<std::string> gpu;
    std::optional<int> port;
    bool useToken = false;
    bool listAVDs = false;
    std::vector<std::string> all;  // as given, the program first
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments parsed;
    parsed.all.assign(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.starts_with("@") && a.size() > 1) {
            parsed.avd = a.substr(1);
            continue;
        }
        if (!a.starts_with("-")) {
            error("invalid command-line parameter: " + a + ".");
            return std::nullopt;
        }
        if (valueOptions().count(a)) {
            if (i + 1 >= argc) {
                error("option " + a + " needs a value");
                return std::nullopt;
            }
            const std::string value = argv[++i];
            if (a == "-avd") parsed.avd = value;
            else if (a == "-gpu") parsed.gpu = value;
            else if (a == "-port") {
                const auto port = text::decimalInteger(value);
                if (!port || *port < 5554 || *port > 65534 || *port % 2 != 0) {
                    error("option -port must be an even number from 5554 to 65534");
                    return std::nullopt;
                }
                parsed.port = int(*port);
            }
            continue;
        }
        if (a == "-grpc-use-token") parsed.useToken = true;
        else if (a == "-list-avds") parsed.listAVDs = true;
    }
    return parsed;
}

// $ANDROID_SDK_ROOT, $ANDROID_HOME, else the folder above the program's own.
fs::path sdkRoot() {
    if (auto root = environment("ANDROID_SDK_ROOT")) return *root;
    if (auto root = environment("ANDROID_HOME")) return *root;
    return InstallLayout::prefixOf(InstallLayout::programPath().value_or(fs::path()));
}

int listening(std::uint16_t port, bool listen) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || (listen && ::listen(fd, 8) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in where{};
    socklen_t length = sizeof where;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    return ntohs(where.sin_port);
}

// The lowest port the system hands out to outgoing connections.
int portsForConnectionsFrom() {
    std::istringstream range(paths::readContents("/proc/sys/net/ipv4/ip_local_port_range").value_or(""));
    int low = 32768;
    range >> low;
    return low;
}

// The console's listening socket on an even port P whose P + 1 the phone's
// adb transport then takes. The real emulator tries 5554, 5556, … 5584;
// with TOLVANE_EMULATOR_PORTS=system the system picks (tests keep clear of
// the ports adb servers scan for emulators).
struct Ports {
    int consoleFd = -1;
    std::uint16_t console = 0;
};

std::optional<Ports> choosePorts(const Arguments& arguments, androiddevice::PhoneDevice& phone) {
    auto take = [&](std::uint16_t wanted) -> std::optional<Ports> {
        const int fd = listening(wanted, true);
        if (fd < 0) return std::nullopt;
        const auto console = boundPort(fd);
        if (console % 2 != 0 || console == 65535) {
            ::close(fd);
            return std::nullopt;
        }
        try {
            phone.listen(fmt::format("127.0.0.1:{}", console + 1));
        } catch (const std::system_error&) {
            ::close(fd);
            return std::nullopt;
        }
        return Ports{fd, console};
    };
    if (arguments.port) return take(std::uint16_t(*arguments.port));
    if (environment("TOLVANE_EMULATOR_PORTS") == std::optional<std::string>("system")) {
        // First below the system's range for outgoing connections: there an
        // even port is never held by another program's connection lingering
        // in TIME_WAIT, which a busy machine has by the ten thousand and
        // which bind() may not share.
        std::mt19937 draw{std::random_device{}()};
        const int below = std::max(portsForConnectionsFrom(), 10002);
        std::uniform_int_distribution<int> pair(10000 / 2, below / 2 - 1);
        for (int attempt = 0; attempt < 200; ++attempt)
            if (auto ports = take(std::uint16_t(2 * pair(draw)))) return ports;
        // The system hands out odd ports to bind(): one is held (bound, not
        // listening, which the phone's listener may share) for adb while
        // the even one below it is tried for the console.
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int hold = listening(0, false);
            if (hold < 0) continue;
            const auto adb = boundPort(hold);
            std::optional<Ports> ports;
            if (adb % 2 == 1 && adb > 1024) ports = take(std::uint16_t(adb - 1));
            ::close(hold);
            if (ports) return ports;
        }
        return std::nullopt;
    }
    for (int port = 5554; port <= 5584; port += 2)
        if (auto ports = take(std::uint16_t(port))) return ports;
    return std::nullopt;
}

// The command line as the discovery file gives it: each argument in double
// quotes.
std::string quotedCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument =
            i == 0 ? InstallLayout::programPath().value_or(fs::path()).string() : arguments[i];
        if (!line.empty()) line += ' ';
        line += '"' + argument + '"';
    }
    return line;
}

std::optional<double> decimal(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    try {
        std::size_t used = 0;
        const double parsed = std::stod(*value, &used);
        if (used != value->size()) return std::nullopt;
        return parsed;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> value(const AVDFiles::Values& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// How the emulator ends: asked by its console, by a signal, or by a boot
// that fails.
class Ending {
public:
    void end(int status) {
        std::lock_guard lock(mutex_);
        if (!status_) status_ = status;
        ended_.notify_all();
    }
    int wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return status_.has_value(); });
        return *status_;
    }
    // True when it ended before the time was up.
    bool waitFor(std::chrono::nanoseconds time) {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, time, [&] { return status_.has_value(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<int> status_;
};

// The AVD to run, as its files describe it.
struct AVD {
    std::string name;
    AVDFiles::Values ini;     // <name>.ini, beside the AVD folder
    fs::path folder;
    AVDFiles::Values config;  // the folder's config.ini
    std::string image;        // the system image's folder, under the SDK
};

// The AVD the arguments name, with its system image; none, said as the
// real emulator says it, when there is no such AVD or image.
std::optional<AVD> findAVD(const Arguments& arguments, const fs::path& home) {
    if (!arguments.avd) {
        fatal("No AVD specified. Use '@foo' or '-avd foo' to launch a virtual device named 'foo'");
        return std::nullopt;
    }
    const auto& name = *arguments.avd;
    const auto ini = AVDFiles::readINI(home / (name + ".ini"));
    const auto folder = ini ? AVDFiles::avdFolder(name, *ini, home) : std::nullopt;
    if (!folder) {
        error("Unknown AVD name [" + name + "], use -list-avds to see valid list.");
        error("HOME is defined but there is no file " + name + ".ini in " + home.string());
        return std::nullopt;
    }
    const auto config = AVDFiles::readINI(*folder / "config.ini").value_or(AVDFiles::Values{});
    const auto root = sdkRoot();
    const auto image = value(config, "image.sysdir.1");
    std::error_code ignored;
    if (!image || image->empty() || !fs::is_directory(root / *image, ignored)) {
        fatal("Cannot find AVD system path. Please define ANDROID_SDK_ROOT");
        return std::nullopt;
    }
    return AVD{name, *ini, *folder, config, *image};
}

// Takes the AVD's lock: false, said, when another emulator holds it or it
// can't be taken.
bool lockAVD(EmulatorFiles& files) {
    bool locked = false;
    try {
        locked = files.lock();
    } catch (const std::system_error& e) {
        fatal(std::string("Couldn't lock the AVD: ") + e.what());
        return false;
    }
    if (!locked) {
        error("Running multiple emulators with the same AVD is an experimental feature.");
        error("Please use -read-only flag to enable this feature.");
        return false;
    }
    return true;
}

// The phone the AVD describes: its API level, display and the properties
// an emulator's phone has.
androiddevice::PhoneOptions phoneOptions(const AVD& avd) {
    const auto& config = avd.config;
    // The API level of the image's "android-<level>" folder, else of the AVD's target.
    std::optional<std::int64_t> apiLevel;
    for (const auto piece : text::nonEmptyPieces(avd.image, '/'))
        if (piece.starts_with("android-")) {
            apiLevel = AndroidEmulator::apiLevelIn(piece);
            break;
        }
    if (!apiLevel) apiLevel = AndroidEmulator::apiLevelIn(value(avd.ini, "target").value_or(""));
    androiddevice::PhoneOptions options;
    options.home = avd.folder / "phone";
    options.model = "sdk_gphone64_x86_64";
    options.serial = "EMULATOR" + std::to_string(apiLevel.value_or(35)) + "X1X10X0";
    const auto width = text::decimalInteger(value(config, "hw.lcd.width").value_or(""));
    const auto height = text::decimalInteger(value(config, "hw.lcd.height").value_or(""));
    const auto density = text::decimalInteger(value(config, "hw.lcd.density").value_or(""));
    if (width && height && *width > 0 && *height > 0 && *width < 10000 && *height < 10000)
        options.displaySize = std::pair(int(*width), int(*height));
    if (density && *density > 0 && *density < 2000) options.displayDensity = int(*density);
    if (apiLevel) {
        const auto release = AndroidEmulator::androidVersion(*apiLevel).value_or(std::to_string(*apiLevel));
        options.properties = {{"ro.build.version.sdk", std::to_string(*apiLevel)},
                              {"ro.build.version.release", release},
                              {"ro.build.version.release_or_codename", release}};
    }
    // The emulator's battery is on AC power and full.
    options.battery = {true, false, 2, 2, true, 100};
    options.properties["ro.kernel.qemu"] = "1";
    options.properties["ro.boot.qemu"] = "1";
    options.properties["ro.hardware"] = "ranchu";
    options.properties["ro.product.device"] = "emu64x";
    options.properties["ro.product.name"] = "sdk_gphone64_x86_64";
    return options;
}

// What the console's commands do to the phone; "kill" ends the emulator.
ConsoleHandlers consoleHandlers(const AVD& avd, androiddevice::PhoneDevice& phone, PhoneInput& consoleInput,
                                const std::shared_ptr<Ending>& ending) {
    const auto tokenFile = paths::home() / ".emulator_console_auth_token";
    ConsoleHandlers handlers;
    handlers.avdName = avd.name;
    handlers.token = consoleToken(tokenFile.string());
    handlers.tokenFile = tokenFile.string();
    handlers.geoFix = [&phone](double longitude, double latitude, std::optional<double> altitude) {
        phone.state().setLocation({latitude, longitude, altitude});
    };
    handlers.acceleration = [&phone](std::array<double, 3> acceleration) {
        phone.state().setAcceleration(acceleration);
    };
    handlers.currentAcceleration = [&phone] {
        return phone.state().acceleration().value_or(std::array<double, 3>{0, 9.80665, 0});
    };
    handlers.avdPath = avd.folder.string();
    handlers.battery = [&phone] { return phone.state().battery(); };
    handlers.setBattery = [&phone](const androiddevice::PhoneBattery& battery) { phone.state().setBattery(battery); };
    handlers.rotate = [&phone] {
        // The device turns a quarter clockwise: the display turns the other
        // way to stay upright (ROTATION_270 from portrait), and gravity
        // moves to the axis that now points up.
        const int turns = (androiddevice::displayRotation(phone.state()) + 3) % 4;
        constexpr double g = 9.80665;
        constexpr std::array<std::array<double, 3>, 4> gravity{{{0, g, 0}, {g, 0, 0}, {0, -g, 0}, {-g, 0, 0}}};
        phone.state().putSetting("system", "user_rotation", std::to_string(turns));
        phone.state().setAcceleration(gravity[std::size_t(turns)]);
    };
    handlers.event = [&consoleInput](int type, int code, int value) { return consoleInput.event(type, code, value); };
    handlers.typeText = [&consoleInput](const std::string& text) { consoleInput.type(text); };
    handlers.sms = [&phone](const std::string& number, const std::string& text) {
        phone.state().receiveSms({number, text, androiddevice::PhoneState::now()});
    };
    handlers.kill = [ending] {
        info("Emulator console asked the emulator to end");
        ending->end(0);
    };
    return handlers;
}

// The discovery file that tells others of the running emulator, with the
// GPU mode its hardware file gives.
void writeDiscovery(EmulatorFiles& files, const Arguments& arguments, const AVD& avd, const Ports& ports,
                    std::uint16_t grpcPort, const std::optional<std::string>& token) {
    const auto gpuMode = arguments.gpu.value_or([&] {
        auto configured = value(avd.config, "hw.gpu.mode").value_or("auto");
        // Without a GPU of the host's own, "auto" chooses drawing in software.
        return configured.empty() || configured == "auto" ? std::string("swiftshader_indirect") : configured;
    }());

    DiscoveryRecord record;
    record.avd = avd.name;
    record.console = ports.console;
    record.adb = std::uint16_t(ports.console + 1);
    record.grpcPort = grpcPort;
    record.token = token;
    record.commandLine = quotedCommandLine(arguments.all);
    files.writeRunning(record, gpuMode, avd.config);
}

// The gRPC controller service on the held port, and how it checks its
// callers; no service, said, when it can't start.
struct GrpcService {
    std::shared_ptr<void> service;
    const char* security = "Local";
};

GrpcService startGrpc(androiddevice::PhoneDevice& phone, const AVD& avd, EmulatorFiles& files,
                      std::uint16_t grpcPort, const std::optional<std::string>& token) {
    ScreenServiceAuth auth;
    auth.token = token;
    // Without a token the service takes JWTs signed by the keys placed
    // in its keys folder, as the real emulator does by default.
    if (!token) {
        auth.keys = files.keysFolder();
        auth.active = files.activeKeysFile();
    }
    GrpcService started;
    started.security = token ? "Token" : (auth.keys ? "JWT" : "Local");
    try {
        EmulatorFacts facts;
        facts.hardware = AVDFiles::readINI(avd.folder / "hardware-qemu.ini").value_or(AVDFiles::Values{});
        if (auto cores = text::decimalInteger(value(avd.config, "hw.cpu.ncore").value_or(""));
            cores && *cores > 0 && *cores < 1024)
            facts.cpuCores = int(*cores);
        if (auto megabytes = text::decimalInteger(value(avd.config, "hw.ramSize").value_or(""));
            megabytes && *megabytes > 0 && *megabytes < (std::int64_t(1) << 30))
            facts.ramBytes = *megabytes << 20;
        started.service = startScreenService(phone, grpcPort, auth, facts);
    } catch (const std::exception& e) {
        error(std::string("Couldn't start the gRPC service: ") + e.what());
    }
    return started;
}

// The adb server learns of the emulator through "host:emulator:<adb
// port>", asked again every second until the end: a restarted server
// learns of it too, and one that has it already ignores the request.
void announceToAdb(std::uint16_t adb, Ending& ending) {
    do ADB::announceEmulator(adb, ADBServer::current());
    while (!ending.waitFor(1s));
}

// The boot: sys.boot_completed reads 1 once it is done.
void boot(androiddevice::PhoneDevice& phone, const AVDFiles::Values& config, Ending& ending) {
    const auto seconds = value(config, "tolvane.boot.seconds");
    if (seconds == std::optional<std::string>("never")) return;
    const auto delay = std::chrono::duration<double>(std::clamp(decimal(seconds).value_or(1.0), 0.0, 3600.0));
    const auto began = std::chrono::steady_clock::now();
    if (ending.waitFor(std::chrono::duration_cast<std::chrono::nanoseconds>(delay))) return;
    if (auto failure = value(config, "tolvane.boot.failure")) {
        error(*failure);
        ending.end(1);
        return;
    }
    phone.state().setProperty("sys.boot_completed", "1");
    phone.state().setProperty("dev.bootcomplete", "1");
    info(fmt::format("Boot completed in {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - began)
                                                   .count()));
}

// Runs the AVD's phone with its console, gRPC service and adb transport
// until it is asked to end; the exit status.
int runPhone(const Arguments& arguments, const AVD& avd, EmulatorFiles& files, const sigset_t& stopping) {
    androiddevice::PhoneDevice phone(phoneOptions(avd));
    // Not booted until the boot below says so.
    phone.state().setProperty("sys.boot_completed", "");
    phone.state().setProperty("dev.bootcomplete", "");

    const auto ports = choosePorts(arguments, phone);
    if (!ports) throw std::runtime_error("No free console and adb ports for the emulator");
    const std::uint16_t console = ports->console;
    const std::uint16_t adb = console + 1;
    // The gRPC port is held from now on, so nobody else takes it before
    // the screen service binds it.
    const int grpcHold = listening(0, false);
    const std::uint16_t grpcPort = grpcHold >= 0 ? boundPort(grpcHold) : 0;

    // Shared with the signal thread, which outlives this scope.
    const auto ending = std::make_shared<Ending>();
    PhoneInput consoleInput(phone.screen());
    EmulatorConsole consoleServer(ports->consoleFd, consoleHandlers(avd, phone, consoleInput, ending));

    std::optional<std::string> token;
    if (arguments.useToken) token = secureRandomHex(32);
    writeDiscovery(files, arguments, avd, *ports, grpcPort, token);
    auto grpc = startGrpc(phone, avd, files, grpcPort, token);
    if (grpcHold >= 0) ::close(grpcHold);

    OwnThread server([&] { phone.serve(); });
    info(fmt::format("Started AVD {} with console on 127.0.0.1:{} and adb on 127.0.0.1:{}", avd.name, console, adb));
    if (grpc.service) info(fmt::format("Started GRPC server at 127.0.0.1:{}, security: {}", grpcPort, grpc.security));

    const bool registers = value(avd.config, "tolvane.adb").value_or("") != "unregistered";
    OwnThread registration([&] {
        if (registers) announceToAdb(adb, *ending);
    });
    OwnThread booting([&] { boot(phone, avd.config, *ending); });
    startDetachedThreadSoon([ending, stopping] {
        int received = 0;
        sigwait(&stopping, &received);
        ending->end(0);
    });

    const int status = ending->wait();
    info("Shutting down the emulator");
    booting.join();
    registration.join();
    grpc.service.reset();
    consoleServer.stop();
    phone.stop();
    server.join();
    // The serial is gone; the process itself may take longer to end.
    const auto lingering = std::clamp(decimal(value(avd.config, "tolvane.exit.seconds")).value_or(0.0), 0.0, 60.0);
    std::this_thread::sleep_for(std::chrono::duration<double>(lingering));
    return status;
}

}  // namespace

int runEmulator(int argc, char** argv) {
    const auto stopping = standin::holdEndingSignals();
    const auto arguments = parse(argc, argv);
    if (!arguments) return 1;
    const auto home = emulatorAVDHome();
    if (arguments->listAVDs) {
        for (const auto& emulator : AVDFiles::installed(home)) std::printf("%s\n", emulator.avdName.c_str());
        return 0;
    }
    const auto avd = findAVD(*arguments, home);
    if (!avd) return 1;
    EmulatorFiles files(avd->folder, EmulatorEndpoint::discoveryFolder());
    if (!lockAVD(files)) return 1;
    int status = 0;
    try {
        status = runPhone(*arguments, *avd, files, stopping);
    } catch (const std::exception& e) {
        fatal(e.what());
        status = 1;
    }
    files.remove();
    return status;
}

}  // namespace tolvane::emulator
