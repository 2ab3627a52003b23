/*
 * Serves usbmuxd's protocol on client sockets: a loop reads one framed property list at a time,
 * has it answered by message type and sends the reply with the request's tag. Listen adds the
 * socket to a set that attach and detach broadcast to, and Connect gives the socket away to a
 * device port, after which the loop must leave it alone. One mutex guards the attached flag and
 * that set, and keeps the loop's replies from mixing with broadcasts on the same socket.
 */
#include "appledevice/UsbmuxServer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "appledevice/DevicePorts.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "protocols/usbmux/UsbmuxFrame.h"
#include "screens/Screens.h"

namespace tolvane::appledevice {

namespace {

// usbmuxd's result numbers.
constexpr std::int64_t resultOK = 0;
constexpr std::int64_t resultBadCommand = 1;
constexpr std::int64_t resultBadDevice = 2;
constexpr std::int64_t resultConnectionRefused = 3;
constexpr std::int64_t resultInvalid = 22;  // EINVAL, as usbmuxd answers a record it can't take

// One recv() may deliver only part of what was sent, so this goes on until the buffer is full. It
// returns false when the peer closes or an error occurs, even if some bytes have arrived.
bool readAll(int fd, std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto n = ::recv(fd, buffer + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Built byte by byte, so the result doesn't depend on the machine's own byte order: 10 01 00 00
// gives 0x110, which is 272.
std::uint32_t littleEndian(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

PlistDictionary result(std::int64_t number) {
    return PlistDictionary{{"MessageType", "Result"}, {"Number", number}};
}

}  // namespace

struct UsbmuxServer::Impl {
    DeviceState& state;
    DevicePorts& ports;
    int listener = -1;
    std::mutex mutex;
    // Starts out true, so a first attach() without a detach() before it changes nothing and tells
    // nobody.
    bool attached = true;
    std::set<int> listening;  // connections in listen mode
    std::uint32_t location = 0x01100000;

    Impl(DeviceState& s, DevicePorts& p) : state(s), ports(p) {}

    PlistDictionary properties() const {
        // An Apple TV has no USB port: usbmuxd knows it on the network.
        if (screens::isTVProduct(state.identity().productType))
            return PlistDictionary{
                {"ConnectionType", "Network"},
                {"DeviceID", deviceID},
                {"NetworkAddress", tvNetworkAddress()},
                {"SerialNumber", state.identity().udid},
            };
        return PlistDictionary{
            {"ConnectionSpeed", 480000000},
            {"ConnectionType", "USB"},
            {"DeviceID", deviceID},
            {"LocationID", std::int64_t(location)},
            {"ProductID", productID},
            {"SerialNumber", state.identity().udid},
            {"USBSerialNumber", state.identity().udid},
        };
    }

    // The BSD socket address usbmuxd gives a network device: 127.0.0.1,
    // since nothing of the virtual device leaves this machine.
    static PropertyList tvNetworkAddress() {
        // The layout is a BSD sockaddr_in: length, family, two bytes of port, four of address,
        // then padding. The bytes left at zero include the port and the middle of 127.0.0.1.
        std::vector<std::uint8_t> address(16, 0);
        address[0] = 16;  // length
        address[1] = 2;   // AF_INET
        address[4] = 127;
        address[7] = 1;
        return PropertyList(std::move(address));
    }

    // Takes no lock, because ListDevices and Listen call it with the mutex already held.
    PlistDictionary attachedMessage() const {
        return PlistDictionary{
            {"DeviceID", deviceID}, {"MessageType", "Attached"}, {"Properties", properties()}};
    }

    // A listener that takes no more (its send times out) is dropped, so
    // one stuck client never holds the others up for long.
    void tellListeners(const PlistDictionary& message) {
        std::lock_guard lock(mutex);
        // Tag 0, since a broadcast answers no request.
        const auto bytes = Usbmux::encodeMessage(message, 0);
        for (auto it = listening.begin(); it != listening.end();) {
            // A client that fails is shut down but not closed here. Its serve() thread still uses
            // the descriptor, finds the connection ended and closes it; closing it twice could hit
            // another connection that was given the same number.
            if (sendAllOn(*it, bytes)) {
                ++it;
                continue;
            }
            ::shutdown(*it, SHUT_RDWR);
            it = listening.erase(it);
        }
    }

    void serve(int fd);
    // The answer to one request; a Connect that succeeds hands the socket on.
    std::optional<PlistDictionary> answer(const PlistDictionary& request, int fd, std::uint32_t tag,
                                          bool& handedOver);
};

UsbmuxServer::UsbmuxServer(DeviceState& state, DevicePorts& ports)
    : impl_(std::make_unique<Impl>(state, ports)) {}

UsbmuxServer::~UsbmuxServer() {
    if (impl_->listener >= 0) ::close(impl_->listener);
}

void UsbmuxServer::start(const std::filesystem::path& socketPath) {
    // The handler keeps a bare pointer to Impl, so the server object has to outlive the
    // connections it serves.
    impl_->listener =
        serveUnixSocket(socketPath.string(), [impl = impl_.get()](int client) { impl->serve(client); });
}

void UsbmuxServer::serveConnection(int fd) {
    impl_->serve(fd);
}

void UsbmuxServer::attach() {
    {
        // The lock ends with this block because tellListeners() takes the same mutex, which is not
        // recursive; holding it across the call would deadlock.
        std::lock_guard lock(impl_->mutex);
        if (impl_->attached) return;
        impl_->attached = true;
    }
    impl_->tellListeners(impl_->attachedMessage());
}

void UsbmuxServer::detach() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->attached) return;
        impl_->attached = false;
    }
    // The flag is already false here, so a Connect that checks it from now on gets BadDevice while
    // the existing connections are being dropped.
    impl_->tellListeners(PlistDictionary{{"MessageType", "Detached"}, {"DeviceID", deviceID}});
    impl_->ports.dropConnections();
}

// Owns the socket unless a Connect hands it over. Every other way out of the loop leads to the
// cleanup at the end, which forgets the socket and closes it.
void UsbmuxServer::Impl::serve(int fd) {
    bool handedOver = false;
    for (;;) {
        std::uint8_t header[Usbmux::headerSize];
        if (!readAll(fd, header, sizeof(header))) break;
        const auto length = littleEndian(header);
        // The header is four 32-bit words, with the length in the first and the tag in the last.
        const auto tag = littleEndian(header + 12);
        // A header announcing no body, or more than usbmuxd takes, ends the connection.
        if (length <= Usbmux::headerSize || length >= Usbmux::lengthLimit) break;
        // The announced length includes the header, so 300 means a body of 284 bytes. The check
        // above keeps this subtraction from wrapping around.
        std::vector<std::uint8_t> body(length - Usbmux::headerSize);
        if (!readAll(fd, body.data(), body.size())) break;
        std::optional<PlistDictionary> reply;
        try {
            auto message = PropertyList::read(std::span<const std::uint8_t>(body));
            // A property list that isn't a dictionary ends the connection, while an exception
            // below is answered with BadCommand and the loop goes on: the body has been read in
            // full, so the next header follows.
            if (!message.dictionary()) break;
            reply = answer(*message.dictionary(), fd, tag, handedOver);
        } catch (const std::exception&) {
            reply = result(resultBadCommand);
        }
        if (handedOver) return;  // the socket belongs to the device port now
        // No reply means that answer() has written to the socket itself or failed to.
        if (reply) {
            // Once this client listens, another thread may be broadcasting to the same socket, and
            // without the lock the two messages could interleave.
            std::lock_guard lock(mutex);
            if (!sendAllOn(fd, Usbmux::encodeMessage(*reply, tag))) break;
        }
    }
    {
        // Removed before the close: the system may reuse the number at once, and a broadcast would
        // then go to a client that never asked to listen.
        std::lock_guard lock(mutex);
        listening.erase(fd);
    }
    ::close(fd);
}

// An empty result doesn't say whether the socket is still the caller's; only handedOver does.
std::optional<PlistDictionary> UsbmuxServer::Impl::answer(const PlistDictionary& request, int fd,
                                                          std::uint32_t tag, bool& handedOver) {
    const auto* typeValue = request.find("MessageType");
    if (!typeValue || !typeValue->string()) return result(resultBadCommand);
    const std::string& type = *typeValue->string();
    const auto& udid = state.identity().udid;
    const auto recordID = [&]() -> std::string {
        const auto* id = request.find("PairRecordID");
        return id && id->string() ? *id->string() : std::string();
    };

    if (type == "ListDevices") {
        PropertyList::Array devices;
        std::lock_guard lock(mutex);
        if (attached) devices.push_back(attachedMessage());
        return PlistDictionary{{"DeviceList", std::move(devices)}};
    }
    if (type == "Listen") {
        std::lock_guard lock(mutex);
        // The OK, the current state and the entry into the set happen under one lock. So no
        // broadcast can reach this client ahead of its OK, and a later change of the flag is sure
        // to be told to it.
        if (!sendAllOn(fd, Usbmux::encodeMessage(result(resultOK), tag))) return std::nullopt;
        if (attached) sendAllOn(fd, Usbmux::encodeMessage(attachedMessage(), 0));
        // Limits a blocked send to five seconds. Broadcasts are sent with the mutex held, so a
        // client that stopped reading would otherwise hold up every request that needs it.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        listening.insert(fd);
        return std::nullopt;
    }
    if (type == "ReadBUID") return PlistDictionary{{"BUID", state.systemBUID()}};
    if (type == "ReadPairRecord") {
        if (recordID() != udid) return result(resultBadDevice);
        auto record = state.usbmuxdPairRecord();
        if (!record) return result(resultBadDevice);  // ENOENT
        return PlistDictionary{{"PairRecordData", std::move(*record)}};
    }
    if (type == "SavePairRecord") {
        const auto* data = request.find("PairRecordData");
        if (recordID() != udid || !data || !data->data()) return result(resultInvalid);
        // Parsed only as a check that it is a dictionary; what gets stored is the client's own
        // bytes, not a new encoding of them.
        try {
            const auto parsed = PropertyList::read(std::span<const std::uint8_t>(*data->data()));
            if (!parsed.dictionary()) return result(resultInvalid);
        } catch (const std::exception&) {
            return result(resultInvalid);
        }
        state.saveUsbmuxdPairRecord(*data->data());
        return result(resultOK);
    }
    if (type == "DeletePairRecord") {
        if (recordID() != udid) return result(resultBadDevice);
        return result(state.deleteUsbmuxdPairRecord() ? resultOK : resultBadDevice);
    }
    if (type == "Connect") {
        const auto* id = request.find("DeviceID");
        const auto* portValue = request.find("PortNumber");
        {
            std::lock_guard lock(mutex);
            // A missing ID, one that isn't a number and one of another device all compare unequal,
            // and they get the same answer as an unplugged device.
            if (!id || id->int64() != deviceID || !attached) return result(resultBadDevice);
        }
        if (!portValue || !portValue->int64()) return result(resultBadCommand);
        const auto wire = std::uint16_t(*portValue->int64() & 0xFFFF);
        // The number arrives with its bytes swapped: port 62078 (0xF27E) is sent as 32498
        // (0x7EF2), and exchanging the halves restores it. The cast drops the bits that the left
        // shift pushes above 16.
        const auto port = std::uint16_t((wire >> 8) | (wire << 8));
        // The answer goes out before the port's handler may write.
        if (!ports.isListening(port)) return result(resultConnectionRefused);
        if (!sendAllOn(fd, Usbmux::encodeMessage(result(resultOK), tag))) return std::nullopt;
        // The socket is the port's from here on, or closed when the port
        // went in the meantime.
        if (!ports.connect(port, fd)) ::close(fd);
        // Set whether or not the port took the socket, since in both cases serve() must neither
        // read from it nor close it again.
        handedOver = true;
        return std::nullopt;
    }
    return result(resultBadCommand);
}

}  // namespace tolvane::appledevice
