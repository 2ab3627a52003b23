#pragma once
// The real adb server on a private port and virtual Android phones, as
// children of the test. The server listens on a port held for it (never
// 5037, never one of the 5555-5585 where adb looks for emulators, which the
// test program's environment keeps it from doing), keeps its keys in a home
// of its own, and is ended by its process id with the object; a phone
// listens on a port the system picks and reports.
//
//   AdbServerProcess adb;
//   VirtualAndroidPhone phone;
//   adb.connect(phone);
//   auto out = adb.run({"-s", phone.serial(), "shell", "getprop"});
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HeldPort.h"
#include "StandinProcess.h"
#include "TestSupport.h"

namespace tolvane::testing {

struct AdbRun {
    int status = 0;
    std::string out;  // the bytes as they came
    std::string err;
};

class VirtualAndroidPhone : public StandinProcess {
public:
    struct Options {
        std::string model{};  // empty: the phone's own default, "Pixel 9"
        std::string serial{};
        bool unauthorized = false;
        bool offline = false;        // takes connections, never answers: adb lists it offline
        std::filesystem::path home{};  // empty: a fresh folder of the phone's own
        bool oldUiAutomator = false;  // its uiautomator.jar is too old for the view hierarchy helper
        std::uint16_t port = 0;       // 0: one the system picks (another phone's, to come back at its address)
    };
    VirtualAndroidPhone();
    explicit VirtualAndroidPhone(Options options);

    // "127.0.0.1:<port>", adb's serial for it once connected.
    const std::string& serial() const { return address_; }
    std::uint16_t port() const { return port_; }
    // The phone's home folder (its state), kept until the object goes.
    const std::filesystem::path& home() const { return phoneHome_; }
private:
    std::filesystem::path phoneHome_;
    std::string address_;
    std::uint16_t port_ = 0;
};

class AdbServerProcess {
public:
    AdbServerProcess();  // fails the test (and throws) when the server does not come up
    ~AdbServerProcess();

    std::uint16_t port() const { return port_.port(); }
    // The server's home (its keys under .android/), which adb's clients run
    // with too.
    const std::filesystem::path& home() const { return home_.path(); }
    // adb -P <port> with the arguments and the bytes of its standard input,
    // its output and status.
    AdbRun run(const std::vector<std::string>& arguments, double timeout = 30, const std::string& input = {}) const;
    // adb connect, then waits until the server lists the phone in `state`.
    // Only a phone that is to come online must answer the connect at once.
    void connect(const VirtualAndroidPhone& phone, const std::string& state = "device") const;
    // The state adb devices gives for the serial; empty while it is not listed.
    std::string stateOf(const std::string& serial) const;
    // Ends the server as something outside it would, with SIGKILL, and waits
    // until it has gone. A server started on the port afterwards is no child
    // of this object: whoever starts it ends it (RestartedServerKiller).
    void kill();

private:
    HeldPort port_;
    TempDir home_;
    TempDir output_;
    std::unique_ptr<ChildProcess> server_;
};

// Waits until every adb client this process started has ended (servers
// aside); false when one still runs after `timeout`.
bool adbClientsEnded(std::chrono::milliseconds timeout);

// Waits until `adb` lists no port forward and then every adb client has
// ended: a stopped mirror removes its forward from a thread of its own,
// which must reach the server while the test still points adb at it, or it
// would start a server of its own on adb's default port. The forwards still
// listed after `timeout` (empty when none are).
std::string forwardsLeftAfter(const AdbServerProcess& adb, std::chrono::milliseconds timeout);

}  // namespace tolvane::testing
