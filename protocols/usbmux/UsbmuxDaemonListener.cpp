#include "protocols/usbmux/UsbmuxDaemonListener.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "protocols/usbmux/DaemonSocket.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

std::shared_ptr<UsbmuxDaemonListener> UsbmuxDaemonListener::make(Handler handler, std::string address) {
    return std::shared_ptr<UsbmuxDaemonListener>(new UsbmuxDaemonListener(std::move(handler), std::move(address)));
}

UsbmuxDaemonListener::UsbmuxDaemonListener(Handler handler, std::string address)
    : UsbmuxListener(std::move(handler)), address_(std::move(address)) {}

void UsbmuxDaemonListener::start() {
    lock.around([&] {
        if (running) return;
        running = true;
        auto listen = [weak = weak_from_this()] {
            setCurrentThreadName("tolvane.usbmux.listen");
            if (auto self = weak.lock()) self->run();
        };
        if (auto worker = startThread(listen)) {
            thread = worker->get_id();
            worker->detach();
        } else {
            // Asked for again until the system makes it; the devices are
            // told from then on.
            startDetachedThreadSoon(std::move(listen));
        }
    });
}

void UsbmuxDaemonListener::stop() {
    const int socket = lock.around([&] {
        running = false;
        return fd;
    });
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

bool UsbmuxDaemonListener::isRunning() {
    return lock.around([&] { return running; });
}

// Unpublishes the socket before closing it, so that whoever stops the
// listener never shuts down a descriptor number that was handed out again.
void UsbmuxDaemonListener::forget(int socket) {
    lock.around([&] { fd = -1; });
    ::close(socket);
}

void UsbmuxDaemonListener::deliver(const PlistDictionary& message) {
    const PropertyList* type = message.find("MessageType");
    if (!type || !type->string()) return;
    std::optional<Usbmux::Event> event;
    if (*type->string() == "Attached") {
        if (auto device = Usbmux::parseDevice(message)) event = Usbmux::Attached{std::move(*device)};
    } else if (*type->string() == "Detached") {
        const PropertyList* id = message.find("DeviceID");
        if (auto deviceID = id ? id->int64() : std::nullopt) event = Usbmux::Detached{*deviceID};
    }
    if (!event) return;
    try {
        handler(*event);
    } catch (...) {
        // A failing handler must not end the listener or the process.
    }
}

namespace {

// Why no connection can be opened to the daemon at the address.
std::string unreachable(const std::string& address) {
    Usbmux::DaemonSocket target;
    try {
        target = Usbmux::daemonSocket(address);
    } catch (const std::exception& unreadable) {
        return unreadable.what();
    }
    std::error_code error;
    if (target.family() == AF_UNIX && !std::filesystem::exists(target.path, error))
        return "No usbmuxd socket at \"" + address + "\": there is no such file";
    return "No usbmuxd answers at \"" + address + "\"";
}

}  // namespace

void UsbmuxDaemonListener::tellReach(std::optional<std::string> problem) {
    if (told_ && problem == lastProblem_) return;
    told_ = true;
    lastProblem_ = problem;
    if (reachChanged) reachChanged(problem);
}

void UsbmuxDaemonListener::run() {
    while (isRunning()) {
        bool failed = false;
        int socket = -1;
        try {
            socket = Usbmux::openConnection(address_);
        } catch (...) {
            failed = true;
            if (isRunning()) tellReach(unreachable(address_));
        }
        if (!failed) {
            lock.around([&] { fd = socket; });
            try {
                Usbmux::sendRequest(socket, PlistDictionary{{"MessageType", "Listen"}});
                tellReach(std::nullopt);
                // No time-out: the read waits for the next notice or the shutdown.
                while (isRunning()) deliver(Usbmux::readMessage(socket));
            } catch (...) {
                failed = true;
            }
            forget(socket);
        }
        if (failed && isRunning()) {
            try {
                Clock::shared()->sleep(std::chrono::seconds(1));
            } catch (...) {
            }
        }
    }
}

}  // namespace tolvane
