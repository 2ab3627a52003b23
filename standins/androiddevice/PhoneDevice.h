#pragma once
// The virtual Android phone as a network peer: it listens on TCP as adbd
// does after "adb tcpip", accepts adb servers and other peers, and serves
// the streams they open (shell, exec, sync, tcpip, localabstract, tcp).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AdbConnection.h"
#include "InputBacklog.h"
#include "PhoneState.h"
#include "foundation/ThreadStart.h"

namespace tolvane::androiddevice {

class PhoneScreen;
class PhoneShell;

class PhoneDevice {
public:
    explicit PhoneDevice(PhoneOptions options);
    ~PhoneDevice();

    // Binds and listens on "host:port" (port 0: one the system picks);
    // returns "host:port" as bound. Throws std::system_error.
    std::string listen(const std::string& address);
    // Accepts peers until stop(), then ends every connection.
    void serve();
    void stop();

    // adb tcpip PORT: the phone listens on that port too, on the host it
    // listens on, as adbd does once restarted in TCP mode; false when the
    // port can't be had. adb usb: it listens only where it was told to.
    bool listenForTcpip(int port);
    void stopTcpip();
    // adb reboot, and adbd's restart in TCP or USB mode: every connection
    // ends, as the phone's transports do. A reboot also stops the apps,
    // forgets adb tcpip and the log, and has the phone turn peers away while
    // it starts again (rebootTime), before it is back where it listened.
    void dropConnections();
    void reboot();
    static constexpr std::chrono::milliseconds rebootTime{1500};

    // "device::ro.product.name=…;ro.product.model=…;ro.product.device=…;features=…"
    std::string banner() const;
    // The service's handler, or none for a name the phone does not serve;
    // `connection` is the one it was opened on, which reverse forwards use.
    ServiceHandler service(const std::string& name, AdbConnection* connection = nullptr);

    // Names that the phone's own programs listen on in the abstract socket
    // namespace: an open of "localabstract:NAME" reaches the listener, which
    // gives the stream's handler or none to refuse it. False when the name
    // is taken.
    using AbstractListener = std::function<ServiceHandler()>;
    bool listenAbstract(const std::string& name, AbstractListener listener);
    void closeAbstract(const std::string& name);

    // A program on the phone connects to "localabstract:NAME" where adb
    // reverse forwards it to the computer: the handler serves the stream
    // the computer accepted. False when no forward has that name or the
    // computer refused the connection.
    bool connectReverse(const std::string& name, ServiceHandler handler);

    PhoneState& state() { return *state_; }
    PhoneScreen& screen() { return *screen_; }
    InputBacklog& inputBacklog() { return inputBacklog_; }

private:
    std::unique_ptr<PhoneState> state_;
    std::unique_ptr<PhoneScreen> screen_;
    InputBacklog inputBacklog_;
    int listenFd_ = -1;
    std::string listenHost_;
    int listenPort_ = 0;
    int wakeFds_[2] = {-1, -1};
    // The ports of adb tcpip and their sockets; a new or ended one wakes the
    // accepting loop, which closes those that ended.
    std::mutex tcpipMutex_;
    std::map<int, int> tcpipListeners_;
    std::vector<int> endedTcpipListeners_;
    int rescanFds_[2] = {-1, -1};
    // Set for the accepting loop to end every connection, and until when
    // a rebooting phone turns peers away.
    std::atomic<bool> dropRequested_{false};
    std::chrono::steady_clock::time_point bootingUntil_{};
    std::mutex connectionsMutex_;
    struct Peer {
        std::unique_ptr<AdbConnection> connection;
        OwnThread thread;
        bool done = false;
    };
    std::list<Peer> peers_;
    std::mutex abstractMutex_;
    std::map<std::string, AbstractListener> abstractListeners_;

    // adb reverse: what the phone listens on (its "local" name, such as
    // "tcp:40123" or "localabstract:x") and where each connection to it
    // goes on the computer of the connection that asked for it.
    struct ReverseForward {
        AdbConnection* connection = nullptr;
        std::string connectTo;
        int listenFd = -1;  // a TCP forward's socket on the loopback
        OwnThread acceptor;
    };
    std::mutex reverseMutex_;
    std::condition_variable reverseChanged_;
    // Connections that programs on the phone are opening through forwards,
    // by how many: a connection that ended is let go only once none is.
    std::map<const AdbConnection*, int> reverseCallers_;
    bool openThroughForward(ReverseForward& forward, ServiceHandler handler);
    void releaseConnection(const AdbConnection* connection);
    std::list<std::pair<std::string, std::unique_ptr<ReverseForward>>> reverseForwards_;
    void serveReverse(const std::string& command, AdbConnection& connection, AdbStream& stream);
    // Ends the forwards for which `remove` holds, outside the lock.
    void endReverseForwards(const std::function<bool(const std::string&, const ReverseForward&)>& remove);
};

}  // namespace tolvane::androiddevice
