#ifndef TOLVANE_BRIDGE_H
#define TOLVANE_BRIDGE_H
/* The native bridge's flat call interface. Every text it returns is newly
 * allocated, NUL-terminated UTF-8 holding one JSON object, never NULL; the
 * caller releases it with tb_string_free. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Blocking: readiness of one device through usbmuxd and lockdown. */
char* tb_probe(const char* udid);
/* Blocking: asks the device to show its Developer Mode switch. */
char* tb_reveal_developer_mode(const char* udid);
/* Blocking: asks the device to allow connections over Wi-Fi. */
char* tb_enable_wifi_connections(const char* udid);
/* Blocking: the Apple Watches paired with an iPhone, as
 * {"watches":[{"udid","name","product_type","os_version"}...]} or
 * {"error": text}. */
char* tb_paired_watches(const char* udid);
void tb_string_free(char* text);

/* Device tasks: one-off operations on a device (reports, files, logs,
 * vitals), each on a thread of its own named "tolvane-files-<id>".
 *
 * The request is one JSON object: "op" names the task, "transport" (0
 * automatic, 1 USB, 2 Wi-Fi) the way to the device, and the op's own keys
 * follow. The callback is called on the task's thread with the user data,
 * the task id, the event's kind, its JSON text and, for a finished task
 * that fetched a file, the file's bytes (else NULL and 0). The JSON text
 * and the bytes are valid only during the call. Exactly one event of kind
 * TB_TASK_FINISHED or TB_TASK_FAILED ends every started task, and no
 * callback follows it; a failure's JSON is {"error": message}, the message
 * "cancelled" after tb_device_task_cancel. */
enum {
    TB_TASK_PROGRESS = 1, /* more events follow */
    TB_TASK_FINISHED = 2, /* the JSON answer, and the bytes of a fetched file */
    TB_TASK_FAILED = 3
};
typedef void (*tb_device_task_callback)(void* user_data, uint64_t task_id, int kind, const char* json,
                                        const unsigned char* bytes, uint64_t byte_count);
/* 0 when the task was started on its own thread; any other value when it
 * was not (bad input, no thread, no way to the device), and then the
 * callback is never called. */
int tb_device_task(const char* udid, uint64_t task_id, const char* request, void* user_data,
                   tb_device_task_callback callback);
/* Asks the running task with that id to stop; an id with no running task is
 * ignored. */
void tb_device_task_cancel(uint64_t task_id);

#ifdef __cplusplus
}
#endif
#endif
