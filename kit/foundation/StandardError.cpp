#include "foundation/StandardError.h"

#include <cerrno>
#include <cstdio>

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

}  // namespace tolvane
