#include "protocols/remotepairing/Srp.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::remotepairing::srp {

namespace {

[[noreturn]] void internal(const char* what) {
    throw QuellinkError(QuellinkError::Kind::InternalError, std::string(what));
}

struct BnFree {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() {
    Bn n(BN_new());
    if (!n) internal("no big numbers");
    return n;
}

Bn fromBytes(std::span<const std::uint8_t> bytes) {
    Bn n(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!n) internal("no big numbers");
    return n;
}

Bytes toBytes(const BIGNUM* n) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

constexpr std::size_t groupBytes = 384;

Bytes padded(const BIGNUM* n) {
    Bytes out(groupBytes);
    if (BN_bn2binpad(n, out.data(), static_cast<int>(out.size())) < 0) internal("SRP value too large");
    return out;
}

class Hash {
public:
    Hash() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha512(), nullptr) != 1) internal("SHA-512");
    }
    Hash& add(std::span<const std::uint8_t> bytes) {
        EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
        return *this;
    }
    Hash& add(std::string_view text) {
        EVP_DigestUpdate(context_.get(), text.data(), text.size());
        return *this;
    }
    Bytes done() {
        Bytes out(64);
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(context_.get(), out.data(), &size) != 1 || size != 64) internal("SHA-512");
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// What both sides compute alike.
struct Group {
    Bn n = bn();
    Bn g = bn();
    Bn k;
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context{BN_CTX_new(), BN_CTX_free};

    Group() {
        if (!context || !BN_get_rfc3526_prime_3072(n.get()) || !BN_set_word(g.get(), 5)) internal("SRP group");
        k = fromBytes(Hash().add(toBytes(n.get())).add(padded(g.get())).done());
    }

    Bn x(const std::string& user, const std::string& password, std::span<const std::uint8_t> salt) const {
        auto inner = Hash().add(user).add(":").add(password).done();
        return fromBytes(Hash().add(salt).add(inner).done());
    }

    Bn u(const BIGNUM* a, const BIGNUM* b) const { return fromBytes(Hash().add(padded(a)).add(padded(b)).done()); }

    Bn modExp(const BIGNUM* base, const BIGNUM* exponent) const {
        auto out = bn();
        if (!BN_mod_exp(out.get(), base, exponent, n.get(), context.get())) internal("SRP arithmetic");
        return out;
    }

    // M1 = H(H(N) xor H(g) | H(user) | salt | A | B | K)
    Bytes clientProof(const std::string& user, std::span<const std::uint8_t> salt, const Bytes& a, const Bytes& b,
                      const Bytes& key) const {
        auto hn = Hash().add(toBytes(n.get())).done();
        auto hg = Hash().add(toBytes(g.get())).done();
        for (std::size_t i = 0; i < hn.size(); ++i) hn[i] ^= hg[i];
        return Hash().add(hn).add(Hash().add(user).done()).add(salt).add(a).add(b).add(key).done();
    }

    Bytes serverProof(const Bytes& a, const Bytes& m1, const Bytes& key) const {
        return Hash().add(a).add(m1).add(key).done();
    }

    bool reducesToZero(const BIGNUM* value) const {
        auto r = bn();
        return !BN_nnmod(r.get(), value, n.get(), context.get()) || BN_is_zero(r.get());
    }
};

}  // namespace

struct SrpClient::Impl {
    Group group;
    Bn a;
    Bytes publicValue;
    Bytes clientProof;
    Bytes serverProof;
    Bytes key;
};

SrpClient::SrpClient(std::span<const std::uint8_t> privateValue) : impl_(std::make_unique<Impl>()) {
    impl_->a = fromBytes(privateValue);
    impl_->publicValue = toBytes(impl_->group.modExp(impl_->group.g.get(), impl_->a.get()).get());
}

SrpClient::~SrpClient() = default;
SrpClient::SrpClient(SrpClient&&) noexcept = default;
SrpClient& SrpClient::operator=(SrpClient&&) noexcept = default;

const Bytes& SrpClient::publicValue() const { return impl_->publicValue; }
const Bytes& SrpClient::clientProof() const { return impl_->clientProof; }
const Bytes& SrpClient::expectedServerProof() const { return impl_->serverProof; }
const Bytes& SrpClient::sessionKey() const { return impl_->key; }

bool SrpClient::process(const std::string& user, const std::string& password, std::span<const std::uint8_t> salt,
                        std::span<const std::uint8_t> serverPublic) {
    auto& g = impl_->group;
    auto* c = g.context.get();
    auto b = fromBytes(serverPublic);
    if (g.reducesToZero(b.get())) return false;
    auto aPublic = fromBytes(impl_->publicValue);
    auto u = g.u(aPublic.get(), b.get());
    if (BN_is_zero(u.get())) return false;
    auto x = g.x(user, password, salt);
    // S = (B - k * g^x) ^ (a + u * x) mod N
    auto gx = g.modExp(g.g.get(), x.get());
    auto base = bn();
    auto exponent = bn();
    if (!BN_mod_mul(base.get(), g.k.get(), gx.get(), g.n.get(), c) ||
        !BN_mod_sub(base.get(), b.get(), base.get(), g.n.get(), c) ||
        !BN_mul(exponent.get(), u.get(), x.get(), c) || !BN_add(exponent.get(), exponent.get(), impl_->a.get()))
        internal("SRP arithmetic");
    auto s = g.modExp(base.get(), exponent.get());
    impl_->key = Hash().add(toBytes(s.get())).done();
    auto bBytes = toBytes(b.get());
    impl_->clientProof = g.clientProof(user, salt, impl_->publicValue, bBytes, impl_->key);
    impl_->serverProof = g.serverProof(impl_->publicValue, impl_->clientProof, impl_->key);
    return true;
}

struct SrpServer::Impl {
    Group group;
    std::string user;
    Bytes salt;
    Bn v;
    Bn b;
    Bytes publicValue;
    Bytes key;
};

SrpServer::SrpServer(const std::string& user, const std::string& password, std::span<const std::uint8_t> salt,
                     std::span<const std::uint8_t> privateValue)
    : impl_(std::make_unique<Impl>()) {
    auto& g = impl_->group;
    impl_->user = user;
    impl_->salt.assign(salt.begin(), salt.end());
    impl_->v = g.modExp(g.g.get(), g.x(user, password, salt).get());
    impl_->b = fromBytes(privateValue);
    // B = k * v + g^b mod N
    auto kv = bn();
    auto gb = g.modExp(g.g.get(), impl_->b.get());
    auto pub = bn();
    if (!BN_mod_mul(kv.get(), g.k.get(), impl_->v.get(), g.n.get(), g.context.get()) ||
        !BN_mod_add(pub.get(), kv.get(), gb.get(), g.n.get(), g.context.get()))
        internal("SRP arithmetic");
    impl_->publicValue = toBytes(pub.get());
}

SrpServer::~SrpServer() = default;

const Bytes& SrpServer::publicValue() const { return impl_->publicValue; }
const Bytes& SrpServer::sessionKey() const { return impl_->key; }

std::optional<Bytes> SrpServer::verify(std::span<const std::uint8_t> clientPublic,
                                       std::span<const std::uint8_t> clientProof) {
    auto& g = impl_->group;
    auto a = fromBytes(clientPublic);
    if (g.reducesToZero(a.get())) return std::nullopt;
    auto bPublic = fromBytes(impl_->publicValue);
    auto u = g.u(a.get(), bPublic.get());
    // S = (A * v^u) ^ b mod N
    auto vu = g.modExp(impl_->v.get(), u.get());
    auto base = bn();
    if (!BN_mod_mul(base.get(), a.get(), vu.get(), g.n.get(), g.context.get())) internal("SRP arithmetic");
    auto s = g.modExp(base.get(), impl_->b.get());
    auto key = Hash().add(toBytes(s.get())).done();
    auto aBytes = toBytes(a.get());
    auto expected = g.clientProof(impl_->user, impl_->salt, aBytes, impl_->publicValue, key);
    if (clientProof.size() != expected.size() ||
        CRYPTO_memcmp(clientProof.data(), expected.data(), expected.size()) != 0)
        return std::nullopt;
    impl_->key = key;
    return g.serverProof(aBytes, expected, key);
}

}  // namespace tolvane::quellink::remotepairing::srp
