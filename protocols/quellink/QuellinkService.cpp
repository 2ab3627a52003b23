#include "QuellinkService.h"

#include "LockdownClient.h"

namespace tolvane::quellink {

namespace {

Awaitable<std::optional<std::string>> deviceUdid(LockdownClient& lockdown) {
    try {
        PropertyList value = co_await lockdown.getValue(std::string("UniqueDeviceID"), std::nullopt);
        co_return value.string() ? std::optional<std::string>(*value.string()) : std::nullopt;
    } catch (const QuellinkError&) {
        // The service opens all the same; the connection just doesn't know
        // whose it is.
        co_return std::nullopt;
    }
}

}  // namespace

Awaitable<Quellink> startLockdownService(QuellinkProvider& provider, std::string_view serviceName) {
    LockdownClient lockdown = co_await LockdownClient::connect(provider);
    PairingFile pairingFile = co_await provider.getPairingFile();
    const bool legacy = co_await lockdown.startSession(pairingFile);

    std::optional<std::string> udid = co_await deviceUdid(lockdown);

    auto service = co_await lockdown.startService(std::string(serviceName));
    Quellink connection = co_await provider.connect(service.port);
    if (service.enableServiceSsl) {
        PairingFile again = co_await provider.getPairingFile();
        co_await connection.startSession(again, legacy);
    }
    if (udid) connection.setUdid(std::move(*udid));
    co_return connection;
}

}  // namespace tolvane::quellink
