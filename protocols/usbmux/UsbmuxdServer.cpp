#include "UsbmuxdServer.h"

#include "UsbmuxFrame.h"
#include "UsbmuxdConnection.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {

namespace {

[[noreturn]] void missingField(std::string field) {
    throw QuellinkError::usbmuxd({UsbmuxdErrorKind::MissingField, std::move(field)});
}

[[noreturn]] void unexpectedFieldType(std::string field) {
    throw QuellinkError::usbmuxd({UsbmuxdErrorKind::UnexpectedFieldType, std::move(field)});
}

std::string requiredRequestString(const PlistDictionary& request, const char* key) {
    const PropertyList* value = request.find(key);
    if (!value) missingField(key);
    if (!value->string()) unexpectedFieldType(key);
    return *value->string();
}

std::optional<std::uint64_t> nonNegative(const PropertyList* value) {
    if (!value || !value->integer() || value->integer()->isNegative()) return std::nullopt;
    return value->integer()->uint64();
}

}  // namespace

UsbmuxdServerRequest UsbmuxdServerRequest::decode(const PlistDictionary& request) {
    const std::string type = requiredRequestString(request, "MessageType");
    if (type == "ListDevices") return {ListDevices{}};
    if (type == "Listen") return {Listen{}};
    if (type == "ReadBUID") return {ReadBuid{}};
    if (type == "ReadPairRecord") return {ReadPairRecord{requiredRequestString(request, "PairRecordID")}};
    if (type == "SavePairRecord") {
        const PropertyList* data = request.find("PairRecordData");
        if (!data) missingField("PairRecordData");
        if (!data->data()) unexpectedFieldType("PairRecordData");
        SavePairRecord save{*data->data(), std::nullopt, nonNegative(request.find("DeviceID"))};
        if (const PropertyList* id = request.find("PairRecordID"); id && id->string()) save.pairRecordId = *id->string();
        return {std::move(save)};
    }
    if (type == "Connect") {
        const PropertyList* id = request.find("DeviceID");
        if (!id) missingField("DeviceID");
        auto deviceId = nonNegative(id);
        if (!deviceId) unexpectedFieldType("DeviceID");
        return {Connect{*deviceId, getPort(request)}};
    }
    throw QuellinkError::usbmuxd({UsbmuxdErrorKind::UnknownMessageType, type});
}

PlistDictionary UsbmuxdServerResponse::intoDictionary() && {
    struct Encode {
        PlistDictionary operator()(Result& r) const {
            return PlistDictionary{{"MessageType", "Result"}, {"Number", r.number}};
        }
        PlistDictionary operator()(DeviceList& list) const {
            return PlistDictionary{{"DeviceList", PropertyList(std::move(list.devices))}};
        }
        PlistDictionary operator()(PairRecord& record) const {
            return PlistDictionary{{"PairRecordData", PropertyList(std::move(record.data))}};
        }
        PlistDictionary operator()(Buid& buid) const { return PlistDictionary{{"BUID", std::move(buid.buid)}}; }
        PlistDictionary operator()(PlistDictionary& dict) const { return std::move(dict); }
        PlistDictionary operator()(Detached& detached) const {
            return PlistDictionary{{"MessageType", "Detached"}, {"DeviceID", detached.deviceId}};
        }
    };
    return std::visit(Encode{}, value);
}

RawPacket UsbmuxdServerResponse::intoPacket(std::uint32_t tag) && {
    return RawPacket::make(std::move(*this).intoDictionary(), Usbmux::protocolVersion, Usbmux::plistMessageType, tag);
}

std::uint16_t getPort(const PlistDictionary& request) {
    const PropertyList* port = request.find("PortNumber");
    if (!port) missingField("PortNumber");
    auto number = port->int64();
    if (!number) unexpectedFieldType("PortNumber");
    return swapPortBytes(static_cast<std::uint16_t>(*number & 0xFFFF));
}

}  // namespace tolvane::quellink
