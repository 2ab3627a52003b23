#pragma once
// The adb server's address, and the host requests the system asks it over
// its TCP socket (one connection per request).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "android/ADBDevice.h"

namespace tolvane {

struct ADBServer {
    std::string host = "127.0.0.1";  // a dotted IPv4 address
    std::uint16_t port = 5037;

    // ADB_SERVER_SOCKET ("tcp:[host:]port"), else ANDROID_ADB_SERVER_ADDRESS
    // and ANDROID_ADB_SERVER_PORT, "localhost" read as 127.0.0.1.
    static ADBServer current(const std::map<std::string, std::string>& environment);
    // The same for this process's environment.
    static ADBServer current();

    std::string description() const { return host + ":" + std::to_string(port); }
    bool operator==(const ADBServer&) const = default;
};

namespace ADB {

// The request framed for the server: four lower-case hexadecimal digits of
// its UTF-8 length, then the request.
std::string hostMessage(const std::string& request);
// One exchange. None when no connection could be made (no server); the
// payload of an "OKAY" answer; throws TolvaneError "adb: <reason>" on a
// refusal and the socket's failure on a broken or silent exchange (3 s).
std::optional<std::string> hostRequest(const std::string& request, const ADBServer& server);
// The server's answer to a request sent on the connection: the status word,
// four hexadecimal digits of length and that much payload, read as
// hostRequest reads them.
std::string readHostAnswer(int fd);
// "host:emulator:<adb port>": tells the server of an emulator whose adb
// transport listens on 127.0.0.1 at that port; the server then connects to
// it and lists "emulator-<adb port - 1>". False when no server could be
// reached.
bool announceEmulator(std::uint16_t adbPort, const ADBServer& server);
// "host:devices-l", parsed; none when no server answers.
std::optional<std::vector<ADBDevice>> listDevices(const ADBServer& server);

}  // namespace ADB
}  // namespace tolvane
