/* Compiled as C: the bridge's header and calls as a C caller sees them. */
#include "BridgeHarness.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct HarnessRecorder {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    pthread_t maker;
    int count;
    HarnessReport reports[HARNESS_MAX_REPORTS];
};

HarnessRecorder* harness_recorder_new(void) {
    HarnessRecorder* recorder = calloc(1, sizeof(HarnessRecorder));
    if (!recorder) abort();
    pthread_mutex_init(&recorder->mutex, NULL);
    pthread_cond_init(&recorder->changed, NULL);
    recorder->maker = pthread_self();
    return recorder;
}

void harness_recorder_free(HarnessRecorder* recorder) {
    if (!recorder) return;
    pthread_cond_destroy(&recorder->changed);
    pthread_mutex_destroy(&recorder->mutex);
    free(recorder);
}

static void record(HarnessRecorder* recorder, const HarnessReport* report) {
    pthread_mutex_lock(&recorder->mutex);
    if (recorder->count < HARNESS_MAX_REPORTS) {
        recorder->reports[recorder->count] = *report;
        recorder->reports[recorder->count].on_caller_thread = pthread_equal(pthread_self(), recorder->maker);
        recorder->count++;
    }
    pthread_cond_broadcast(&recorder->changed);
    pthread_mutex_unlock(&recorder->mutex);
}

static void copy_text(HarnessReport* report, const char* text) {
    size_t length = strlen(text);
    report->text_length = length;
    if (length >= HARNESS_TEXT) length = HARNESS_TEXT - 1;
    memcpy(report->text, text, length);
    report->text[length] = '\0';
}

static void on_event(void* ctx, uint32_t kind, int64_t code, const char* text) {
    HarnessReport report;
    memset(&report, 0, sizeof report);
    report.kind = kind;
    report.code = code;
    copy_text(&report, text);
    record(ctx, &report);
}

static void on_reply(void* ctx, uint64_t id, uint8_t ok, const char* json, const unsigned char* data,
                     uint64_t length) {
    HarnessReport report;
    memset(&report, 0, sizeof report);
    (void)data;
    report.is_reply = 1;
    report.code = (int64_t)id;
    report.ok = ok;
    report.data_length = length;
    copy_text(&report, json);
    record(ctx, &report);
}

static void on_video(void* ctx, const unsigned char* bytes, uint64_t length, uint32_t rtp_timestamp,
                     uint32_t codec) {
    (void)ctx;
    (void)bytes;
    (void)length;
    (void)rtp_timestamp;
    (void)codec;
}

TBSession* harness_session_new(const char* udid, HarnessRecorder* recorder) {
    if (!recorder) return tb_session_new(udid, NULL, NULL, NULL, NULL);
    return tb_session_new(udid, recorder, on_event, on_video, on_reply);
}

int harness_report_count(HarnessRecorder* recorder) {
    pthread_mutex_lock(&recorder->mutex);
    int count = recorder->count;
    pthread_mutex_unlock(&recorder->mutex);
    return count;
}

int harness_report(HarnessRecorder* recorder, int index, HarnessReport* out) {
    int found = 0;
    pthread_mutex_lock(&recorder->mutex);
    if (index >= 0 && index < recorder->count) {
        *out = recorder->reports[index];
        found = 1;
    }
    pthread_mutex_unlock(&recorder->mutex);
    return found;
}

static struct timespec deadline_after(int timeout_ms) {
    struct timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += timeout_ms / 1000;
    at.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

static void on_task(void* user_data, uint64_t task_id, int kind, const char* json, const unsigned char* bytes,
                    uint64_t byte_count) {
    HarnessReport report;
    memset(&report, 0, sizeof report);
    (void)bytes;
    report.is_reply = 2;
    report.kind = (uint32_t)kind;
    report.code = (int64_t)task_id;
    report.data_length = byte_count;
    copy_text(&report, json);
    record(user_data, &report);
}

int harness_task(const char* udid, uint64_t task_id, const char* request, HarnessRecorder* recorder) {
    return tb_device_task(udid, task_id, request, recorder, recorder ? on_task : NULL);
}

static int wait_for(HarnessRecorder* recorder, int is_reply, uint32_t kind, int64_t code, int timeout_ms) {
    struct timespec deadline = deadline_after(timeout_ms);
    int found = -1;
    int checked = 0;
    pthread_mutex_lock(&recorder->mutex);
    for (;;) {
        for (; checked < recorder->count; ++checked) {
            const HarnessReport* report = &recorder->reports[checked];
            if (report->is_reply != is_reply) continue;
            if (is_reply != 1 && report->kind != kind) continue;
            if (code != -1 && report->code != code) continue;
            found = checked;
            break;
        }
        if (found >= 0) break;
        if (pthread_cond_timedwait(&recorder->changed, &recorder->mutex, &deadline) == ETIMEDOUT) break;
    }
    pthread_mutex_unlock(&recorder->mutex);
    return found;
}

int harness_wait_event(HarnessRecorder* recorder, uint32_t kind, int64_t code, int timeout_ms) {
    return wait_for(recorder, 0, kind, code, timeout_ms);
}

int harness_wait_task(HarnessRecorder* recorder, uint32_t kind, int timeout_ms) {
    return wait_for(recorder, 2, kind, -1, timeout_ms);
}

int harness_wait_reply(HarnessRecorder* recorder, uint64_t id, int timeout_ms) {
    return wait_for(recorder, 1, 0, (int64_t)id, timeout_ms);
}

void harness_unstarted_inputs(TBSession* session, int32_t results[5]) {
    TBContact contact = {1, 1, 100, 200};
    results[0] = tb_touch(session, &contact, 1);
    results[1] = tb_button(session, 0x0C, 0xE9, true);
    results[2] = tb_key(session, 4, false);
    results[3] = tb_request(session, 9, "{\"op\":\"ax_tree\"}");
    results[4] = tb_request_keyframe(session);
}

int32_t harness_touch(TBSession* session, uint64_t count) {
    TBContact contacts[8];
    for (uint64_t i = 0; i < 8; ++i) {
        contacts[i].identity = (uint8_t)(i + 1);
        contacts[i].touching = 1;
        contacts[i].x = (uint16_t)(100 * (i + 1));
        contacts[i].y = 7;
    }
    return tb_touch(session, contacts, count);
}

uint64_t harness_one_shot(char* (*call)(const char*), const char* udid, char* out, uint64_t size) {
    char* answer = call(udid);
    uint64_t length = strlen(answer);
    if (size > 0) {
        uint64_t copied = length < size ? length : size - 1;
        memcpy(out, answer, copied);
        out[copied] = '\0';
    }
    tb_string_free(answer);
    return length;
}

const char* harness_version(void) {
    const char* first = tb_version();
    return first == tb_version() ? first : NULL;
}
