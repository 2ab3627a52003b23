#include "LockdownClient.h"

#include <charconv>

#include "Log.h"
#include "PairingFile.h"
#include "QuellinkProvider.h"

namespace tolvane::quellink {

namespace {

// Whether a "ProductVersion" names an iOS before 5: the number before the
// first "." (one leading "+" allowed, 0 ... 255).
bool isLegacyVersion(const PropertyList& version) {
    if (!version.string()) return false;
    std::string_view major(*version.string());
    major = major.substr(0, major.find('.'));
    if (major.starts_with('+')) major.remove_prefix(1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(major.data(), major.data() + major.size(), value);
    if (error != std::errc() || end != major.data() + major.size() || major.empty() || value > 255) return false;
    return value < 5;
}

Awaitable<bool> runsLegacyVersion(LockdownClient& lockdown) {
    try {
        co_return isLegacyVersion(co_await lockdown.getValue(std::string("ProductVersion"), std::nullopt));
    } catch (const QuellinkError&) {
        // Whatever keeps the version from us, the device counts as current.
        co_return false;
    }
}

}  // namespace

LockdownClient::LockdownClient(Quellink connection) : connection_(std::move(connection)) {}

Awaitable<LockdownClient> LockdownClient::connect(QuellinkProvider& provider) {
    co_return LockdownClient(co_await provider.connect(lockdownPort));
}

Awaitable<LockdownClient> LockdownClient::fromStream(OwnedStream stream) {
    Quellink connection(std::move(stream), std::string());
    co_await connection.rsdCheckin();
    co_return LockdownClient(std::move(connection));
}

Awaitable<bool> LockdownClient::startSession(const PairingFile& pairingFile) {
    if (!connection_.hasSocket()) throw QuellinkError(QuellinkError::Kind::NoEstablishedConnection);
    const bool legacy = co_await runsLegacyVersion(*this);
    PlistDictionary request;
    request.set("Label", connection_.label());
    request.set("Request", std::string("StartSession"));
    request.set("HostID", pairingFile.hostId);
    request.set("SystemBUID", pairingFile.systemBuid);
    co_await connection_.sendPlist(std::move(request));
    PlistDictionary answer = co_await connection_.readPlist();
    const PropertyList* ssl = answer.find("EnableSessionSSL");
    if (!ssl || !ssl->boolean())
        throw QuellinkError::unexpectedResponse("missing EnableSessionSSL in StartSession response");
    if (!*ssl->boolean()) throw QuellinkError::unexpectedResponse("EnableSessionSSL is false in StartSession response");
    const PropertyList* session = answer.find("SessionID");
    sessionId_ = session && session->string() ? std::optional(*session->string()) : std::nullopt;
    co_await connection_.startSession(pairingFile, legacy);
    co_return legacy;
}

Awaitable<PropertyList> LockdownClient::getValue(std::optional<std::string> key, std::optional<std::string> domain) {
    PlistDictionary request;
    request.set("Label", connection_.label());
    request.set("Request", std::string("GetValue"));
    if (key) request.set("Key", std::move(*key));
    if (domain) request.set("Domain", std::move(*domain));
    co_await connection_.sendPlist(std::move(request));
    PlistDictionary answer = co_await connection_.readPlist();
    PropertyList* value = answer.find("Value");
    if (!value) throw QuellinkError::unexpectedResponse("missing Value in GetValue response");
    co_return std::move(*value);
}

Awaitable<void> LockdownClient::setValue(std::string key, PropertyList value, std::optional<std::string> domain) {
    PlistDictionary request;
    request.set("Label", connection_.label());
    request.set("Request", std::string("SetValue"));
    request.set("Key", std::move(key));
    request.set("Value", std::move(value));
    if (domain) request.set("Domain", std::move(*domain));
    co_await connection_.sendPlist(std::move(request));
    co_await connection_.readPlist();
}

Awaitable<LockdownClient::StartedService> LockdownClient::startService(std::string name) {
    co_return co_await requestService(std::move(name), std::nullopt);
}

Awaitable<LockdownClient::StartedService> LockdownClient::startServiceWithEscrow(std::string name,
                                                                               std::vector<std::uint8_t> escrowBag) {
    co_return co_await requestService(std::move(name), std::move(escrowBag));
}

Awaitable<LockdownClient::StartedService> LockdownClient::requestService(
    std::string name, std::optional<std::vector<std::uint8_t>> escrowBag) {
    PlistDictionary request;
    request.set("Request", std::string("StartService"));
    request.set("Service", std::move(name));
    if (escrowBag) request.set("EscrowBag", std::move(*escrowBag));
    co_await connection_.sendPlist(std::move(request));
    PlistDictionary answer = co_await connection_.readPlist();
    const PropertyList* ssl = answer.find("EnableServiceSSL");
    const bool tls = ssl && ssl->boolean() && *ssl->boolean();
    const PropertyList* port = answer.find("Port");
    if (!port || !port->integer()) {
        log::error("Response didn't contain an integer port");
        throw QuellinkError::unexpectedResponse("missing Port in StartService response");
    }
    if (port->integer()->isNegative()) {
        log::error("Port isn't an unsigned integer!");
        throw QuellinkError::unexpectedResponse("Port is not an unsigned integer in StartService response");
    }
    co_return StartedService{static_cast<std::uint16_t>(port->integer()->bits()), tls};
}

}  // namespace tolvane::quellink
