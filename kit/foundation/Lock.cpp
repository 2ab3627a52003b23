#include "foundation/Lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolvane::detail {

void lockMisused(const char* what, int error) {
    std::fprintf(stderr, "%s (%s)\n", what, std::strerror(error));
    std::abort();
}

}  // namespace tolvane::detail
