// The virtual iPhone's program: serves a device over a usbmuxd socket.
#include <cstdio>

#include "appledevice/DeviceControl.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"

int main() {
    std::fprintf(stderr, "tolvane-appledevice: not ready yet\n");
    return 1;
}
