#include "LockdownClient.h"

#include "PairingFile.h"
#include "QuellinkProvider.h"

namespace tolvane::quellink {

LockdownClient::LockdownClient(Quellink connection) : connection_(std::move(connection)) {}
Awaitable<LockdownClient> LockdownClient::connect(QuellinkProvider& provider) {
    co_return LockdownClient(co_await provider.connect(lockdownPort));
}
Awaitable<LockdownClient> LockdownClient::fromStream(OwnedStream stream) {
    co_return LockdownClient(Quellink(std::move(stream), ""));
}
Awaitable<bool> LockdownClient::startSession(const PairingFile&) { co_return false; }
Awaitable<PropertyList> LockdownClient::getValue(std::optional<std::string>, std::optional<std::string>) { co_return PropertyList(); }
Awaitable<void> LockdownClient::setValue(std::string, PropertyList, std::optional<std::string>) { co_return; }
Awaitable<LockdownClient::StartedService> LockdownClient::startService(std::string name) {
    co_return co_await requestService(std::move(name), std::nullopt);
}
Awaitable<LockdownClient::StartedService> LockdownClient::startServiceWithEscrow(std::string name, std::vector<std::uint8_t> bag) {
    co_return co_await requestService(std::move(name), std::move(bag));
}
Awaitable<LockdownClient::StartedService> LockdownClient::requestService(std::string, std::optional<std::vector<std::uint8_t>>) {
    co_return StartedService{};
}

}  // namespace tolvane::quellink
