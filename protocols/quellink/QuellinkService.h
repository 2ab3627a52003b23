#pragma once
// A service client that lockdown starts. A client type derives from
// QuellinkService<itself> and gives
//
//   static constexpr std::string_view serviceName = "com.apple.amfi.lockdown";
//   static Awaitable<Client> fromStream(Quellink connection);
//
// and then Client::connect(provider) runs the generic sequence: lockdown
// through the provider, a session with the pairing record, StartService,
// the announced port, TLS when the service wants it, fromStream. A client
// that starts differently declares a connect of its own, which hides this.
#include <string_view>

#include "Async.h"
#include "Quellink.h"
#include "QuellinkProvider.h"

namespace tolvane::quellink {

// The generic sequence up to the ready connection to the service's port:
// the connection carries the provider's label and, when lockdown told it,
// the device's UDID.
Awaitable<Quellink> startLockdownService(QuellinkProvider& provider, std::string_view serviceName);

template <class Client>
class QuellinkService {
public:
    static Awaitable<Client> connect(QuellinkProvider& provider) {
        co_return co_await Client::fromStream(co_await startLockdownService(provider, Client::serviceName));
    }
};

}  // namespace tolvane::quellink
