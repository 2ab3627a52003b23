#include "platform/URLLoading.h"

namespace tolvane::URLLoading {

Response load(const URLRequest&) { throw URLError(URLError::Code::other, "not yet"); }
void stream(const URLRequest&, URLResponseHandler&) { throw URLError(URLError::Code::other, "not yet"); }

}  // namespace tolvane::URLLoading
