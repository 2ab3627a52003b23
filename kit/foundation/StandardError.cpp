#include "foundation/StandardError.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace tolvane {

void tellStandardError(std::string_view text) noexcept {
    // Whatever the process's stdio holds for the stream goes first, so
    // that the lines keep their order.
    std::fflush(stderr);
    while (!text.empty()) {
        const ssize_t wrote = ::write(STDERR_FILENO, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

void tellFailure(std::string_view what, std::exception_ptr error, std::string_view label) noexcept {
    const char* reason = nullptr;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    try {
        std::string line = std::string(program_invocation_short_name) + ": ";
        line.append(what);
        if (!label.empty()) line.append(" \"").append(label).append("\"");
        line.append(" failed");
        if (reason) line.append(": ").append(reason);
        line += '\n';
        tellStandardError(line);
    } catch (...) {
        // No memory for the line: its pieces as they are.
        tellStandardError(program_invocation_short_name);
        tellStandardError(": ");
        tellStandardError(what);
        tellStandardError(" failed\n");
    }
}

}  // namespace tolvane
