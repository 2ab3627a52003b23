/* Readiness calls of the native bridge. Until device sessions exist the
 * bridge reaches no device, so every device answers as not connected. */
#include <cstdlib>
#include <cstring>

#include "tolvane_bridge.h"

static char* copy_text(const char* text) {
    size_t n = strlen(text);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) abort();
    memcpy(out, text, n + 1);
    return out;
}

char* tb_probe(const char* udid) {
    (void)udid;
    return copy_text("{\"connected\":false}");
}

char* tb_reveal_developer_mode(const char* udid) {
    (void)udid;
    return copy_text("{\"error\":\"not connected\"}");
}

char* tb_enable_wifi_connections(const char* udid) {
    (void)udid;
    return copy_text("{\"error\":\"not connected\"}");
}
