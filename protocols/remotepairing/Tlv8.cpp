#include "protocols/remotepairing/Tlv8.h"

#include <fmt/format.h>

#include "foundation/Base64.h"
#include "protocols/quellink/DebugText.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ServiceErrors.h"
#include "protocols/remotepairing/PairingCrypto.h"
#include "protocols/remotepairing/PeerDevice.h"

namespace tolvane::quellink::remotepairing {

namespace {

constexpr const char* typeNames[] = {
    "Method",        "Identifier",     "Salt",           "PublicKey",      "Proof",        "EncryptedData",
    "State",         "ErrorResponse",  "RetryDelay",     "Certificate",    "Signature",    "Permissions",
    "FragmentData",  "FragmentLast",   "SessionId",      "Ttl",            "ExtraData",    "Info",
    "Acl",           "Flags",          "ValidationData", "MfiAuthToken",   "MfiProductType", "SerialNumber",
    "MfiAuthTokenUuid", "AppFlags",    "OwnershipProof", "SetupCodeType",  "ProductionData", "AppInfo",
};

}  // namespace

const char* pairingDataComponentTypeName(PairingDataComponentType type) {
    auto raw = static_cast<std::uint8_t>(type);
    if (raw < std::size(typeNames)) return typeNames[raw];
    return "Separator";
}

std::string TLV8Entry::debugText() const {
    return fmt::format("TLV8Entry {{ tlv_type: {}, data: {} }}", pairingDataComponentTypeName(tlvType),
                       debugBytes(data));
}

std::string debugText(std::span<const TLV8Entry> items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i].debugText();
    }
    return out + "]";
}

namespace tlv {

std::vector<std::uint8_t> serializeTlv8(std::span<const TLV8Entry> items) {
    std::vector<std::uint8_t> out;
    for (const auto& item : items) {
        out.push_back(static_cast<std::uint8_t>(item.tlvType));
        out.push_back(static_cast<std::uint8_t>(item.data.size()));
        out.insert(out.end(), item.data.begin(), item.data.end());
    }
    return out;
}

std::vector<TLV8Entry> deserializeTlv8(std::span<const std::uint8_t> bytes) {
    std::vector<TLV8Entry> items;
    std::size_t offset = 0;
    while (bytes.size() - offset >= 2) {
        std::uint8_t type = bytes[offset];
        std::size_t length = bytes[offset + 1];
        offset += 2;
        if (bytes.size() - offset < length) throw pairingFailure(RemotePairingErrorKind::MalformedTlv);
        auto known = fromRawValue<PairingDataComponentType>(type);
        if (!known) throw pairingFailure(RemotePairingErrorKind::UnknownTlv, type);
        items.push_back({*known, {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + length)}});
        offset += length;
    }
    return items;
}

std::vector<std::uint8_t> collectComponentData(std::span<const TLV8Entry> items, PairingDataComponentType type) {
    std::vector<std::uint8_t> joined;
    for (const auto& item : items)
        if (item.tlvType == type) joined.insert(joined.end(), item.data.begin(), item.data.end());
    return joined;
}

}  // namespace tlv

namespace responder {

std::vector<TLV8Entry> chunkTlv(PairingDataComponentType type, std::span<const std::uint8_t> value) {
    std::vector<TLV8Entry> items;
    for (std::size_t offset = 0; offset < value.size(); offset += 255) {
        auto piece = value.subspan(offset, std::min<std::size_t>(255, value.size() - offset));
        items.push_back({type, {piece.begin(), piece.end()}});
    }
    return items;
}

void expectState(std::span<const TLV8Entry> items, std::uint8_t expected) {
    std::string found = "None";
    for (const auto& item : items) {
        if (item.tlvType != PairingDataComponentType::State) continue;
        if (!item.data.empty()) {
            if (item.data[0] == expected) return;
            found = fmt::format("Some({})", item.data[0]);
        }
        break;
    }
    throw QuellinkError::unexpectedResponse(
        fmt::format("unexpected pair-setup state: expected {}, got {}", expected, found));
}

void ensureNoError(std::span<const TLV8Entry> items) {
    for (const auto& item : items)
        if (item.tlvType == PairingDataComponentType::ErrorResponse)
            throw QuellinkError::unexpectedResponse("device returned pairing error: " + debugBytes(item.data));
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> PairableHostInfo::mdnsTxtRecords(
    std::span<const std::uint8_t> identifier) const {
    auto bytesOf = [](std::string_view text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    std::array<std::uint8_t, 16> key{};
    std::copy_n(irk.begin(), std::min<std::size_t>(irk.size(), 16), key.begin());
    auto tag = peerDevice::computeAuthTag(key, identifier);
    return {
        {"name", bytesOf(name)},
        {"identifier", {identifier.begin(), identifier.end()}},
        {"authTag", bytesOf(base64Encode(tag))},
        {"model", bytesOf(model)},
        {"flags", bytesOf("1")},
        {"ver", bytesOf(std::to_string(protocolVersion))},
        {"minVer", bytesOf("17")},
    };
}

}  // namespace responder
}  // namespace tolvane::quellink::remotepairing
