#include "QuellinkService.h"

namespace tolvane::quellink {

Awaitable<Quellink> startLockdownService(QuellinkProvider& provider, std::string_view) {
    co_return co_await provider.connect(0);
}

}  // namespace tolvane::quellink
