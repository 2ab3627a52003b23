#pragma once
// A usbmuxd stand-in on a Unix socket in a temporary folder, or on a
// loopback TCP port that the system picks. It speaks the daemon's framing
// (16-byte little-endian header, XML property lists), answers ListDevices,
// Listen, ReadPairRecord, DeletePairRecord and Connect, and tells listening
// connections of devices as a test attaches and detaches them. Point
// clients at socketPath().
//
//   FakeUsbmuxd usbmuxd;
//   usbmuxd.attach({3, "00008110-001A2B3C4D5E601E", Usbmux::ConnectionType::usb, 0x12A8});
//   auto listener = UsbmuxDaemonListener::make(handler, usbmuxd.socketPath());
//   listener->start();
//   ASSERT_TRUE(usbmuxd.waitForListener());
//   usbmuxd.detach(3);
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SampleUdids.h"
#include "protocols/usbmux/Usbmux.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::testing {

// Two devices as usbmuxd lists them: a phone on USB, a pad on the network.
inline const Usbmux::Device samplePhone{3, labPhoneUdid, Usbmux::ConnectionType::usb, 0x12A8};
inline const Usbmux::Device samplePad{7, "00008103-000A1B2C3D4E5F60", Usbmux::ConnectionType::network, std::nullopt};

class FakeUsbmuxd {
public:
    // Where the daemon listens.
    enum class Over { unixSocket, tcp, tcp6 };

    explicit FakeUsbmuxd(Over over = Over::unixSocket);
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    // What clients connect to: the socket's path, or "127.0.0.1:<port>" and
    // "[::1]:<port>" over TCP.
    const std::string& socketPath() const;

    // The daemon's devices: listed by ListDevices in the order attached,
    // announced to every listening connection (and to each new one after its
    // Listen, as the daemon does).
    void attach(const Usbmux::Device& device);
    void detach(std::int64_t deviceID);
    // Any notice, sent as is to every listening connection.
    void notify(const PlistDictionary& message);
    // The device dictionaries the daemon sends for a device.
    static PlistDictionary attachedMessage(const Usbmux::Device& device);

    // How a message type is answered instead of the daemon's own way.
    void replyWith(const std::string& messageType, PlistDictionary reply);
    void replyRaw(const std::string& messageType, std::vector<std::uint8_t> bytes);  // sent unframed
    void stayQuiet(const std::string& messageType);                                   // no answer, stays open
    void hangUpOn(const std::string& messageType);                                    // closes, no answer

    // ReadPairRecord hands these bytes out as "PairRecordData".
    void setPairRecord(const std::string& udid, std::vector<std::uint8_t> bytes);
    bool hasPairRecord(const std::string& udid) const;
    // The "Number" a Connect gets (0 by default); with 0 the connection then
    // echoes every byte, standing in for the device port.
    void setConnectResult(std::int64_t number);

    struct Request {
        std::uint32_t version = 0;
        std::uint32_t messageType = 0;
        std::uint32_t tag = 0;
        PlistDictionary message;
    };
    std::vector<Request> requests() const;

    struct State {
        int listeners = 0;  // connections in listen mode now
        int accepted = 0;   // connections ever accepted
        int open = 0;       // connections open now
        std::size_t requests = 0;
    };
    State state() const;
    // Waits until the state satisfies pred (checked at every change).
    bool waitFor(const std::function<bool(const State&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool waitForListener(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Closes every open connection, as a restarting daemon would; keeps accepting.
    void dropConnections();
    // Stops accepting and removes the socket file; comeBack() listens again.
    void goDown();
    void comeBack();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::testing
