/*
 * Builds a table of captureless lambdas that forward to the C functions, turning strings and
 * vectors into plain pointers; it stores no session, so the handle from create must be passed to
 * every other entry.
 */
#include "nativeengine/NativeBridge.h"

namespace tolvane {

NativeBridge NativeBridge::flat() {
    NativeBridge table;
    table.create = [](const std::string& udid, void* context, tb_event_callback event, tb_video_callback video,
                      tb_reply_callback reply) { return tb_session_new(udid.c_str(), context, event, video, reply); };
    table.start = [](Handle handle) { return tb_session_start(handle); };
    table.stop = [](Handle handle) { tb_session_stop(handle); };
    table.free = [](Handle handle) { tb_session_free(handle); };
    table.key = [](Handle handle, std::uint32_t usage, bool pressed) { return tb_key(handle, usage, pressed); };
    table.button = [](Handle handle, std::uint32_t usagePage, std::uint32_t usage, bool pressed) {
        return tb_button(handle, usagePage, usage, pressed);
    };
    // The contacts go as pointer and count; an empty vector gives count 0 and a pointer that may
    // be null.
    table.touch = [](Handle handle, const std::vector<TBContact>& contacts) {
        return tb_touch(handle, contacts.data(), contacts.size());
    };
    table.setTransport = [](Handle handle, std::int32_t code) {
        // The cast wraps negative codes: -1 would arrive as 4294967295.
        tb_session_set_transport(handle, static_cast<std::uint32_t>(code));
    };
    table.setQuality = [](Handle handle, std::int32_t code) { tb_session_set_quality(handle, code); };
    table.request = [](Handle handle, std::uint64_t id, const std::string& json) {
        // No length is passed, so the text ends at its first NUL byte.
        return tb_request(handle, id, json.c_str());
    };
    table.requestKeyframe = [](Handle handle) { return tb_request_keyframe(handle); };
    return table;
}

}  // namespace tolvane
