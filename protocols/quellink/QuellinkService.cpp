#include "QuellinkService.h"

#include "LockdownClient.h"

namespace tolvane::quellink {

Awaitable<Quellink> startLockdownService(QuellinkProvider& provider, std::string_view serviceName) {
    LockdownClient lockdown = co_await LockdownClient::connect(provider);
    PairingFile pairingFile = co_await provider.getPairingFile();
    const bool legacy = co_await lockdown.startSession(pairingFile);

    std::optional<std::string> udid;
    try {
        PropertyList value = co_await lockdown.getValue(std::string("UniqueDeviceID"), std::nullopt);
        if (value.string()) udid = *value.string();
    } catch (const QuellinkError&) {
        // The service opens all the same; the connection just doesn't know
        // whose it is.
    }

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
