/*
 * Runs a bridge call and trades its allocated answer for a bounded copy, so the C caller has
 * nothing to free.
 */
#include "OneShotHarness.h"

#include <string.h>

long oneshot_call(oneshot_function function, const char* udid, char* out, size_t size) {
    char* answer = function(udid);
    if (!answer) return -1;
    size_t length = strlen(answer);
    /* With size 0 nothing is written; `size - 1` would wrap around. */
    if (size > 0) {
        size_t kept = length < size - 1 ? length : size - 1;
        memcpy(out, answer, kept);
        out[kept] = '\0';
    }
    tb_string_free(answer);
    return (long)length;
}
