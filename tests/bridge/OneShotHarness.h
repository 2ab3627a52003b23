/* The bridge's one-shot calls as a C program makes them. */
#ifndef TOLVANE_ONE_SHOT_HARNESS_H
#define TOLVANE_ONE_SHOT_HARNESS_H
#include <stddef.h>

#include "tolvane_bridge.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef char* (*oneshot_function)(const char* udid);

/* Calls `function` with the UDID, copies its answer into `out` (cut to
 * `size` bytes with its NUL) and frees it with tb_string_free. Returns the
 * answer's length, or -1 when the call gave no text. */
long oneshot_call(oneshot_function function, const char* udid, char* out, size_t size);

#ifdef __cplusplus
}
#endif
#endif
