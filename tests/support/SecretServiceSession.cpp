#include "SecretServiceSession.h"

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::testing {
namespace {

pid_t spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, int stderrFd = -1) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The daemons go with the test process, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (stdinFd >= 0) dup2(stdinFd, 0);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            if (stdinFd < 0) dup2(devnull, 0);
            dup2(stdoutFd >= 0 ? stdoutFd : devnull, 1);
            dup2(stderrFd >= 0 ? stderrFd : devnull, 2);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

}  // namespace

bool SecretServiceSession::available() {
    return std::filesystem::exists("/usr/bin/dbus-daemon") && std::filesystem::exists("/usr/bin/gnome-keyring-daemon");
}

SecretServiceSession::SecretServiceSession() {
    auto home = dir_.path() / "home";
    auto runtime = dir_.path() / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    auto busPath = dir_.path() / "bus";
    std::string address = "unix:path=" + busPath.string();

    envs_[0] = new ScopedEnv("HOME", home.string());
    envs_[1] = new ScopedEnv("XDG_RUNTIME_DIR", runtime.string());
    envs_[2] = new ScopedEnv("XDG_DATA_HOME", (home / ".local/share").string());
    envs_[3] = new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", address);
    envs_[4] = new ScopedEnv("DISPLAY", nullptr);

    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, -1, -1);
    if (!waitUntil([&] { return std::filesystem::exists(busPath); }, std::chrono::seconds(60)))
        throw std::runtime_error("the session bus did not start");

    // A daemon that ends before it owns its name (seen once on a machine
    // busy with a whole suite) is started again, twice at most; what it
    // said comes with the failure.
    const auto log = dir_.path() / "keyring.log";
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startKeyring(address, log)) return;
        why = readFile(log);
        // One that runs on without its name isn't helped by another.
        if (keyring_ > 0) break;
    }
    stop(keyring_);
    stop(bus_);
    for (auto*& e : envs_) delete std::exchange(e, nullptr);
    throw std::runtime_error("the keyring daemon did not start: " + why);
}

bool SecretServiceSession::startKeyring(const std::string& address, const std::filesystem::path& log) {
    stop(std::exchange(keyring_, -1));
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int errors = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0], -1, errors);
    close(in[0]);
    if (errors >= 0) close(errors);
    // The password unlocks (and first creates) the login keyring.
    if (write(in[1], "pw", 2) != 2) throw std::runtime_error("cannot write the keyring password");
    close(in[1]);
    int status = 0;
    const auto ended = [&] { return waitpid(keyring_, &status, WNOHANG) == keyring_; };
    // Ready once it owns the Secret Service name; asked over a private
    // connection so the process's shared one is made only afterwards.
    // The socket's file appears when the daemon binds it, a moment before
    // it listens: until then a connection is refused, so it is tried again.
    GDBusConnection* bus = nullptr;
    waitUntil(
        [&] {
            GError* error = nullptr;
            bus = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (error) g_error_free(error);
            return bus != nullptr;
        },
        std::chrono::seconds(60));
    if (!bus) throw std::runtime_error("cannot reach the session bus");
    bool gone = false;
    bool owned = waitUntil(
        [&] {
            if (ended()) {
                gone = true;
                return true;
            }
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
                1000, nullptr, nullptr);
            if (!reply) return false;
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
            return has == TRUE;
        },
        std::chrono::seconds(60));
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (gone) keyring_ = -1;
    return owned && !gone;
}

SecretServiceSession::~SecretServiceSession() {
    stop(keyring_);
    stop(bus_);
    for (auto* e : envs_) delete e;
}

}  // namespace tolvane::testing
