// The bug-report service's refusal as it comes over the network: a status
// and any body. Every answer becomes one failure for the user, never a
// crash: a 429 or a server error is "unavailable", anything else a refusal
// with a code (the service's own, else http_<status>).
#include <string>

#include "bugreports/BugReportSender.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    if (size < 2 || size > 1 << 16) return 0;
    // The first two bytes pick a status among those a refusal can have.
    const int status = 400 + (data[0] * 256 + data[1]) % 200;
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto error = BugReportSender::failure(status, body);
    if (status == 429 || status >= 500) {
        fuzz::check(error.kind() == BugReportError::Kind::unavailable, "a busy or failing service is unavailable");
    }
    if (error.kind() == BugReportError::Kind::refused) fuzz::check(!error.code().empty(), "a refusal has a code");
    else fuzz::check(error.code().empty() && !error.errorDescription().empty(), "unavailable says why");
    return 0;
}
