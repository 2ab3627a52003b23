#include "protocols/remotepairing/RpPairingFile.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/DebugText.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/remotepairing/PairingCrypto.h"

namespace tolvane::quellink::remotepairing {

namespace {

// The version-3 (MD5) UUID of a name in the DNS namespace of RFC 4122, in
// lower-case hyphenated form.
std::string nameBasedUuid(const std::string& name) {
    static constexpr std::uint8_t dnsNamespace[16] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                      0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), dnsNamespace, sizeof dnsNamespace) != 1 ||
        EVP_DigestUpdate(context.get(), name.data(), name.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &size) != 1 || size < 16)
        throw QuellinkError(QuellinkError::Kind::InternalError, std::string("MD5 unavailable"));
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x30);
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02x}", digest[i]);
    }
    return text;
}

QuellinkError missingField(const char* field) {
    auto message = fmt::format("missing field `{}`", field);
    return QuellinkError::lowerLayer(QuellinkError::Kind::Plist, "Error(" + debugQuoted(message) + ")", message);
}

const PropertyList::Data* dataOf(const PlistDictionary& dictionary, const char* key) {
    const auto* value = dictionary.find(key);
    return value ? value->data() : nullptr;
}

}  // namespace

RpPairingFile RpPairingFile::generate(const std::string& hostName) {
    RpPairingFile file;
    secureRandom(file.seed_);
    file.publicKey_ = ed25519PublicKey(file.seed_);
    file.identifier = nameBasedUuid(hostName);
    return file;
}

void RpPairingFile::recreateSigningKeys() {
    secureRandom(seed_);
    publicKey_ = ed25519PublicKey(seed_);
    altIrk.reset();
    devicePublicKey.reset();
}

std::vector<std::uint8_t> RpPairingFile::sign(std::span<const std::uint8_t> message) const {
    return ed25519Sign(seed_, message);
}

RpPairingFile RpPairingFile::fromBytes(std::span<const std::uint8_t> bytes) {
    PropertyList value;
    try {
        value = PropertyList::read(bytes);
    } catch (const std::exception& e) {
        throw QuellinkError::lowerLayer(QuellinkError::Kind::Plist, "Error(" + debugQuoted(e.what()) + ")", e.what());
    }
    const auto* dictionary = value.dictionary();
    if (!dictionary) throw missingField("public_key");
    if (log::enabled(log::Level::debug)) {
        PlistDictionary shown = *dictionary;
        shown.erase("private_key");
        log::debug("Read dictionary for rppairingfile: " + readableText(PropertyList(shown)));
    }

    RpPairingFile file;
    const auto* publicKey = dataOf(*dictionary, "public_key");
    if (!publicKey || publicKey->size() != 32 || !ed25519IsPoint(*publicKey)) {
        log::warning("plist did not contain valid public key bytes");
        throw missingField("public_key");
    }
    std::copy(publicKey->begin(), publicKey->end(), file.publicKey_.begin());
    const auto* privateKey = dataOf(*dictionary, "private_key");
    if (!privateKey || privateKey->size() != 32) {
        log::warning("plist did not contain valid private key bytes");
        throw missingField("private_key");
    }
    std::copy(privateKey->begin(), privateKey->end(), file.seed_.begin());
    const auto* identifier = dictionary->find("identifier");
    if (!identifier || !identifier->string()) {
        log::warning("plist did not contain identifier");
        throw missingField("identifier");
    }
    file.identifier = *identifier->string();
    if (const auto* irk = dataOf(*dictionary, "alt_irk")) {
        file.altIrk = *irk;
    } else {
        log::warning("plist did not contain alt_irk");
    }
    if (const auto* deviceKey = dataOf(*dictionary, "device_public_key"); deviceKey && deviceKey->size() == 32)
        file.devicePublicKey = *deviceKey;
    return file;
}

std::vector<std::uint8_t> RpPairingFile::toBytes() const {
    PlistDictionary dictionary;
    dictionary.set("public_key", PropertyList::Data(publicKey_.begin(), publicKey_.end()));
    dictionary.set("private_key", PropertyList::Data(seed_.begin(), seed_.end()));
    dictionary.set("identifier", identifier);
    if (altIrk) dictionary.set("alt_irk", *altIrk);
    if (devicePublicKey) dictionary.set("device_public_key", *devicePublicKey);
    auto xml = PropertyList(std::move(dictionary)).xml();
    return {xml.begin(), xml.end()};
}

std::string RpPairingFile::debugText() const {
    auto optionalBytes = [](const std::optional<std::vector<std::uint8_t>>& bytes) {
        return bytes ? "Some(" + debugBytes(*bytes) + ")" : std::string("None");
    };
    return fmt::format("RpPairingFile {{ e_public_key: {}, identifier: {}, alt_irk: {}, device_public_key: {} }}",
                       debugBytes(publicKey_), debugQuoted(identifier), optionalBytes(altIrk),
                       optionalBytes(devicePublicKey));
}

}  // namespace tolvane::quellink::remotepairing
