/*
 * Answers three blocking C calls about a device on usbmux: how far it can be reached and trusted,
 * revealing Developer Mode, and turning on Wi-Fi connections. Each entry point at the end hands a
 * coroutine and a time limit to blockingJson. All of them look up the device first; the probe and
 * the Wi-Fi switch then need its pair record, a lockdown connection and a session, in that order,
 * since each step uses the one before. The lookups tell three results apart: a value, std::nullopt
 * for something that isn't there, and a Failure when the question couldn't be answered.
 */
#include "Probe.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "BlockingJson.h"
#include "DeviceLinks.h"
#include "FailureVocabulary.h"
#include "StepFailure.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/LockdownClient.h"
#include "protocols/quellink/PairingFile.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/QuellinkService.h"
#include "protocols/usbmux/UsbmuxdAddr.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdDevice.h"
#include "protocols/usbmux/UsbmuxdProvider.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge::probe {

using Json = nlohmann::json;
using quellink::LockdownClient;
using quellink::PairingFile;
using quellink::QuellinkError;
using quellink::UsbmuxdDevice;

namespace {

constexpr char amfiDomain[] = "com.apple.security.mac.amfi";
constexpr char wirelessDomain[] = "com.apple.mobile.wireless_lockdown";
constexpr char wifiKey[] = "EnableWifiConnections";
constexpr char amfiService[] = "com.apple.amfi.lockdown";

// Made outside the coroutine: g++ 12 mistranslates braced lists inside one.
PlistDictionary revealRequest() { return PlistDictionary{{"action", PropertyList(std::int64_t{0})}}; }

}  // namespace

// An exception that libraryDiagnostic throws on instead of describing becomes its what() text
// here. One that isn't a std::exception goes on to the caller.
std::string debugForm(const std::exception_ptr& thrown) {
    try {
        return libraryDiagnostic(thrown);
    } catch (const std::exception& other) {
        return other.what();
    }
}

quellink::UsbmuxdProvider providerFor(const UsbmuxdDevice& device, const char* label) {
    return device.toProvider(session::bridgeUsbmuxdAddress(), label);
}

Awaitable<Lookup<UsbmuxdDevice>> findDevice(const DeviceIdentifier& udid) {
    std::vector<UsbmuxdDevice> links;
    try {
        links = co_await session::deviceLinks(udid, 0);
    } catch (const StepFailure& failure) {
        co_return Failure{failure.text()};
    }
    // No links means the device isn't connected, which callers word in their own way. The check
    // also has to precede front(), which is undefined on an empty vector.
    if (links.empty()) co_return std::nullopt;
    co_return std::move(links.front());
}

Awaitable<Lookup<PairingFile>> pairRecord(const std::string& udid) {
    // Declared outside so that connecting and reading have separate handlers, each with its own
    // failure text.
    std::optional<quellink::UsbmuxdConnection> usbmuxd;
    try {
        usbmuxd.emplace(co_await session::bridgeUsbmuxdAddress().connect(0));
    } catch (const std::exception&) {
        co_return Failure{"usbmuxd unavailable: " + debugForm(std::current_exception())};
    }
    try {
        co_return co_await usbmuxd->getPairRecord(udid);
    } catch (const QuellinkError& e) {
        // An absent record is recognized by the library's error: an unexpected response whose text
        // names PairRecordData. This depends on that wording; if it no longer matched, an unpaired
        // device would be reported as a failure instead of "paired": false.
        if (e.kind() == QuellinkError::Kind::UnexpectedResponse && e.text().find("PairRecordData") != std::string::npos)
            co_return std::nullopt;
        co_return Failure{"usbmuxd ReadPairRecord: " + e.debugText()};
    } catch (const std::exception&) {
        co_return Failure{"usbmuxd ReadPairRecord: " + debugForm(std::current_exception())};
    }
}

// No value means that the domain couldn't be read or wasn't a dictionary. A readable domain
// without the key, or with a value that isn't a boolean, counts as false.
Awaitable<std::optional<bool>> wifiConnections(LockdownClient& lockdown) {
    try {
        auto domain = co_await lockdown.getValue(std::nullopt, std::string(wirelessDomain));
        auto* values = domain.dictionary();
        if (!values) co_return std::nullopt;
        auto* setting = values->find(wifiKey);
        co_return setting && setting->boolean() ? *setting->boolean() : false;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

void addSessionFailure(Json& answer, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const QuellinkError& library) {
        // An error without a code counts as 0 and sets no flag. Code 8 sets "trusted" as well as
        // "locked", while code 10 leaves "trusted" out of the answer.
        switch (session::issueCode(library).value_or(0)) {
        case 8:
            answer["trusted"] = true;
            answer["locked"] = true;
            break;
        case 9:
            answer["trusted"] = false;
            break;
        case 10:
            answer["developer_mode"] = false;
            break;
        default:
            break;
        }
    } catch (...) {
    }
    // Added in every case, including exceptions of other types, which the empty handler above lets
    // pass without setting a flag.
    answer["lockdown_error"] = debugForm(error);
}

// Fills the answer step by step and returns what it has at the first obstacle, so a missing key
// means that the probe didn't learn it, not that it is false. With no pair record, for example,
// the answer is {"connected": true, "paired": false}.
Awaitable<Json> probe(DeviceIdentifier udid) {
    Json answer = Json::object();
    auto device = co_await findDevice(udid);
    if (auto* failure = std::get_if<Failure>(&device)) co_return Json{{"error", failure->text}};
    if (std::holds_alternative<std::nullopt_t>(device)) co_return Json{{"connected", false}};
    answer["connected"] = true;

    auto record = co_await pairRecord(udid.text());
    if (auto* failure = std::get_if<Failure>(&record)) {
        answer["error"] = failure->text;
        co_return answer;
    }
    if (std::holds_alternative<std::nullopt_t>(record)) {
        answer["paired"] = false;
        co_return answer;
    }
    answer["paired"] = true;

    std::optional<LockdownClient> lockdown;
    try {
        auto provider = providerFor(std::get<UsbmuxdDevice>(device), clientLabel);
        lockdown.emplace(co_await LockdownClient::connect(provider));
    } catch (const std::exception&) {
        answer["error"] = "lockdown: " + debugForm(std::current_exception());
        co_return answer;
    }
    // Kept apart from connecting because the outcome is reported differently: a failed connection
    // gives "error", a refused session gives "lockdown_error" and whatever flags its code implies.
    try {
        co_await lockdown->startSession(std::get<PairingFile>(record));
    } catch (const std::exception&) {
        addSessionFailure(answer, std::current_exception());
        co_return answer;
    }
    answer["trusted"] = true;

    // Optional detail: if the value can't be read or isn't a boolean, "developer_mode" is left out
    // and the probe goes on.
    try {
        auto status = co_await lockdown->getValue(std::string("DeveloperModeStatus"), std::string(amfiDomain));
        if (auto* flag = status.boolean()) answer["developer_mode"] = *flag;
    } catch (const std::exception&) {
    }
    // Tests whether there is a value, not what it is, so a setting of false is still reported.
    if (auto wifi = co_await wifiConnections(*lockdown)) answer["wifi_connections"] = *wifi;
    co_return answer;
}

// The empty optional is the success result; a Failure says what went wrong.
Awaitable<std::optional<Failure>> revealDeveloperMode(DeviceIdentifier udid) {
    auto device = co_await findDevice(udid);
    if (auto* failure = std::get_if<Failure>(&device)) co_return *failure;
    if (std::holds_alternative<std::nullopt_t>(device)) co_return Failure{"device is not connected"};

    try {
        auto provider = providerFor(std::get<UsbmuxdDevice>(device), clientLabel);
        auto amfi = co_await quellink::startLockdownService(provider, amfiService);
        co_await amfi.sendPlist(revealRequest());
        auto answer = co_await amfi.readPlist();
        // The presence of the key is the test. The error is thrown inside the try block so that it
        // gets the same "amfi: " prefix as a failed exchange.
        if (!answer.contains("success"))
            throw QuellinkError::unexpectedResponse("missing success key in reveal developer mode response");
    } catch (const std::exception&) {
        co_return Failure{"amfi: " + debugForm(std::current_exception())};
    }
    co_return std::nullopt;
}

Awaitable<std::variant<Failure, bool>> enableWifiConnections(DeviceIdentifier udid) {
    auto device = co_await findDevice(udid);
    if (auto* failure = std::get_if<Failure>(&device)) co_return *failure;
    if (std::holds_alternative<std::nullopt_t>(device)) co_return Failure{"device is not connected"};
    auto record = co_await pairRecord(udid.text());
    if (auto* failure = std::get_if<Failure>(&record)) co_return *failure;
    // The probe treats a missing record as an ordinary answer, but here it is a failure, as no
    // session can be started without one.
    if (std::holds_alternative<std::nullopt_t>(record)) co_return Failure{"this computer isn't paired with the device"};

    std::optional<LockdownClient> lockdown;
    try {
        auto provider = providerFor(std::get<UsbmuxdDevice>(device), clientLabel);
        lockdown.emplace(co_await LockdownClient::connect(provider));
        co_await lockdown->startSession(std::get<PairingFile>(record));
    } catch (const std::exception&) {
        co_return Failure{"lockdown: " + debugForm(std::current_exception())};
    }
    try {
        co_await lockdown->setValue(wifiKey, PropertyList(true), std::string(wirelessDomain));
    } catch (const std::exception&) {
        co_return Failure{"lockdown SetValue: " + debugForm(std::current_exception())};
    }
    // Reads the setting back, so the result is what the device now reports and can be false even
    // though the write was accepted. If it can't be read, the accepted write counts as true.
    co_return (co_await wifiConnections(*lockdown)).value_or(true);
}

}  // namespace tolvane::bridge::probe

namespace probe = tolvane::bridge::probe;
using tolvane::bridge::blockingJson;

char* tb_probe(const char* udid) { return blockingJson(udid, probe::probeLimit, probe::probe); }

char* tb_reveal_developer_mode(const char* udid) {
    return blockingJson(udid, probe::actionLimit,
                        [](tolvane::DeviceIdentifier owned) -> probe::Awaitable<nlohmann::json> {
                            // The lambda captures nothing and takes the identifier by value, so
                            // all that the coroutine uses lives in its own frame.
                            auto failure = co_await probe::revealDeveloperMode(std::move(owned));
                            if (failure) co_return nlohmann::json{{"ok", false}, {"error", failure->text}};
                            co_return nlohmann::json{{"ok", true}};
                        });
}

char* tb_enable_wifi_connections(const char* udid) {
    return blockingJson(udid, probe::actionLimit,
                        [](tolvane::DeviceIdentifier owned) -> probe::Awaitable<nlohmann::json> {
                            auto result = co_await probe::enableWifiConnections(std::move(owned));
                            if (auto* failure = std::get_if<probe::Failure>(&result))
                                co_return nlohmann::json{{"ok", false}, {"error", failure->text}};
                            // "ok" says that the write went through and "enabled" what was read
                            // back, so {"ok": true, "enabled": false} is a possible answer.
                            co_return nlohmann::json{{"ok", true}, {"enabled", std::get<bool>(result)}};
                        });
}
