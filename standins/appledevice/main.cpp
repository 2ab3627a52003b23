// The virtual iPhone's program: serves a device over a usbmuxd socket.
#include <cstdio>

int main() {
    std::fprintf(stderr, "tolvane-appledevice: not ready yet\n");
    return 1;
}
