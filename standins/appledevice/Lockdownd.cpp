/*
 * Answers lockdown requests on a connection by turning each plist message into one reply plist.
 * serve and serveRemote both run serveFrames, which reads a message, has answer pick the handler
 * by the "Request" text, sends the reply and then starts TLS if a session has just begun. What a
 * host may read, write or start depends on the connection's Session, while pairings, lock state
 * and written values live in the DeviceState that connections share. A host pairs first, then
 * starts a session, then asks for services, which are handed out on ports of their own. Expected
 * refusals travel as replies with an "Error" text, and exceptions end the connection.
 */
#include "appledevice/Lockdownd.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "appledevice/DeviceLanguage.h"
#include "appledevice/DevicePorts.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"

namespace tolvane::appledevice {

namespace {

// What a device tells anyone who asks, before any pairing.
constexpr std::array basicKeys{
    std::string_view("BuildVersion"),         std::string_view("CPUArchitecture"),
    std::string_view("DeviceClass"),          std::string_view("DeviceColor"),
    std::string_view("DeviceEnclosureColor"), std::string_view("DeviceName"),
    std::string_view("DevicePublicKey"),
    std::string_view("HardwareModel"),        std::string_view("ProductName"),
    std::string_view("ProductType"),          std::string_view("ProductVersion"),
    std::string_view("ProtocolVersion"),      std::string_view("UniqueChipID"),
    std::string_view("UniqueDeviceID"),       std::string_view("WiFiAddress"),
};

// Serves two rules: these keys are what lockdownValues leaves readable without a session, and what
// setValue refuses to overwrite at the top level. A key added to the list changes both.
bool isBasicKey(std::string_view key) {
    for (const auto basic : basicKeys)
        if (basic == key) return true;
    return false;
}

// The radio's address, the one after the Wi-Fi address as a phone's are.
std::string bluetoothAddress(std::string wifi) {
    // Exactly two characters must follow the last colon, otherwise the address is returned
    // unchanged.
    const auto last = wifi.rfind(':');
    if (last == std::string::npos || last + 3 != wifi.size()) return wifi;
    // Only the last byte counts up, with no carry: "a4:83:e7:00:11:3f" becomes
    // "a4:83:e7:00:11:40", and a last byte of ff wraps to 00 while the 11 before it stays.
    const auto next = (std::strtoul(wifi.substr(last + 1).c_str(), nullptr, 16) + 1) & 0xFF;
    return wifi.substr(0, last + 1) + fmt::format("{:02x}", next);
}

// Null stands both for a missing key and for a value that isn't text, so callers treat the two
// alike. The pointer leads into the dictionary and is good only as long as that lives.
const std::string* lockdownTextAt(const PlistDictionary& dictionary, const char* key) {
    const auto* value = dictionary.find(key);
    return value ? value->string() : nullptr;
}

// The device class and system name a product type reports.
std::pair<const char*, const char*> deviceKind(const std::string& productType) {
    // rfind with position 0 can match only at the start, so this is a prefix test: "iPad16,3"
    // matches. An iPad reports the phone's system name.
    if (productType.rfind("iPad", 0) == 0) return {"iPad", "iPhone OS"};
    if (productType.rfind("AppleTV", 0) == 0) return {"AppleTV", "Apple TVOS"};
    if (productType.rfind("Watch", 0) == 0) return {"Watch", "Watch OS"};
    if (productType.rfind("RealityDevice", 0) == 0) return {"RealityDevice", "xrOS"};
    // Any other product type counts as an iPhone, an empty one too.
    return {"iPhone", "iPhone OS"};
}

// The short form of a refusal: it repeats the request's name but no domain, key or service.
// Handlers whose host needs those back build their reply themselves.
PlistDictionary lockdownFailure(const std::string& request, const char* error) {
    return PlistDictionary{{"Request", request}, {"Error", error}};
}

}  // namespace

// Works in UTC throughout, so no time zone database is needed. In 2025 the switches fall on 30
// March and 26 October: from 01:00 UTC on the first the result is 7200, and from 01:00 UTC on the
// second it is 3600 again.
double deviceOffsetFromUTC(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // The UTC year is enough, as both switches lie far from New Year.
    const year year = year_month_day(floor<days>(now)).year();
    const auto switchAt = [&](month m) {
        return sys_days(year_month_weekday_last(year, m, weekday_last(Sunday))) + hours(1);
    };
    // Half open: the March instant already counts as summer, the October one no longer does.
    const bool summer = now >= switchAt(March) && now < switchAt(October);
    return summer ? 7200.0 : 3600.0;
}

namespace {

}  // namespace

// What one connection has achieved so far. It lives on the stack of serve or serveRemote, so
// nothing of it carries over to the host's next connection.
struct Lockdownd::Session {
    // Set by startSession, cleared by stopSession and by an unpair of the session's own host.
    bool active = false;
    bool remote = false;  // reached through RSD in the tunnel: trusted without TLS
    // Empty until startSession accepts a host, and so on a remote connection throughout, since
    // startSession refuses those. It outlasts StopSession.
    std::string hostID;
    std::string sessionID;
};

// Keeps references only: the three objects must outlive this one, and this one must outlive the
// ports startService opens, whose callbacks use it.
Lockdownd::Lockdownd(DeviceState& state, DevicePorts& ports, const ServiceRegistry& services)
    : state_(state), ports_(ports), services_(services) {}

// Works in three steps whose order matters: the built-in values of the domain, then the values
// written to the state on top, then the cut to what the caller may see. A domain without built-in
// values still yields what was written to it.
PlistDictionary lockdownValues(const DeviceState& state, const std::string& domain, bool inSession) {
    const auto& identity = state.identity();
    PlistDictionary values;
    if (domain.empty()) {
        const auto [deviceClass, productName] = deviceKind(identity.productType);
        const auto publicKey = state.devicePublicKey();
        values = PlistDictionary{
            {"BuildVersion", identity.buildVersion},
            {"CPUArchitecture", "arm64e"},
            {"DeviceClass", deviceClass},
            {"DeviceColor", "1"},
            {"DeviceEnclosureColor", "1"},
            {"DeviceName", identity.name},
            {"DevicePublicKey", PropertyList::Data(publicKey.begin(), publicKey.end())},
            {"HardwareModel", "D94AP"},
            {"ProductName", productName},
            {"ProductType", identity.productType},
            {"ProductVersion", identity.productVersion},
            {"ProtocolVersion", "2"},
            {"UniqueChipID", PlistInteger::fromUnsigned(identity.uniqueChipID)},
            {"UniqueDeviceID", identity.udid},
            {"WiFiAddress", identity.wifiAddress},
        };
        if (inSession) {
            values.set("ActivationState", "Activated");
            // The chip, board and radios of the hardware it is.
            values.set("ChipID", std::int64_t{0x8150});
            values.set("HardwarePlatform", "t8150");
            values.set("ModelNumber", "MG6J4");
            values.set("RegionInfo", "LL/A");
            values.set("BasebandVersion", "1.00.03");
            values.set("FirmwareVersion", "iBoot-11881.0.171");
            values.set("BluetoothAddress", bluetoothAddress(identity.wifiAddress));
            values.set("HostAttached", true);
            values.set("PasswordProtected", state.locked());
            values.set("SerialNumber", identity.serialNumber);
            // The device's clock is the host's: nothing of it runs apart.
            const auto now = std::chrono::system_clock::now();
            // Fractional seconds since 1970. The same `now` feeds the offset below, so the two
            // can't fall on different sides of a summer time switch.
            values.set("TimeIntervalSince1970",
                       std::chrono::duration<double>(now.time_since_epoch()).count());
            values.set("TimeZone", "Europe/Zurich");
            values.set("TimeZoneOffsetFromUTC", deviceOffsetFromUTC(now));
            values.set("TrustedHostAttached", true);
            // The 12-hour clock of its en_US region.
            values.set("Uses24HourClock", false);
        }
    } else if (domain == "com.apple.security.mac.amfi") {
        // A phone used for development has Developer Mode on; the control
        // channel turns it off.
        values.set("DeveloperModeStatus", true);
    } else if (domain == "com.apple.mobile.wireless_lockdown") {
        values.set("EnableWifiConnections", false);
    } else if (domain == "com.apple.mobile.battery") {
        // A phone at three quarters, on its cable and charging.
        values.set("BatteryCurrentCapacity", PlistInteger::fromSigned(76));
        values.set("BatteryIsCharging", true);
        values.set("ExternalChargeCapable", true);
        values.set("ExternalConnected", true);
        values.set("FullyCharged", false);
        values.set("GasGaugeCapability", true);
        values.set("HasBattery", true);
    } else if (domain == "com.apple.disk_usage") {
        // A 256 GB phone with a fair part of it free.
        values.set("TotalDiskCapacity", PlistInteger::fromUnsigned(256'000'000'000));
        values.set("TotalDataCapacity", PlistInteger::fromUnsigned(245'000'000'000));
        values.set("TotalDataAvailable", PlistInteger::fromUnsigned(101'000'000'000));
        values.set("AmountDataAvailable", PlistInteger::fromUnsigned(98'500'000'000));
    } else if (domain == "com.apple.international") {
        // The language and region format a phone set up in English has.
        values.set("Language", "en");
        values.set("Locale", "en_US");
        values.set("SupportedLanguages", PropertyList::Array{"en", "de", "fr", "ja"});
        values.set("SupportedLocales", PropertyList::Array{"en_US", "de_CH", "fr_FR", "ja_JP"});
    }
    // Written values come last so that they win over the built-in ones, and before the filter
    // below so that a changed DeviceName also shows without a session.
    for (const auto& [key, value] : state.domainValues(domain)) values.set(key, value);
    if (!inSession) {
        // Outside a session a named domain looks empty, whether or not it has values.
        if (!domain.empty()) return {};
        PlistDictionary basic;
        for (const auto& [key, value] : values)
            if (isBasicKey(key)) basic.set(key, value);
        return basic;
    }
    return values;
}

void Lockdownd::serve(int fd) {
    DeviceStream stream(fd);
    Session session;
    serveFrames(stream, session);
}

void Lockdownd::serveRemote(int fd) {
    DeviceStream stream(fd);
    // The check-in has to be finished before the first lockdown frame is read, as both use the
    // same stream. On failure the connection ends without an answer from lockdown.
    if (!answerRsdCheckin(stream)) return;
    Session session;
    // Set before any request is answered: it stands in for a session in getValue, setValue and
    // startService, and keeps serveFrames from starting TLS.
    session.remote = true;
    serveFrames(stream, session);
}

void Lockdownd::serveFrames(DeviceStream& stream, Session& session) {
    // Whatever a request throws ends this connection only; the caller sees an ordinary return.
    try {
        while (auto message = stream.readPlist(1024 * 1024)) {
            const auto* request = message->dictionary();
            if (!request) return;  // a real lockdownd drops a peer that sends no dictionary
            auto reply = answer(*request, session, stream);
            stream.sendPlist(reply);
            // The upgrade follows the answer that offers it.
            if (session.active && !session.remote && !stream.encrypted()) {
                // The host expects TLS right after the plain reply, so nothing may be sent in
                // between. The encrypted() test above matters when a host stops its session and
                // starts another: the TLS layer is still there and must not be started twice. The
                // pairing is looked up afresh, and if it has gone the connection ends.
                const auto record = state_.pairing(session.hostID);
                if (!record) return;
                stream.startTlsServer(*record);
            }
        }
    } catch (const StreamClosed&) {
    } catch (const std::exception&) {
    }
}

// Bundles what a handler needs for one message. Apart from the domain it holds references, so it
// must not be kept beyond the call to answer.
struct Lockdownd::Request {
    const PlistDictionary& message;
    // Refers to the "Request" text inside `message`.
    const std::string& name;
    std::string domain;  // "" for the top level
    Session& session;
    DeviceStream& stream;
};

PlistDictionary Lockdownd::answer(const PlistDictionary& message, Session& session, DeviceStream& stream) {
    using Handler = PlistDictionary (Lockdownd::*)(const Request&);
    // Built once and shared by all Lockdownd objects, which works because it holds member pointers
    // that are applied to `this` below. A new request needs a handler and an entry here.
    static const std::map<std::string, Handler, std::less<>> handlers{
        {"QueryType", &Lockdownd::queryType},       {"GetValue", &Lockdownd::getValue},
        {"SetValue", &Lockdownd::setValue},         {"StartSession", &Lockdownd::startSession},
        {"StopSession", &Lockdownd::stopSession},   {"Pair", &Lockdownd::pair},
        {"ValidatePair", &Lockdownd::validatePair}, {"Unpair", &Lockdownd::unpair},
        {"StartService", &Lockdownd::startServiceRequest},
    };
    const auto* requestText = lockdownTextAt(message, "Request");
    // There is no request name to repeat, so this reply carries the error alone.
    if (!requestText) return PlistDictionary{{"Error", "MissingRequest"}};
    const auto* domainText = lockdownTextAt(message, "Domain");
    const Request request{message, *requestText, domainText ? *domainText : std::string(), session, stream};
    const auto handler = handlers.find(request.name);
    if (handler == handlers.end()) return lockdownFailure(request.name, "InvalidRequest");
    return (this->*handler->second)(request);
}

PlistDictionary Lockdownd::queryType(const Request& request) {
    return PlistDictionary{{"Request", request.name}, {"Type", "com.apple.mobile.lockdown"}};
}

PlistDictionary Lockdownd::getValue(const Request& request) {
    // An ordinary session counts only once TLS is running; a remote connection counts as it is.
    const bool inSession = request.session.remote || (request.session.active && request.stream.encrypted());
    PlistDictionary reply{{"Request", request.name}};
    if (!request.domain.empty()) reply.set("Domain", request.domain);
    // The whole domain is built even for a single key, so a lookup by key obeys the same limits as
    // a full listing.
    const auto values = lockdownValues(state_, request.domain, inSession);
    if (const auto* key = request.message.find("Key")) {
        if (!key->string()) return lockdownFailure(request.name, "MissingValue");
        reply.set("Key", *key->string());
        const auto* value = values.find(*key->string());
        if (!value) {
            // A key withheld for want of a session gets the same answer as one that doesn't exist:
            // "SerialNumber" before StartSession is a MissingValue. Domain and key stay in the
            // reply.
            reply.set("Error", "MissingValue");
            return reply;
        }
        reply.set("Value", *value);
        return reply;
    }
    reply.set("Value", values);
    return reply;
}

// The checks run from the connection to the value: session, presence of key and value, protected
// keys, then refusedValue. Nothing is written until all have passed.
PlistDictionary Lockdownd::setValue(const Request& request) {
    const auto& domain = request.domain;
    if (!request.session.active && !request.session.remote) return lockdownFailure(request.name, "SessionInactive");
    const auto* key = lockdownTextAt(request.message, "Key");
    const auto* value = request.message.find("Value");
    if (!key || !value) return lockdownFailure(request.name, "MissingValue");
    // Applies to the top level only; a key of the same name in another domain goes on to
    // refusedValue. The device's name is the one basic key a host may change.
    if (domain.empty() && isBasicKey(*key) && *key != "DeviceName")
        return lockdownFailure(request.name, "SetProhibited");
    // Read as in a session, which the first check has established, so that refusedValue sees the
    // whole domain.
    const PlistDictionary current = lockdownValues(state_, domain, true);
    if (const auto refused = refusedValue(current, domain, *key, *value))
        return lockdownFailure(request.name, refused->c_str());
    const PropertyList* before = current.find(*key);
    // `previous` is empty when the key had no value, which lets valueWritten tell a new key from a
    // changed one.
    const std::optional<PropertyList> previous = before ? std::optional<PropertyList>(*before) : std::nullopt;
    state_.setValue(domain, *key, *value);
    // Comes after the write, so the state already holds the new value while the old one is passed
    // along.
    valueWritten(state_, domain, *key, previous, *value);
    PlistDictionary reply{{"Request", request.name}};
    if (!domain.empty()) reply.set("Domain", domain);
    reply.set("Key", *key);
    return reply;
}

PlistDictionary Lockdownd::startSession(const Request& request) {
    auto& session = request.session;
    if (session.active || session.remote) return lockdownFailure(request.name, "SessionActive");
    const auto* hostID = lockdownTextAt(request.message, "HostID");
    if (!hostID) return lockdownFailure(request.name, "InvalidHostID");
    // Tested before the pairing, so a locked device answers an unknown host with PasswordProtected
    // and raises no Trust prompt.
    if (state_.locked()) return lockdownFailure(request.name, "PasswordProtected");
    if (!state_.pairing(*hostID)) {
        // A host that holds a record the device no longer trusts: the
        // device asks its user again, as on a new pairing.
        switch (state_.trustState()) {
            case DeviceState::Trust::pending:
                return lockdownFailure(request.name, "PairingDialogResponsePending");
            case DeviceState::Trust::denied:
                return lockdownFailure(request.name, "UserDeniedPairing");
            case DeviceState::Trust::none:
            case DeviceState::Trust::trusted:
                // Brings the prompt up for later attempts; this one fails all the same.
                state_.requestTrust();
                return lockdownFailure(request.name, "InvalidHostID");
        }
    }
    // The session is active before TLS is: serveFrames sends this reply in the clear and upgrades
    // the stream next.
    session.active = true;
    // Kept because the TLS upgrade and the services started later find the pairing by this ID.
    session.hostID = *hostID;
    session.sessionID = newUuidText();
    return PlistDictionary{
        {"Request", request.name}, {"EnableSessionSSL", true}, {"SessionID", session.sessionID}};
}

PlistDictionary Lockdownd::stopSession(const Request& request) {
    auto& session = request.session;
    if (!session.active) return lockdownFailure(request.name, "SessionInactive");
    const auto* id = lockdownTextAt(request.message, "SessionID");
    // The ID is optional: without one the current session ends, but a wrong one is refused and the
    // session goes on.
    if (id && *id != session.sessionID) return lockdownFailure(request.name, "InvalidSessionID");
    // The TLS layer stays; what a session allowed ends with it.
    session.active = false;
    return PlistDictionary{{"Request", request.name}};
}

PlistDictionary Lockdownd::pair(const Request& request) {
    // A host's own pairing, made for this device's public key.
    const auto* record = request.message.find("PairRecord");
    const auto* fields = record ? record->dictionary() : nullptr;
    if (!fields) return lockdownFailure(request.name, "MissingValue");
    if (state_.locked()) return lockdownFailure(request.name, "PasswordProtected");
    PairRecord offered;
    try {
        // Throws when the fields don't make a usable record, which the host learns as
        // InvalidPairRecord.
        offered = PairRecord::offered(*fields);
    } catch (const std::runtime_error&) {
        return lockdownFailure(request.name, "InvalidPairRecord");
    }
    std::vector<std::uint8_t> escrowBag;
    // Doesn't wait for the user: while the prompt is open the result is pending, and the host has
    // to send Pair again. The escrow bag is handed out only with `paired`.
    switch (state_.pairWith(std::move(offered), escrowBag)) {
        case DeviceState::PairResult::paired:
            return PlistDictionary{{"Request", request.name}, {"EscrowBag", std::move(escrowBag)}};
        case DeviceState::PairResult::pending:
            return lockdownFailure(request.name, "PairingDialogResponsePending");
        case DeviceState::PairResult::denied:
            return lockdownFailure(request.name, "UserDeniedPairing");
        case DeviceState::PairResult::invalidRecord:
            return lockdownFailure(request.name, "InvalidPairRecord");
    }
    // Reached only if the result is none of the cases above; it gives every path a reply.
    return lockdownFailure(request.name, "InvalidRequest");
}

PlistDictionary Lockdownd::validatePair(const Request& request) {
    // Whether the device still trusts the pairing the host holds.
    const auto* record = request.message.find("PairRecord");
    const auto* fields = record ? record->dictionary() : nullptr;
    const auto* hostID = fields ? lockdownTextAt(*fields, "HostID") : nullptr;
    if (!hostID) return lockdownFailure(request.name, "MissingValue");
    // Only reports: unlike startSession, an unknown host raises no Trust prompt here.
    if (!state_.pairing(*hostID)) return lockdownFailure(request.name, "InvalidHostID");
    return PlistDictionary{{"Request", request.name}};
}

PlistDictionary Lockdownd::unpair(const Request& request) {
    // A host that shows the record of a pairing the device trusts ends
    // it; the device asks its user again on the next pairing.
    const auto* record = request.message.find("PairRecord");
    const auto* fields = record ? record->dictionary() : nullptr;
    const auto* hostID = fields ? lockdownTextAt(*fields, "HostID") : nullptr;
    if (!hostID) return lockdownFailure(request.name, "MissingValue");
    // An empty ID is turned away first, as it is also what Session::hostID holds before any
    // session.
    if (hostID->empty() || !state_.pairing(*hostID)) return lockdownFailure(request.name, "InvalidHostID");
    state_.forgetPairing(*hostID);
    // Ends this connection's session only if it belongs to the pairing just removed; a host may
    // also remove another pairing whose ID it names.
    if (request.session.hostID == *hostID) request.session.active = false;
    return PlistDictionary{{"Request", request.name}};
}

PlistDictionary Lockdownd::startServiceRequest(const Request& request) {
    const auto* name = lockdownTextAt(request.message, "Service");
    if (!name) return lockdownFailure(request.name, "MissingService");
    return startService(*name, request.session);
}

// Its refusals name the service as well, so they don't use lockdownFailure. An unknown service is
// reported before a missing session, and that before a locked device.
PlistDictionary Lockdownd::startService(const std::string& name, const Session& session) {
    const auto service = services_.find(name);
    if (!service)
        return PlistDictionary{{"Request", "StartService"}, {"Service", name}, {"Error", "InvalidService"}};
    // A service marked withoutSession may be started by a host that has none.
    if (!session.active && !session.remote && !service->withoutSession)
        return PlistDictionary{{"Request", "StartService"}, {"Service", name}, {"Error", "SessionInactive"}};
    if (state_.locked())
        return PlistDictionary{
            {"Request", "StartService"}, {"Service", name}, {"Error", "PasswordProtected"}};
    // Copied, like the service below, because the callback can run after the lockdown connection
    // and its Session are gone.
    const auto hostID = session.hostID;
    const auto port = ports_.listenOnce([this, service = *service, hostID](int fd) {
        DeviceStream stream(fd);
        try {
            if (service.tls) {
                // Looked up when the host connects, not when the port was handed out: a pairing
                // removed in between ends the connection before the service runs.
                const auto record = state_.pairing(hostID);
                if (!record) return;
                stream.startTlsServer(*record);
            }
            ServiceContext context{state_, hostID};
            service.handler(stream, context);
        } catch (const std::exception&) {
        }
    });
    PlistDictionary reply{{"Request", "StartService"}, {"Service", name}, {"Port", port}};
    // Tells the host to begin with TLS on the new port. It must follow the same flag as the
    // callback, or one side would wait for a handshake the other never starts.
    if (service->tls) reply.set("EnableServiceSSL", true);
    return reply;
}

}  // namespace tolvane::appledevice
