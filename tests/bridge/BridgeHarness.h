/* A caller of the bridge written in C: recording callbacks and the calls
 * a C program makes, so the interface is exercised as C sees it. */
#ifndef TOLVANE_BRIDGE_HARNESS_H
#define TOLVANE_BRIDGE_HARNESS_H
#include <stdint.h>

#include "tolvane_bridge.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { HARNESS_MAX_REPORTS = 256, HARNESS_TEXT = 512 };

typedef struct HarnessReport {
    int is_reply;   /* 0 event, 1 reply, 2 task event */
    uint32_t kind;  /* event kind */
    int64_t code;   /* event code, or the reply's id */
    uint8_t ok;     /* reply */
    uint64_t text_length;
    char text[HARNESS_TEXT];
    uint64_t data_length;
    int on_caller_thread; /* the report came on the thread that made the recorder */
} HarnessReport;

typedef struct HarnessRecorder HarnessRecorder;

HarnessRecorder* harness_recorder_new(void);
void harness_recorder_free(HarnessRecorder* recorder);
/* A session whose callbacks record into `recorder` (none when it is null). */
TBSession* harness_session_new(const char* udid, HarnessRecorder* recorder);
int harness_report_count(HarnessRecorder* recorder);
/* A copy of report `index`; 0 when there is none. */
int harness_report(HarnessRecorder* recorder, int index, HarnessReport* out);
/* Waits up to `timeout_ms` for an event of that kind and code (code -1:
 * any); its index, or -1. */
int harness_wait_event(HarnessRecorder* recorder, uint32_t kind, int64_t code, int timeout_ms);
/* Waits up to `timeout_ms` for a reply with that id; its index, or -1. */
int harness_wait_reply(HarnessRecorder* recorder, uint64_t id, int timeout_ms);

/* The results of every input call on a session that was not started, in
 * the order touch, button, key, request, key frame. */
void harness_unstarted_inputs(TBSession* session, int32_t results[5]);
/* tb_touch with `count` contacts numbered from 1, x = 100 * identity. */
int32_t harness_touch(TBSession* session, uint64_t count);

/* Starts a device task whose events record into `recorder` as reports
 * with is_reply 2, the task's kind as `kind` and its id as `code`; what
 * tb_device_task returned. */
int harness_task(const char* udid, uint64_t task_id, const char* request, HarnessRecorder* recorder);
/* Waits up to `timeout_ms` for a task event of that kind; its index, or -1. */
int harness_wait_task(HarnessRecorder* recorder, uint32_t kind, int timeout_ms);

/* tb_version, twice: the same text at the same place, or NULL. */
const char* harness_version(void);

/* Calls a one-shot call (tb_probe and the like), copies its answer into
 * `out` (of `size` bytes) and frees it with tb_string_free; the answer's
 * length. */
uint64_t harness_one_shot(char* (*call)(const char*), const char* udid, char* out, uint64_t size);

#ifdef __cplusplus
}
#endif
#endif
