#pragma once
// TLV8 items, in which pair-setup and pair-verify carry their steps: one
// type byte, one length byte, the value; longer values travel as several
// items of one type. The checks one side runs on the other's items, and what
// a host offering itself for pairing would advertise.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundation/EnumTable.h"

namespace tolvane::quellink::remotepairing {

enum class PairingDataComponentType : std::uint8_t {
    Method = 0,
    Identifier = 1,
    Salt = 2,
    PublicKey = 3,
    Proof = 4,
    EncryptedData = 5,
    State = 6,
    ErrorResponse = 7,
    RetryDelay = 8,
    Certificate = 9,
    Signature = 10,
    Permissions = 11,
    FragmentData = 12,
    FragmentLast = 13,
    SessionId = 14,
    Ttl = 15,
    ExtraData = 16,
    Info = 17,
    Acl = 18,
    Flags = 19,
    ValidationData = 20,
    MfiAuthToken = 21,
    MfiProductType = 22,
    SerialNumber = 23,
    MfiAuthTokenUuid = 24,
    AppFlags = 25,
    OwnershipProof = 26,
    SetupCodeType = 27,
    ProductionData = 28,
    AppInfo = 29,
    Separator = 255,
};

// The type's name ("PublicKey"), its diagnostic rendering.
const char* pairingDataComponentTypeName(PairingDataComponentType type);

struct TLV8Entry {
    PairingDataComponentType tlvType;
    std::vector<std::uint8_t> data;

    bool operator==(const TLV8Entry&) const = default;
    // TLV8Entry { tlv_type: State, data: [2] }
    std::string debugText() const;
};

// [TLV8Entry { … }, …]
std::string debugText(std::span<const TLV8Entry> items);

namespace tlv {

// The wire form, item after item. A value must be at most 255 bytes (longer
// ones are split first with responder::chunkTlv); only its low 8 bits of
// length would be written.
std::vector<std::uint8_t> serializeTlv8(std::span<const TLV8Entry> items);
// The items in wire order, not joined. Throws QuellinkError RemotePairing
// (MalformedTlv) for a value running past the end, RemotePairing(UnknownTlv)
// for a type from 30 to 254; a lone last byte is ignored.
std::vector<TLV8Entry> deserializeTlv8(std::span<const std::uint8_t> bytes);
// The values of every item of the type, joined in order.
std::vector<std::uint8_t> collectComponentData(std::span<const TLV8Entry> items, PairingDataComponentType type);

}  // namespace tlv

namespace responder {

// The value cut into items of at most 255 bytes; none for an empty value.
std::vector<TLV8Entry> chunkTlv(PairingDataComponentType type, std::span<const std::uint8_t> value);
// Throws UnexpectedResponse "unexpected pair-setup state: expected 4, got Some(2)".
void expectState(std::span<const TLV8Entry> items, std::uint8_t expected);
// Throws UnexpectedResponse "device returned pairing error: [2, 1]".
void ensureNoError(std::span<const TLV8Entry> items);

// What a host offering pairing advertises over mDNS.
struct PairableHostInfo {
    std::string name = "quellink-rs";
    std::string model = "Mac17,7";
    std::vector<std::uint8_t> irk = std::vector<std::uint8_t>(16, 0);
    std::uint8_t protocolVersion = 26;

    // The seven TXT records: name, identifier, authTag, model, flags, ver, minVer.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> mdnsTxtRecords(
        std::span<const std::uint8_t> identifier) const;
};

}  // namespace responder
}  // namespace tolvane::quellink::remotepairing

namespace tolvane {
template <>
struct EnumTraits<quellink::remotepairing::PairingDataComponentType> {
    using T = quellink::remotepairing::PairingDataComponentType;
    static constexpr EnumTable<T, std::uint8_t, 31> table{{{
        {T::Method, 0},          {T::Identifier, 1},      {T::Salt, 2},
        {T::PublicKey, 3},       {T::Proof, 4},           {T::EncryptedData, 5},
        {T::State, 6},           {T::ErrorResponse, 7},   {T::RetryDelay, 8},
        {T::Certificate, 9},     {T::Signature, 10},      {T::Permissions, 11},
        {T::FragmentData, 12},   {T::FragmentLast, 13},   {T::SessionId, 14},
        {T::Ttl, 15},            {T::ExtraData, 16},      {T::Info, 17},
        {T::Acl, 18},            {T::Flags, 19},          {T::ValidationData, 20},
        {T::MfiAuthToken, 21},   {T::MfiProductType, 22}, {T::SerialNumber, 23},
        {T::MfiAuthTokenUuid, 24}, {T::AppFlags, 25},     {T::OwnershipProof, 26},
        {T::SetupCodeType, 27},  {T::ProductionData, 28}, {T::AppInfo, 29},
        {T::Separator, 255},
    }}};
};
}  // namespace tolvane
