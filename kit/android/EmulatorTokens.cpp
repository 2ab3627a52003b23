/*
 * Makes a P-256 key in memory, publishes its public half for the emulator and signs ES256 tokens
 * with it. The constructor fixes the key, its id and the file path; install writes the file and
 * polls until the emulator lists the id, and token puts the same id in its header so that the
 * verifier can pick the key. A token is therefore of use only once install has returned. The
 * methods are const: they touch files, while key, id and path stay as they were made.
 */
#include "android/EmulatorTokens.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"

namespace tolvane {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// P-256's field prime.
constexpr const char* p256Prime = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";

// The 65 bytes are the 0x04 mark, 32 bytes of X and 32 of Y. Other forms are refused here because
// callers cut X at offset 1 and Y at offset 33 without checking again.
std::vector<std::uint8_t> uncompressedPoint(EVP_PKEY* key) {
    std::vector<std::uint8_t> point(65);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                        &length) != 1 ||
        length != 65 || point[0] != 0x04)
        throw TolvaneError("The signing key has no public point");
    return point;
}

// Whether the point's Y is the smaller of y and p − y: such a key is fully
// described by X alone, as keys with a compact representation are.
bool isCompact(const std::vector<std::uint8_t>& point) {
    BIGNUM* prime = nullptr;
    BN_hex2bn(&prime, p256Prime);
    BIGNUM* y = BN_bin2bn(point.data() + 33, 32, nullptr);
    BIGNUM* other = BN_new();
    // X alone fits two points, with y and p − y. With a toy prime of 23, y = 7 gives other = 16
    // and qualifies, while y = 16 gives 7 and doesn't.
    BN_sub(other, prime, y);
    const bool compact = BN_cmp(y, other) <= 0;
    BN_free(other);
    BN_free(y);
    BN_free(prime);
    return compact;
}

// Draws keys until one is compact; a rejected key is freed as its turn of the loop ends. A failed
// generation throws instead of trying again, so a lasting OpenSSL error can't keep the loop
// running.
Pkey compactKey() {
    // Half of all keys qualify: a few tries at most.
    for (;;) {
        Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        if (!key) throw TolvaneError("Couldn't make a P-256 key");
        if (isCompact(uncompressedPoint(key.get()))) return key;
    }
}

std::string lowercased(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string compactJson(const nlohmann::json& value) {
    JsonStyle style;
    style.sortedKeys = true;
    style.escapeSlashes = false;
    return writeJson(value, style);
}

std::string base64URLText(std::string_view text) {
    return base64URL(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

// The bytes FB FF encode as "+/8=" and come out as "-_8". Dropping "=" loses nothing, as the
// text's length implies the padding.
std::string base64URL(std::span<const std::uint8_t> bytes) {
    std::string text = base64Encode(bytes);
    std::erase(text, '=');
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

// Keeps the OpenSSL handle out of the header.
struct EmulatorJWT::Key {
    Pkey pkey;
};

// Members are initialised in the order the class declares them, and file_ is built from id_, so
// id_ must stay declared before file_.
EmulatorJWT::EmulatorJWT(std::filesystem::path keys)
    : key_(std::make_unique<Key>(Key{compactKey()})),
      id_("tolvane-" + lowercased(Uuid::random().string())),
      file_(std::move(keys) / (id_ + ".jwk")) {}

// Defined here, where Key is complete, because unique_ptr can't delete an incomplete type.
EmulatorJWT::~EmulatorJWT() = default;

std::vector<std::uint8_t> EmulatorJWT::publicPoint() const {
    return uncompressedPoint(key_->pkey.get());
}

// X and Y are cut at full width, so leading zero bytes stay and each one always encodes to 43
// characters.
nlohmann::json EmulatorJWT::jwk() const {
    const auto point = publicPoint();
    return {
        {"kty", "EC"},
        {"crv", "P-256"},
        {"alg", "ES256"},
        {"use", "sig"},
        {"key_ops", nlohmann::json::array({"verify"})},
        {"kid", id_},
        {"x", base64URL(std::span(point).subspan(1, 32))},
        {"y", base64URL(std::span(point).subspan(33, 32))},
    };
}

void EmulatorJWT::install(const std::filesystem::path& active, double within) const {
    nlohmann::json document = {{"keys", nlohmann::json::array({jwk()})}};
    writeFileReplacing(file_, compactJson(document), 0600);

    const auto clock = Clock::shared();
    // A negative wait becomes zero, which still leaves the one look below.
    const auto deadline =
        deadlineAfter(clock->monotonic(), std::chrono::duration<double>(std::max(within, 0.0)));
    if (isActive(active)) return;
    // The last look may come after the deadline: with 0.12 seconds, the looks fall at about 0, 50,
    // 100 and 150 ms.
    while (clock->monotonic() < deadline) {
        clock->sleep(std::chrono::milliseconds(50));
        if (isActive(active)) return;
    }
    // A key that wasn't taken up doesn't stay behind in the keys folder.
    remove();
    throw TolvaneError("The emulator didn't take Tolvane's key");
}

bool EmulatorJWT::isActive(const std::filesystem::path& active) const {
    std::ifstream in(active, std::ios::binary);
    // A file that isn't there yet means "not active", so install keeps polling.
    if (!in) return false;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto document = readJson(text);
    if (!document.is_object()) return false;
    const auto keys = document.find("keys");
    if (keys == document.end() || !keys->is_array()) return false;
    // One entry that isn't an object discredits the whole list, even when another entry holds the
    // id. An empty list passes this test and then fails the next one.
    if (!std::all_of(keys->begin(), keys->end(), [](const nlohmann::json& key) { return key.is_object(); }))
        return false;
    return std::any_of(keys->begin(), keys->end(), [&](const nlohmann::json& key) {
        const auto kid = key.find("kid");
        return kid != key.end() && kid->is_string() && kid->get_ref<const std::string&>() == id_;
    });
}

std::string EmulatorJWT::token(const std::string& audience, Clock::WallTime at) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
    // Backdating lets a verifier whose clock runs up to a minute behind accept the token at once.
    // Expiry counts from the shifted time, so 3540 seconds remain: at 1000.9, iat is 940 and exp
    // is 4540.
    const std::int64_t issued = seconds - 60;
    const nlohmann::json header = {{"alg", "ES256"}, {"kid", id_}};
    const nlohmann::json claims = {
        {"iss", "android-studio"},
        {"aud", nlohmann::json::array({audience})},
        {"iat", issued},
        {"exp", issued + 3600},
    };
    // The signature covers exactly these characters, dot included, so the same string is sent and
    // the JSON isn't written a second time.
    const std::string signingInput = base64URLText(compactJson(header)) + "." + base64URLText(compactJson(claims));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) != 1)
        throw TolvaneError("Couldn't sign the emulator token");
    std::vector<unsigned char> der(length);
    // The call above only asked for the largest size. This one signs and sets length to the bytes
    // really used, which can be fewer because DER drops leading zeros; parsing must therefore go
    // by length, not by der.size().
    if (EVP_DigestSign(context.get(), der.data(), &length, reinterpret_cast<const unsigned char*>(signingInput.data()),
                       signingInput.size()) != 1)
        throw TolvaneError("Couldn't sign the emulator token");

    // The signature travels as r and s, 32 bytes each, not as DER.
    const unsigned char* cursor = der.data();
    // d2i_ECDSA_SIG advances the pointer it is given, hence the separate cursor.
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)), ECDSA_SIG_free);
    if (!signature) throw TolvaneError("Couldn't sign the emulator token");
    std::array<std::uint8_t, 64> raw{};
    // Padding on the left keeps s at offset 32 even when r is short: an r of 31 bytes gets one
    // zero byte in front.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + 32, 32) != 32)
        throw TolvaneError("Couldn't sign the emulator token");
    return signingInput + "." + base64URL(raw);
}

void EmulatorJWT::remove() const noexcept {
    // The overload with an error code doesn't throw for a file that is missing or can't be
    // deleted; an exception leaving this noexcept method would end the program.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

}  // namespace tolvane
