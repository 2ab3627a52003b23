#pragma once
// The virtual iPhone's lockdown daemon on port 62078, as a real device
// answers: QueryType; GetValue and SetValue (without a session only the
// basic facts, the device's public key among them, are readable and
// nothing is writable); Pair with a record the host made (after the user's
// Trust), ValidatePair and Unpair; StartSession with the
// TLS upgrade as server for a host it has paired with, InvalidHostID for
// one it doesn't know (which brings the Trust prompt back),
// PairingDialogResponsePending while the prompt waits, UserDeniedPairing
// after "Don't Trust", PasswordProtected while locked; StopSession;
// StartService handing out a fresh port for a registered service.
#include <chrono>
#include <cstdint>
#include <string>

#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

class DevicePorts;
class DeviceState;
class DeviceStream;
class ServiceRegistry;

// Seconds the device's time zone (Europe/Zurich, lockdown's TimeZone) is
// ahead of UTC at `now`: an hour, two in summer time (from the last Sunday
// of March to the last Sunday of October, switching at 01:00 UTC).
double deviceOffsetFromUTC(std::chrono::system_clock::time_point now);

// The values of a domain ("" for the top level) as lockdown's GetValue
// without a key answers them, in or out of a session.
PlistDictionary lockdownValues(const DeviceState& state, const std::string& domain, bool inSession);

class Lockdownd {
  public:
    static constexpr std::uint16_t port = 62078;

    Lockdownd(DeviceState& state, DevicePorts& ports, const ServiceRegistry& services);

    // Serves one connection until the host closes it.
    void serve(int fd);
    // Lockdown as RSD offers it inside the tunnel
    // ("com.apple.mobile.lockdown.remote.trusted"): after the RSD check-in
    // ({"Request": "RSDCheckin"} answered with that, then {"Request":
    // "StartService"}) the host is trusted as in a session, without TLS.
    void serveRemote(int fd);
    static constexpr const char* remoteServiceName = "com.apple.mobile.lockdown.remote.trusted";

  private:
    struct Session;
    // One message being answered: its "Request" and "Domain", and the
    // connection it came on.
    struct Request;
    void serveFrames(DeviceStream& stream, Session& session);
    // Hands the message to the handler of its request (answer's table).
    PlistDictionary answer(const PlistDictionary& message, Session& session, DeviceStream& stream);
    PlistDictionary queryType(const Request& request);
    PlistDictionary getValue(const Request& request);
    PlistDictionary setValue(const Request& request);
    PlistDictionary startSession(const Request& request);
    PlistDictionary stopSession(const Request& request);
    PlistDictionary pair(const Request& request);
    PlistDictionary validatePair(const Request& request);
    PlistDictionary unpair(const Request& request);
    PlistDictionary startServiceRequest(const Request& request);
    PlistDictionary startService(const std::string& name, const Session& session);

    DeviceState& state_;
    DevicePorts& ports_;
    const ServiceRegistry& services_;
};

}  // namespace tolvane::appledevice
