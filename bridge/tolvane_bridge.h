#ifndef TOLVANE_BRIDGE_H
#define TOLVANE_BRIDGE_H
/* The native bridge's flat call interface. Every text it returns is newly
 * allocated, NUL-terminated UTF-8 holding one JSON object, never NULL; the
 * caller releases it with tb_string_free. */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sessions: one per mirrored device. A session runs on a thread of its own
 * ("tolvane-session-" and the UDID) that keeps the device connected over
 * the links that come and go, and reports through three callbacks, all
 * called on that thread, one at a time; none is called once tb_session_free
 * has returned. Every pointer handed to a callback is valid only during the
 * call; texts are NUL-terminated UTF-8 in which NUL bytes became blanks. */
typedef struct TBSession TBSession;

/* One finger: x and y are fractions of the screen's width and height scaled
 * to 0..65535. Six bytes, no padding. */
typedef struct TBContact {
    uint8_t identity;
    uint8_t touching;
    uint16_t x;
    uint16_t y;
} TBContact;

/* Event kinds, with the code each carries. */
enum {
    TB_EVENT_STATE = 1,          /* a state code (TB_STATE_...) */
    TB_EVENT_ERROR = 2,          /* a failure code (TB_FAILURE_...) */
    TB_EVENT_LOG = 3,            /* 0; one log line */
    TB_EVENT_DISPLAYS = 4,       /* 0; {"displays": [...]} */
    TB_EVENT_LINK = 5,           /* 1 USB, 2 network; "usb", "wifi" or "wifi <address>" */
    TB_EVENT_STREAM_INFO = 6,    /* the started screen stream, as JSON */
    TB_EVENT_STREAM_STATS = 7,   /* a time in milliseconds; the stream's counters */
    TB_EVENT_POSE = 8,           /* 0; pose readings */
    TB_EVENT_DEVICE_CLOCK = 9,   /* a measurement of the device's RTP clock; empty text */
    TB_EVENT_FOREGROUND_APP = 10 /* the app state */
};

/* State codes (events of kind TB_EVENT_STATE). */
enum {
    TB_STATE_CONNECTING = 1,
    TB_STATE_TUNNEL_READY = 2,
    TB_STATE_STARTING_STREAM = 3,
    TB_STATE_STREAMING = 4,
    TB_STATE_INPUT_READY = 5,
    TB_STATE_STOPPED = 6,
    TB_STATE_FAILED = 7,       /* the loop ended with this failure */
    TB_STATE_RECONNECTING = 8, /* the attempt failed; another follows */
    TB_STATE_INSTALLING_DISK_IMAGE = 9
};

/* Failure codes (events of kind TB_EVENT_ERROR). */
enum {
    TB_FAILURE_NOT_CONNECTED = 2,
    TB_FAILURE_LINK_LOST = 3,
    TB_FAILURE_SYSTEM_TOO_OLD = 4,
    TB_FAILURE_OTHER = 5,
    TB_FAILURE_HID = 6,
    TB_FAILURE_TAKEN_OVER = 7,
    TB_FAILURE_LOCKED = 8,
    TB_FAILURE_NOT_TRUSTED = 9,
    TB_FAILURE_DEVELOPER_MODE_OFF = 10,
    TB_FAILURE_BUSY = 11,
    TB_FAILURE_DISK_IMAGE = 12
};

typedef void (*tb_event_callback)(void* ctx, uint32_t kind, int64_t code, const char* text);
/* One complete compressed access unit; codec 1 HEVC, 2 H.264. */
typedef void (*tb_video_callback)(void* ctx, const unsigned char* bytes, uint64_t length, uint32_t rtp_timestamp,
                                  uint32_t codec);
/* One per request, with its id; ok is 1 or 0. When length is 0, data must
 * not be read. */
typedef void (*tb_reply_callback)(void* ctx, uint64_t id, uint8_t ok, const char* json, const unsigned char* data,
                                  uint64_t length);

/* Null for a null UDID or one that is not UTF-8. Any callback may be null. */
TBSession* tb_session_new(const char* udid, void* ctx, tb_event_callback event, tb_video_callback video,
                          tb_reply_callback reply);
/* 0 automatic, 1 USB only, 2 Wi-Fi only, 3 Apple TV tunnel; anything else
 * is 0. Read once, by tb_session_start. */
void tb_session_set_transport(TBSession* session, uint32_t transport);
/* 1 the standard stream profile, anything else the high-quality one. */
void tb_session_set_quality(TBSession* session, int32_t quality);
/* 0 started; 1 started before (a session starts once in its life); -1 null
 * session; -2 no thread could be made. */
int32_t tb_session_start(TBSession* session);
/* Tells the session to stop; does not wait. */
void tb_session_stop(TBSession* session);
/* Stops the session, waits up to about 6 seconds for its loop to end, and
 * releases it; no callback of it runs afterwards. */
void tb_session_free(TBSession* session);

/* Input and requests only queue: 0 queued; 1 the session was not started;
 * 2 its queue is full (1024 waiting) or closed; -1 refused (null session,
 * no contacts, 0 or more than 5 contacts, a request that is null or not
 * UTF-8). */
int32_t tb_touch(TBSession* session, const TBContact* contacts, uint64_t count);
int32_t tb_button(TBSession* session, uint32_t usage_page, uint32_t usage, bool down);
int32_t tb_key(TBSession* session, uint32_t usage, bool down);
/* The answer comes through the reply callback with the same id. */
int32_t tb_request(TBSession* session, uint64_t id, const char* json);
int32_t tb_request_keyframe(TBSession* session);

/* The bridge's version; owned by the bridge, never freed. */
const char* tb_version(void);
/* An accessibility dump as JSON, exactly as the "ax_tree" request answers
 * it, or {"error": ...}. */
char* tb_ax_parse(const unsigned char* data, uint64_t length);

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
 * vitals), each on a thread of its own named "tolvane-files-<id>"; the
 * web-view ops ("webview_…") are jobs of the one web-inspector thread.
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
/* Asks the running task with that id to stop, or closes the inspect window
 * it opened; does not wait. 1 when there was such a task or window, 0 when
 * there was nothing with that id. */
int32_t tb_device_task_cancel(uint64_t task_id);

#ifdef __cplusplus
}
#endif
#endif
