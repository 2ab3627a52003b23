#pragma once
// Listens to usbmuxd for devices coming and going, on a thread of its own,
// and hands each event to its handler on that thread.
#include <functional>
#include <optional>
#include <string>

#include "foundation/Lock.h"
#include "protocols/usbmux/Usbmux.h"

namespace tolvane {

class UsbmuxListener {
public:
    using Handler = std::function<void(const Usbmux::Event&)>;

    explicit UsbmuxListener(Handler handler) : handler(std::move(handler)) {}
    virtual ~UsbmuxListener() = default;
    UsbmuxListener(const UsbmuxListener&) = delete;
    UsbmuxListener& operator=(const UsbmuxListener&) = delete;

    // Starts the listening thread.
    virtual void start() = 0;

    // Whoever stops the listener clears `running` under `lock`, then shuts
    // `fd` down in both directions, which ends the thread's blocking read.
    UnfairLock lock;
    bool running = false;
    int fd = -1;  // the usbmuxd socket; -1 when none
    // Told on the listening thread whenever whether the daemon is reached
    // changes: why it isn't, or nothing once it listens again. Set before
    // start(); none: nobody is told.
    std::function<void(const std::optional<std::string>& problem)> reachChanged;

protected:
    Handler handler;
};

}  // namespace tolvane
