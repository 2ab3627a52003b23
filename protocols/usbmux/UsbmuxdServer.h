#pragma once
// The other side of the usbmuxd protocol, for a program that answers it:
// requests decoded from their dictionaries and answers encoded into them.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "UsbmuxdRawPacket.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink {

struct UsbmuxdServerRequest {
    struct ListDevices {
        bool operator==(const ListDevices&) const = default;
    };
    struct Listen {
        bool operator==(const Listen&) const = default;
    };
    struct ReadBuid {
        bool operator==(const ReadBuid&) const = default;
    };
    struct ReadPairRecord {
        std::string pairRecordId;
        bool operator==(const ReadPairRecord&) const = default;
    };
    struct SavePairRecord {
        std::vector<std::uint8_t> pairRecordData;
        std::optional<std::string> pairRecordId;
        std::optional<std::uint64_t> deviceId;
        bool operator==(const SavePairRecord&) const = default;
    };
    struct Connect {
        std::uint64_t deviceId = 0;
        std::uint16_t port = 0;  // host byte order
        bool operator==(const Connect&) const = default;
    };

    std::variant<ListDevices, Listen, ReadBuid, ReadPairRecord, SavePairRecord, Connect> value;

    // Fails with Usbmuxd holding MissingField, UnexpectedFieldType or
    // UnknownMessageType.
    static UsbmuxdServerRequest decode(const PlistDictionary& request);

    bool operator==(const UsbmuxdServerRequest&) const = default;
};

struct UsbmuxdServerResponse {
    struct Result {
        std::uint32_t number = 0;
    };
    struct DeviceList {
        std::vector<PropertyList> devices;
    };
    struct PairRecord {
        std::vector<std::uint8_t> data;
    };
    struct Buid {
        std::string buid;
    };
    struct Detached {
        std::int64_t deviceId = 0;
    };

    std::variant<Result, DeviceList, PairRecord, Buid, PlistDictionary, Detached> value;

    PlistDictionary intoDictionary() &&;
    // Version 1, message 8.
    RawPacket intoPacket(std::uint32_t tag) &&;
};

// The port of a Connect request in host byte order; fails with a Usbmuxd
// error (MissingField or UnexpectedFieldType "PortNumber").
std::uint16_t getPort(const PlistDictionary& request);

}  // namespace tolvane::quellink
