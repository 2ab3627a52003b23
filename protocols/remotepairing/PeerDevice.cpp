/*
 * Turns the device's description of itself into a PeerDevice and checks advertised tags against a
 * peer's key. parsePeerDeviceFromTlv joins the Info items, decodes them as one OPACK value and
 * hands the dictionary to tryFromInfoDictionary, which demands its five fields. Apart from that,
 * validateAuthTag recomputes a tag with computeAuthTag and compares. No state is shared between
 * the two paths.
 */
#include "protocols/remotepairing/PeerDevice.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <fmt/format.h>

#include "foundation/Base64.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/remotepairing/Opack.h"

namespace tolvane::quellink::remotepairing {

namespace peerDevice {

// An absent field and one of another type give the same error. The result refers to text inside
// the dictionary, so copy it if it must outlive that, as tryFromInfoDictionary does.
const std::string& requiredStringField(const PlistDictionary& info, const std::string& key) {
    const auto* value = info.find(key);
    if (!value || !value->string())
        throw QuellinkError::unexpectedResponse("missing string field `" + key + "` in peer device info");
    return *value->string();
}

PeerDevice parsePeerDeviceFromTlv(std::span<const TLV8Entry> items) {
    // An error item anywhere in the list wins over an Info payload, so this runs before the
    // payload is looked at.
    for (const auto& item : items)
        if (item.tlvType == PairingDataComponentType::ErrorResponse)
            throw QuellinkError::unexpectedResponse("TLV error response in pair record save");
    auto joined = tlv::collectComponentData(items, PairingDataComponentType::Info);
    if (joined.empty()) throw QuellinkError::unexpectedResponse("missing info payload in pair record response");
    auto failed = [](const std::string& error) {
        return QuellinkError::unexpectedResponse("failed to parse OPACK info payload from pair record response: " +
                                                 error);
    };
    PropertyList value;
    std::size_t position = 0;
    std::vector<PropertyList> table;
    try {
        value = opack::opackToPlistInner(joined, position, table);
    } catch (const opack::OpackError& e) {
        // Decoder errors are rethrown as UnexpectedResponse, so callers needn't know OpackError.
        throw failed(e.what());
    }
    // The payload must be one value and nothing more: if 40 bytes came and decoding stopped at 38,
    // the error reports 2.
    if (position != joined.size())
        throw failed(fmt::format("unexpected trailing bytes after OPACK payload: {}", joined.size() - position));
    if (!value.dictionary()) throw QuellinkError::unexpectedResponse("info OPACK payload is not a dictionary");
    return PeerDevice::tryFromInfoDictionary(*value.dictionary());
}

std::array<std::uint8_t, 6> computeAuthTag(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 8> digest{};
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // SipHash in OpenSSL gives 16 bytes unless told otherwise. The parameter points at this
    // variable, so it must live until EVP_MAC_init has read it.
    std::size_t size = 8;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    std::size_t written = 0;
    bool ok = context && EVP_MAC_init(context, key.data(), key.size(), params) == 1 &&
              EVP_MAC_update(context, bytes.data(), bytes.size()) == 1 &&
              EVP_MAC_final(context, digest.data(), &written, digest.size()) == 1 && written == 8;
    // Both free functions accept null, and they run before the throw so that a failure leaks
    // nothing.
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
    if (!ok) throw QuellinkError(QuellinkError::Kind::InternalError, "SipHash unavailable");
    // OpenSSL writes the 64-bit result little-endian; the tag is its low 48
    // bits, most significant byte first.
    std::array<std::uint8_t, 6> tag{};
    // For a digest of 01 02 03 04 05 06 07 08 the tag is 06 05 04 03 02 01; the last two bytes are
    // dropped.
    for (int i = 0; i < 6; ++i) tag[static_cast<std::size_t>(i)] = digest[static_cast<std::size_t>(5 - i)];
    return tag;
}

}  // namespace peerDevice

PeerDevice PeerDevice::tryFromInfoDictionary(const PlistDictionary& info) {
    const auto* irk = info.find("altIRK");
    if (!irk || !irk->data()) throw QuellinkError::unexpectedResponse("missing data field `altIRK` in peer device info");
    // This check upholds the 16-byte rule for altIrk, the key length that validateAuthTag
    // requires.
    if (irk->data()->size() != 16)
        throw QuellinkError::unexpectedResponse(
            fmt::format("invalid altIRK length in peer device info: expected 16 bytes, got {}", irk->data()->size()));
    PeerDevice device;
    device.altIrk = *irk->data();
    device.accountId = peerDevice::requiredStringField(info, "accountID");
    device.model = peerDevice::requiredStringField(info, "model");
    device.name = peerDevice::requiredStringField(info, "name");
    device.remotepairingUdid = peerDevice::requiredStringField(info, "remotepairing_udid");
    return device;
}

bool PeerDevice::validateAuthTag(std::span<const std::uint8_t> key, std::span<const std::uint8_t> bytes,
                                 std::string_view tag) {
    auto decoded = base64Decode(tag);
    // Both sizes must hold before going on: the fixed-size span below needs 16 key bytes, and
    // std::equal reads six bytes from the decoded tag without a bound of its own.
    if (!decoded || key.size() != 16 || decoded->size() != 6) return false;
    auto expected = peerDevice::computeAuthTag(std::span<const std::uint8_t, 16>(key.data(), 16), bytes);
    return std::equal(expected.begin(), expected.end(), decoded->begin());
}

}  // namespace tolvane::quellink::remotepairing
