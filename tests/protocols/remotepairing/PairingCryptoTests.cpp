#include <gtest/gtest.h>

#include "HexBytes.h"
#include "protocols/remotepairing/PairingCrypto.h"
#include "protocols/remotepairing/Srp.h"

namespace tolvane::quellink::remotepairing {
namespace {

using testing::hexBytes;

Key32 key32Of(const char* hex) {
    auto bytes = hexBytes(hex);
    Key32 key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

TEST(PairingCrypto, Ed25519MatchesTheRfcVector) {
    // RFC 8032, 7.1, test 1 (the empty message).
    auto seed = key32Of("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    auto publicKey = ed25519PublicKey(seed);
    EXPECT_EQ(std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
              hexBytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    auto signature = ed25519Sign(seed, {});
    EXPECT_EQ(signature, hexBytes("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
                                  "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
    EXPECT_TRUE(ed25519Verify(publicKey, {}, signature));
    signature[0] ^= 1;
    EXPECT_FALSE(ed25519Verify(publicKey, {}, signature));
    EXPECT_FALSE(ed25519Verify(std::span(publicKey).first(31), {}, signature));
    EXPECT_TRUE(ed25519IsPoint(publicKey));
    EXPECT_FALSE(ed25519IsPoint(hexBytes("0200000000000000000000000000000000000000000000000000000000000000")));
    // y = p is not canonical.
    EXPECT_FALSE(ed25519IsPoint(hexBytes("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
}

TEST(PairingCrypto, X25519AgreesBothWaysAndRefusesLowOrderPoints) {
    auto host = X25519KeyPair::generate();
    auto device = X25519KeyPair::generate();
    EXPECT_EQ(host.sharedSecret(device.publicKey), device.sharedSecret(host.publicKey));
    EXPECT_THROW(host.sharedSecret(Key32{}), std::exception);
}

TEST(PairingCrypto, NoncesAndHkdf) {
    auto label = labelNonce("PV-Msg03");
    EXPECT_EQ(std::vector<std::uint8_t>(label.begin(), label.end()), hexBytes("00000000 50562d4d73673033"));
    auto counter = counterNonce(0x0102);
    EXPECT_EQ(std::vector<std::uint8_t>(counter.begin(), counter.end()), hexBytes("0201000000000000 00000000"));
    auto a = hkdfSha512(std::vector<std::uint8_t>(32, 1), "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, hkdfSha512(std::vector<std::uint8_t>(32, 1), {}, "Pair-Verify-Encrypt-Info"));
    EXPECT_EQ(a, hkdfSha512(std::vector<std::uint8_t>(32, 1), "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info"));
}

TEST(SrpSixA, BothSidesAgreeOnlyWithTheSamePassword) {
    auto salt = hexBytes("beb25379d1a8581eb5a727673a2441ee");
    std::vector<std::uint8_t> a(32, 0x11);
    std::vector<std::uint8_t> b(32, 0x22);
    srp::SrpServer server("Pair-Setup", "582913", salt, b);
    srp::SrpClient client(a);
    EXPECT_EQ(client.publicValue().size(), 384u);
    ASSERT_TRUE(client.process("Pair-Setup", "582913", salt, server.publicValue()));
    auto serverProof = server.verify(client.publicValue(), client.clientProof());
    ASSERT_TRUE(serverProof);
    EXPECT_EQ(*serverProof, client.expectedServerProof());
    EXPECT_EQ(server.sessionKey(), client.sessionKey());
    EXPECT_EQ(client.sessionKey().size(), 64u);

    srp::SrpServer other("Pair-Setup", "582913", salt, b);
    srp::SrpClient wrong(a);
    ASSERT_TRUE(wrong.process("Pair-Setup", "000000", salt, other.publicValue()));
    EXPECT_FALSE(other.verify(wrong.publicValue(), wrong.clientProof()));

    // A server value of 0 (or N) would let anyone in: refused.
    srp::SrpClient zero(a);
    EXPECT_FALSE(zero.process("Pair-Setup", "582913", salt, std::vector<std::uint8_t>{0}));
    srp::SrpServer third("Pair-Setup", "582913", salt, b);
    EXPECT_FALSE(third.verify(std::vector<std::uint8_t>{0}, client.clientProof()));
}

}  // namespace
}  // namespace tolvane::quellink::remotepairing
