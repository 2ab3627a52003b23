#include "UsbmuxdConnection.h"

#include <fmt/format.h>

#include "UsbmuxFrame.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {

namespace {

QuellinkError usbmuxdError(UsbmuxdErrorKind kind) { return QuellinkError::usbmuxd({kind, {}}); }

}  // namespace

UsbmuxdConnection::UsbmuxdConnection(OwnedStream socket, std::uint32_t tag) : socket_(std::move(socket)), tag_(tag) {}
UsbmuxdConnection::UsbmuxdConnection(UsbmuxdConnection&&) noexcept = default;
UsbmuxdConnection& UsbmuxdConnection::operator=(UsbmuxdConnection&&) noexcept = default;
UsbmuxdConnection::~UsbmuxdConnection() = default;

Awaitable<UsbmuxdConnection> UsbmuxdConnection::defaultConnection() {
    co_return co_await UsbmuxdAddr::defaultAddress().connect(0);
}

Awaitable<void> UsbmuxdConnection::writePlist(PlistDictionary request) {
    if (!socket_) throw QuellinkError(QuellinkError::Kind::NoEstablishedConnection);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = Usbmux::encodeMessage(request, tag_);
    } catch (const std::exception& e) {
        throw plistError(e);
    }
    try {
        co_await writeAll(*socket_, bytes);
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
}

Awaitable<PlistDictionary> UsbmuxdConnection::readPlist() {
    if (!socket_) throw QuellinkError(QuellinkError::Kind::NoEstablishedConnection);
    std::vector<std::uint8_t> body;
    try {
        std::uint8_t header[Usbmux::headerSize];
        co_await readExact(*socket_, header);
        const std::uint32_t size = Usbmux::decodeHeader(header).length;
        if (size <= Usbmux::headerSize) {
            log::debug("body size hint from usbmuxd is too small");
            throw usbmuxdError(UsbmuxdErrorKind::BadCommand);
        }
        // No answer of the daemon comes near this; a length beyond it is a
        // broken stream, refused before anything is allocated for it.
        if (size >= Usbmux::lengthLimit) {
            log::debug(fmt::format("body size hint from usbmuxd is too large: {}", size));
            throw usbmuxdError(UsbmuxdErrorKind::BadCommand);
        }
        log::debug(fmt::format("Reading {} bytes from muxer", size - Usbmux::headerSize));
        body = co_await readFrameBody(*socket_, size - Usbmux::headerSize);
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
    PropertyList value;
    try {
        value = PropertyList::read(body);
    } catch (const std::exception& e) {
        throw plistError(e);
    }
    PlistDictionary* dict = value.dictionary();
    if (!dict) throw plistError(PropertyListError("invalid type: expected a dictionary"));
    // The readable form gives data values by size alone, so a pairing
    // record's keys never reach the log.
    if (log::enabled(log::Level::debug)) log::debug("Read from muxer: " + readableText(value));
    co_return std::move(*dict);
}

Awaitable<std::vector<UsbmuxdDevice>> UsbmuxdConnection::getDevices() {
    PlistDictionary request;
    request.set("MessageType", std::string("ListDevices"));
    request.set("ClientVersionString", std::string("quellink-rs"));
    request.set("kLibUSBMuxVersion", 3);
    co_await writePlist(std::move(request));
    PlistDictionary answer = co_await readPlist();
    const PropertyList* list = answer.find("DeviceList");
    if (!list) throw plistError(PropertyListError("missing field `DeviceList`"));
    if (!list->array()) throw plistError(PropertyListError("invalid type for field `DeviceList`"));
    std::vector<UsbmuxdDevice> devices;
    for (const auto& entry : *list->array()) {
        if (!entry.dictionary()) throw plistError(PropertyListError("invalid type: expected a device entry"));
        try {
            devices.push_back(UsbmuxdDevice::fromEntry(*entry.dictionary()));
        } catch (const QuellinkError& e) {
            // A malformed entry makes the whole answer malformed; a device
            // whose address can't be used is left out.
            if (e.kind() == QuellinkError::Kind::Plist) throw;
        }
    }
    co_return devices;
}

Awaitable<PairingFile> UsbmuxdConnection::getPairRecord(std::string udid) {
    log::debug("Getting pair record for " + udid);
    PlistDictionary request;
    request.set("MessageType", std::string("ReadPairRecord"));
    request.set("PairRecordID", std::move(udid));
    co_await writePlist(std::move(request));
    PlistDictionary answer = co_await readPlist();
    const PropertyList* record = answer.find("PairRecordData");
    if (!record || !record->data())
        throw QuellinkError::unexpectedResponse("missing PairRecordData in pair record response");
    co_return PairingFile::fromBytes(*record->data());
}

Awaitable<Quellink> UsbmuxdConnection::connectToDevice(std::uint32_t deviceId, std::uint16_t port,
                                                       std::string label) && {
    // Whatever happens, this connection is used up: on success its socket
    // carries the device port, on failure it is closed here.
    UsbmuxdConnection self(std::move(*this));
    log::debug(fmt::format("Connecting to device {} on port {}", deviceId, port));
    PlistDictionary request;
    request.set("MessageType", std::string("Connect"));
    request.set("DeviceID", deviceId);
    request.set("PortNumber", swapPortBytes(port));
    co_await self.writePlist(std::move(request));
    PlistDictionary answer = co_await self.readPlist();
    const PropertyList* number = answer.find("Number");
    if (!number || !number->integer())
        throw QuellinkError::unexpectedResponse("missing Number field in usbmuxd connect response");
    const auto code = number->integer()->int64();
    switch (code.value_or(-1)) {
        case 0: co_return Quellink(std::move(self.socket_), std::move(label));
        case 1: throw usbmuxdError(UsbmuxdErrorKind::BadCommand);
        case 2: throw usbmuxdError(UsbmuxdErrorKind::BadDevice);
        case 3: throw usbmuxdError(UsbmuxdErrorKind::ConnectionRefused);
        case 6: throw usbmuxdError(UsbmuxdErrorKind::BadVersion);
        default: throw QuellinkError::unexpectedResponse("unknown usbmuxd connect error code");
    }
}

}  // namespace tolvane::quellink
