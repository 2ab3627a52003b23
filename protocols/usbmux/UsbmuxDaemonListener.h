#pragma once
// The usbmuxd listener: a thread of its own keeps a connection to the daemon
// in listen mode and hands every "Attached" and "Detached" notice to the
// handler, on that thread. It reconnects for as long as it runs: at once
// after a clean end, one second (on the process clock) after a failure.
// Failures are never logged and never reach the handler: reachChanged
// hears why the daemon can't be reached, once for each change.
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "protocols/usbmux/UsbmuxClient.h"
#include "protocols/usbmux/UsbmuxListener.h"

namespace tolvane {

class UsbmuxDaemonListener final : public UsbmuxListener,
                                   public std::enable_shared_from_this<UsbmuxDaemonListener> {
public:
    // A stopped listener. Its thread holds it only while the loop runs, so a
    // listener released while running lives until its thread sees it stopped.
    static std::shared_ptr<UsbmuxDaemonListener> make(Handler handler,
                                                      std::string address = Usbmux::defaultAddress());

    // Starts the thread "tolvane.usbmux.listen"; does nothing while running.
    void start() override;
    // Clears `running` and shuts the connection down, which ends the blocked
    // read; the thread closes the socket and ends. Does not wait for it.
    void stop();

    // The listening thread, once started.
    std::optional<std::thread::id> thread;

private:
    UsbmuxDaemonListener(Handler handler, std::string address);
    void run();
    bool isRunning();
    void forget(int socket);
    void deliver(const PlistDictionary& message);
    // Tells reachChanged of the problem unless it was the last one told.
    void tellReach(std::optional<std::string> problem);

    std::string address_;
    // The listening thread's own.
    bool told_ = false;
    std::optional<std::string> lastProblem_;
};

}  // namespace tolvane
