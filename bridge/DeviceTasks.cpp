/* Device tasks of the native bridge. Until device sessions exist the bridge
 * reaches no device, so no task starts. */
#include "tolvane_bridge.h"

int tb_device_task(const char* udid, uint64_t task_id, const char* request, void* user_data,
                   tb_device_task_callback callback) {
    (void)udid;
    (void)task_id;
    (void)request;
    (void)user_data;
    (void)callback;
    return 1;
}

void tb_device_task_cancel(uint64_t task_id) { (void)task_id; }
