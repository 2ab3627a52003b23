// Until connection attempts reach devices, every attempt finds no link.
#include "AttemptContext.h"

namespace tolvane::bridge::session {

quellink::Awaitable<AttemptEnd> runOnce(AttemptContext&) {
    co_return AttemptEnd::failed("device is not connected", TB_FAILURE_NOT_CONNECTED, false);
}

}  // namespace tolvane::bridge::session
